#include "mainframe/PaneTexts.h"

#include <cstdio>
#include <iterator>
#include <mutex>

namespace {

constexpr const char* kNone = "-";

// N comes from the array itself, so the range check follows the table when it grows. The position
// of an entry is its code: new texts go at the end, and a gap is filled with nullptr, which reads
// as "-".
template <size_t N> const char* TableText(const char* const (&table)[N], uint32_t code) {
    return code < N && table[code] != nullptr ? table[code] : kNone;
}

std::string Number(int32_t value) {
    return std::to_string(value);
}

const char* const kModes[] = {"Encoder", "Decoder", "Duplex"};
const char* const kOnOff[] = {"Off", "On"};
const char* const kDualAlgorithms[] = {"H.264", "MJPEG"};
const char* const kPreferences[] = {"Quality", "Bitrate"};
const char* const kQualities[] = {"Ultra fine",   "Very fine", "Fine", "Normal",
                                  "Below normal", "Economy",   "Poor", "Very poor"};
const char* const kAudioAlgorithms[] = {"G.711", "AAC"};
const char* const kAudioModes[] = {"Off", "Tx-Only", "Rx-Only", "Tx & Rx"};

// Input formats by group: composite (0x100), HD-SDI (0x200) and HDMI (0x300).
const char* const kCompositeFormats[] = {"Composite PAL", "Composite NTSC"};
const char* const kSdiFormats[] = {"HD-SDI 720p30",  "HD-SDI 960p22.5", "HD-SDI 1080i60",
                                   "HD-SDI 1080i50", "HD-SDI 720p60",   "HD-SDI 720p50"};
const char* const kHdmiFormats[] = {"HDMI 480p30",  "HDMI 480p60",  "HDMI 480i60",  "HDMI 576p50",
                                    "HDMI 576i50",  "HDMI 720p25",  "HDMI 720p30",  "HDMI 720p60",
                                    "HDMI 1080p25", "HDMI 1080p30", "HDMI 1080p60", "HDMI 1080i60",
                                    "HDMI 1080i50", "HDMI 1080p50", "HDMI 720p50"};

// Code 30 has no text; the upper-case X of 20 to 25 is the device's own spelling.
const char* const kResolutions[] = {
    "720x480",  "720x240",   "352x480",   "352x240",   "720x576",   "720x288",   "352x576",
    "352x288",  "640x480",   "800x600",   "1024x768",  "1280x960",  "1280x1024", "1440x900",
    "1600x900", "1680x1050", "1280x720",  "1920x1080", "176x128",   "176x144",   "320X288",
    "360X288",  "320X240",   "2048X1536", "2560X1600", "2592X1936", "1920x1056", "640x360",
    "1440x540", "1792x1344", nullptr,     "160x90",    "160x100",   "160x120",   "180x120",
    "240x180",  "320x180",   "320x200",   "360x244",   "480x270",   "480x300",   "480x360",
    "640x400",  "800x450",   "800x500",   "1024x640",  "1280x800",  "1600x1200", "1920x1200"};
// Streams other than the first know codes 0 to 22 only, "320X240" being the last.
constexpr uint32_t kSecondStreamResolutions = 23;

// Replaces the first four entries of the general table for composite PAL: code 1 is "20" there and
// "25" for other inputs.
const char* const kPalFrameRates[] = {"25", "20", "16", "12"};
const char* const kFrameRates[] = {"30", "25", "20", "15", "10",  "8",   "6",  "5",
                                   "4",  "3",  "2",  "1",  "0.6", "0.4", "0.2"};
// Lies far outside the table, so FrameRateText handles it before any lookup.
constexpr uint32_t kFrameRate60 = 160;

// Takes the record's lock itself; a caller that already holds it would deadlock, as std::mutex is
// not recursive.
std::string ServerNameOf(const ServerRecord& record) {
    std::lock_guard<std::mutex> guard(record.lock);
    return record.serverName;
}

} // namespace

