// What the Channels, Peripherals and Settings panes show: the device codes turned into text and
// the texts of one row. Plain functions over a record, so they are tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "registry/ServerRecord.h"

// Code tables of the Settings pane; a code outside a table reads "-".
const char* SettingModeText(uint32_t mode); // "Encoder", "Decoder", "Duplex"
const char* OnOffText(uint32_t code);       // preview and dual encoding
const char* DualAlgorithmText(uint32_t code);
const char* PreferenceText(uint32_t code);
const char* QualityText(uint32_t code);
const char* AudioAlgorithmText(uint32_t code);
const char* AudioModeText(uint32_t code);
const char* InputFormatText(uint32_t code);
// Stream 1 knows codes 0 to 48 (no 30), stream 2 only 0 to 22.
const char* ResolutionText(uint32_t code, int stream);
// Codes 0 to 3 depend on the input format ("Composite PAL" or any other); 160 is stream 1 only.
const char* FrameRateText(uint32_t code, uint32_t inputFormat, int stream);

// Input format 256, the one PAL source of the frame-rate table.
constexpr uint32_t kInputCompositePal = 256;

// Peripherals: a sensor or output state, 0 "Off", 1 "On", else "-".
const char* SwitchStateText(int32_t state);
// Channels: camera 0 "Loss", 1 "OK", else "-"; recording 0 "", 1 "ON", else "Error".
const char* CameraText(int32_t camera);
const char* RecordText(int32_t record);

// Column 0 of every pane: a row being added reads "Trying Connection", an updated one
// "Trying connection"; unknown states read "Disconnected".
std::string PaneStateText(int32_t state, bool update);

// The texts of every column of a row. `update` selects the forms of a row update where they
// differ from a new row's. Columns of a server that is not Connected are empty.
constexpr int kChannelColumnCount = 15;
constexpr int kPeripheralColumnCount = 12;
constexpr int kSettingColumnCount = 22;
using ChannelRowTexts = std::array<std::string, kChannelColumnCount>;
using PeripheralRowTexts = std::array<std::string, kPeripheralColumnCount>;
using SettingRowTexts = std::array<std::string, kSettingColumnCount>;

// Channel figures of the first channel entry; a negative connection count shows as a number in
// a new row and as "-" in an update.
ChannelRowTexts MakeChannelRowTexts(const ServerRecord& record, bool update);
// Serial counters, sensors, outputs and the disk size: in whole gigabytes in a new row, with
// two decimals and "GB" in an update; "Unknown" for a size of 0.
PeripheralRowTexts MakePeripheralRowTexts(const ServerRecord& record, bool update);
// The cached settings. A figure that does not apply (a Decoder's frame rates, the bit rate of
// a stream encoding for quality, the quality of one encoding for bit rate, the gain of muted
// audio) reads "-".
SettingRowTexts MakeSettingRowTexts(const ServerRecord& record);