const char* SettingModeText(uint32_t mode) {
    return TableText(kModes, mode);
}
const char* OnOffText(uint32_t code) {
    return TableText(kOnOff, code);
}
const char* DualAlgorithmText(uint32_t code) {
    return TableText(kDualAlgorithms, code);
}
const char* PreferenceText(uint32_t code) {
    return TableText(kPreferences, code);
}
const char* QualityText(uint32_t code) {
    return TableText(kQualities, code);
}
const char* AudioAlgorithmText(uint32_t code) {
    return TableText(kAudioAlgorithms, code);
}
const char* AudioModeText(uint32_t code) {
    return TableText(kAudioModes, code);
}

// The high part selects the group and the low byte the entry: 0x203 is group 2, entry 3, "HD-SDI
// 1080i50". Codes 1 to 0xFF belong to no group and give "-".
const char* InputFormatText(uint32_t code) {
    if (code == 0) {
        return "None";
    }
    const uint32_t index = code & 0xFFu;
    switch (code >> 8) {
    case 1:
        return TableText(kCompositeFormats, index);
    case 2:
        return TableText(kSdiFormats, index);
    case 3:
        return TableText(kHdmiFormats, index);
    default:
        return kNone;
    }
}

// The stream number matters only for the upper codes: 27 is "640x360" on stream 1 and "-" on any
// other.
const char* ResolutionText(uint32_t code, int stream) {
    if (stream != 1 && code >= kSecondStreamResolutions) {
        return kNone;
    }
    return TableText(kResolutions, code);
}

// The 60 frames code is tested first and is valid for stream 1 alone. PAL codes from 4 upwards
// fall through to the general table, so code 4 is "10" for every input.
const char* FrameRateText(uint32_t code, uint32_t inputFormat, int stream) {
    if (code == kFrameRate60) {
        return stream == 1 ? "60" : kNone;
    }
    if (inputFormat == kInputCompositePal && code < std::size(kPalFrameRates)) {
        return kPalFrameRates[code];
    }
    return TableText(kFrameRates, code);
}

// Negative states are turned away before the cast to unsigned: -1 gives "-", 0 "Off", 1 "On", and
// 2 is past the table and gives "-" again.
const char* SwitchStateText(int32_t state) {
    return state >= 0 ? TableText(kOnOff, static_cast<uint32_t>(state)) : kNone;
}

const char* CameraText(int32_t camera) {
    switch (camera) {
    case 0:
        return "Loss";
    case 1:
        return "OK";
    default:
        return kNone;
    }
}

// Unlike the other lookups, 0 leaves the cell blank and every value but 0 and 1, negative ones
// included, reads "Error".
const char* RecordText(int32_t record) {
    switch (record) {
    case 0:
        return "";
    case 1:
        return "ON";
    default:
        return "Error";
    }
}

std::string PaneStateText(int32_t state, bool update) {
    if (state == StateTryingConnection && update) {
        return "Trying connection";
    }
    const char* text = ServerStateText(state);
    // A state for which ServerStateText has an empty text is shown as disconnected.
    return *text != '\0' ? text : ServerStateText(StateDisconnected);
}

// Fills the row from the first channel only, hence the fixed "1" in column 2. A server that is not
// connected, or has no channels yet, gets just its state and name.
ChannelRowTexts MakeChannelRowTexts(const ServerRecord& record, bool update) {
    ChannelRowTexts texts;
    // Read once, so the state text and the decision to fill the other columns cannot disagree when
    // the state changes meanwhile.
    const int32_t state = record.state.load();
    texts[0] = PaneStateText(state, update);
    std::lock_guard<std::mutex> guard(record.lock);
    texts[1] = record.serverName;
    if (state != StateConnected || record.channels.empty()) {
        return texts;
    }
    const ChannelInfo& channel = record.channels.front();
    texts[2] = "1";
    // A negative count means a "-" only with `update` set; otherwise -1 is printed as "-1".
    texts[3] = update && channel.connections < 0 ? kNone : Number(channel.connections);
    texts[4] = CameraText(channel.camera);
    texts[5] = channel.motion != 0 ? "Motion" : "";
    texts[6] = RecordText(channel.record);
    texts[7] = Number(record.streamBitrate[0]);
    texts[8] = Number(record.streamFramerate[0]);
    texts[9] = Number(record.streamBitrate[1]);
    texts[10] = Number(record.streamFramerate[1]);
    texts[11] = Number(channel.decoderBitrate);
    texts[12] = Number(channel.decoderFramerate);
    texts[13] = Number(channel.audioEncoderBitrate);
    texts[14] = Number(channel.audioDecoderBitrate);
    return texts;
}

PeripheralRowTexts MakePeripheralRowTexts(const ServerRecord& record, bool update) {
    PeripheralRowTexts texts;
    const int32_t state = record.state.load();
    texts[0] = PaneStateText(state, update);
    std::lock_guard<std::mutex> guard(record.lock);
    texts[1] = record.serverName;
    if (state != StateConnected) {
        return texts;
    }
    for (size_t i = 0; i < record.serialCounters.size(); ++i) {
        texts[2 + i] = Number(static_cast<int32_t>(record.serialCounters[i]));
    }
    texts[6] = SwitchStateText(record.sensorState[0]);
    texts[7] = SwitchStateText(record.sensorState[1]);
    texts[8] = SwitchStateText(record.outputState[0]);
    texts[9] = SwitchStateText(record.outputState[1]);
    texts[10] = SwitchStateText(record.outputState[2]);
    // The size word is unsigned: a disk of 2 TiB or more has its top bit set.
    const auto diskKb = static_cast<uint32_t>(record.diskInfo[4]);
    if (diskKb == 0) {
        texts[11] = "Unknown";
    } else if (!update) {
        texts[11] = std::to_string(diskKb / 1024 / 1024);
    } else {
        char size[32];
        std::snprintf(size, sizeof size, "%.2f GB", diskKb / 1024.0 / 1024.0);
        texts[11] = size;
    }
    return texts;
}

SettingRowTexts MakeSettingRowTexts(const ServerRecord& record) {
    SettingRowTexts texts;
    const int32_t state = record.state.load();
    texts[0] = PaneStateText(state, true);
    if (state != StateConnected) {
        // Must stay ahead of the guard below, because ServerNameOf locks the same mutex.
        texts[1] = ServerNameOf(record);
        return texts;
    }
    // Held to the end, so the mode and all settings of the row are read under one lock.
    std::lock_guard<std::mutex> guard(record.lock);
    texts[1] = record.serverName;
    const ServerSettings& s = record.settings;
    const uint32_t mode = DeviceInfoSystemMode(record.deviceInfo);
    const bool decoder = mode == ModeDecoder;
    // Every column gets a text, so nothing of an earlier state of the row stays.
    for (int column = 2; column < kSettingColumnCount; ++column) {
        texts[static_cast<size_t>(column)] = kNone;
    }
    texts[2] = SettingModeText(mode);
    texts[3] = OnOffText(s.preview);
    texts[4] = InputFormatText(s.inputFormat);
    texts[5] = ResolutionText(s.resolution1, 1);
    texts[7] = PreferenceText(s.preference1);
    texts[11] = OnOffText(s.dualEncoding);
    texts[12] = DualAlgorithmText(s.dualAlgorithm);
    texts[13] = ResolutionText(s.resolution2, 2);
    texts[15] = PreferenceText(s.preference2);
    // For a decoder the frame rate, quality, bitrate and I-frame interval columns of both streams
    // keep their "-".
    if (!decoder) {
        texts[6] = FrameRateText(s.framerate1, s.inputFormat, 1);
        texts[14] = FrameRateText(s.framerate2, s.inputFormat, 2);
        // Preference 0 is "Quality", and only the value that the preference selects is shown. With
        // preference1 at 1 and bitrate1 at 4000, column 9 reads "4000" and column 8 stays "-".
        if (s.preference1 == 0) {
            texts[8] = QualityText(s.quality1);
        } else {
            texts[9] = Number(static_cast<int32_t>(s.bitrate1));
        }
        if (s.preference2 == 0) {
            texts[16] = QualityText(s.quality2);
        } else {
            texts[17] = Number(static_cast<int32_t>(s.bitrate2));
        }
        texts[10] = Number(static_cast<int32_t>(s.iframeInterval1));
        texts[18] = Number(static_cast<int32_t>(s.iframeInterval2));
    }
    texts[19] = AudioAlgorithmText(s.audioAlgorithm);
    texts[20] = AudioModeText(s.audioMode);
    // With audio off the gain column keeps its "-", whatever gain is stored.
    if (s.audioMode != 0) {
        texts[21] = Number(static_cast<int32_t>(s.audioGain));
    }
    return texts;
}
