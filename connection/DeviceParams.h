// Numbered device parameters: read with command 377 (a ParamIdList), written with command 378
// (a ParamValueList). A value's size is fixed by its id.
//
// The functions follow the device command convention (connection/DeviceCommands.h): instance
// and session first, time-out in seconds last, -1 without sending for session 0, otherwise the
// protocol library's result. Writers go to channel -1 and wait for no reply; the device's
// acceptance is not read back. A writer whose video channel lies outside 0 to 3 returns -1
// without sending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quevo/include/quevo.h"

constexpr uint32_t DEV_CMD_PARAM_READ = 377;
constexpr uint32_t DEV_CMD_PARAM_WRITE = 378;

// Parameter ids; channel-bound ones are those of channel 0.
enum DeviceParamId : uint16_t {
    PARAM_SYSTEM_MODE = 0x0101,      // 1, SystemMode; the device restarts after a change
    PARAM_0102 = 0x0102,             // 1
    PARAM_SYSTEM_ID = 0x0104,        // 16 text
    PARAM_FIRMWARE_VERSION = 0x0105, // 16 text
    PARAM_STARTUP_TIME = 0x0106,     // 8, device date-time
    PARAM_CURRENT_TIME = 0x0107,     // 8, device date-time
    PARAM_TIME_ZONE = 0x010A,        // 1
    PARAM_NTP_ENABLE = 0x010C,       // 1
    PARAM_NTP_SERVER = 0x010D,       // 64 text
    PARAM_LANGUAGE = 0x0116,         // 1
    PARAM_MODEL_NAME = 0x0118,       // 16 text, read
    PARAM_MODEL_NAME_WRITE = 0x0119, // 16 text, written
    PARAM_PREFERENCE1 = 0x0201,      // 1, channel-bound
    PARAM_RESOLUTION1 = 0x0202,      // 1, channel-bound
    PARAM_FRAMERATE1 = 0x0203,       // 1, channel-bound
    PARAM_QUALITY1 = 0x0204,         // 1, channel-bound
    PARAM_BITRATE1 = 0x0205,         // 2, channel-bound
    PARAM_IFRAME_INTERVAL1 = 0x0206, // 1, channel-bound
    PARAM_MOTION = 0x0216,           // 1
    PARAM_DUAL_ENCODING = 0x021B,    // 1, channel-bound
    PARAM_DUAL_ALGORITHM = 0x021C,   // 1, channel-bound
    PARAM_PREFERENCE2 = 0x021D,      // second stream: first-stream id + 0x1C
    PARAM_RESOLUTION2 = 0x021E,
    PARAM_FRAMERATE2 = 0x021F,
    PARAM_QUALITY2 = 0x0220,
    PARAM_BITRATE2 = 0x0221, // 2
    PARAM_IFRAME_INTERVAL2 = 0x0222,
    PARAM_INPUT_FORMAT = 0x0223,    // 2, channel-bound
    PARAM_PREVIEW_FORMAT = 0x0224,  // 1
    PARAM_PREVIEW = 0x0226,         // 1
    PARAM_AUDIO_MODE = 0x0301,      // 1
    PARAM_AAC_BITRATE = 0x0303,     // 1
    PARAM_AUDIO_GAIN = 0x0304,      // 1
    PARAM_AUDIO_ALGORITHM = 0x0306, // 1; 1 is AAC
    PARAM_040B = 0x040B,            // 64 text
    PARAM_BASE_PORT = 0x0412,       // 2
    PARAM_HTTP_PORT = 0x0413,       // 2
    PARAM_RTSP_PORT = 0x0422,       // 2
    PARAM_WS_DISCOVERY = 0x0458,    // 2
    PARAM_0601 = 0x0601,            // 0x0601 to 0x0609: 1 each
    PARAM_0603 = 0x0603,
    PARAM_0604 = 0x0604,
    PARAM_0605 = 0x0605,
    PARAM_0607 = 0x0607,
    PARAM_0609 = 0x0609,
    PARAM_0A00 = 0x0A00,         // 0x0A00 + n, n 0 to 15: 64
    PARAM_0A10 = 0x0A10,         // 4
    PARAM_PTZ_FIRMWARE = 0xAFFF, // 16 text
};

constexpr uint16_t kParamChannelStep = 0x1000;      // id of channel c = channel 0 id + c * this
constexpr uint16_t kParamSecondStreamOffset = 0x1C; // second-stream id = first-stream id + this
constexpr int kParamChannels = 4;
constexpr int kParam0A00Count = 16;
// The value of a single read starts here in the reply (u32, u32 count, u16 id).
constexpr int kParamValueOffset = 10;

// Size in bytes of a parameter's value; 0 for an id the program does not know.
int ParamValueSize(uint16_t id);
// The id of a channel-bound parameter for video channel 0 to 3; -1 for any other channel.
int ChannelParamId(uint16_t channel0Id, int channel);
// The first-stream id for stream 1, the second-stream id for any other stream value.
uint16_t StreamParamId(uint16_t firstStreamId, int stream);

// Request of command 377: u32 count, then count u16 ids.
std::vector<uint8_t> EncodeParamIdList(const std::vector<uint16_t>& ids);

struct ParamEntry {
    uint16_t id;
    std::vector<uint8_t> value; // little-endian, exactly ParamValueSize(id) bytes
};
// Request of command 378: u32 count, then count entries {u16 id; value}. Empty when an entry's
// value does not have its id's size.
std::vector<uint8_t> EncodeParamValueList(const std::vector<ParamEntry>& entries);

// Readers: one id, reply of up to 500 bytes (1000 for the current time) read into a zeroed
// buffer; on success the value's bytes from byte 10 of that buffer go to the out value (bytes a
// short reply did not carry read as 0). 1- and 2-byte values fill only the low bytes of their
// 32-bit slot. `channel` is the protocol channel (-1: the session's first). A reply that lists
// another count or id than the one asked for (a late reply to an earlier read) fails the read
// with -1 and fills nothing.
int DevGetCurrentTime(quevo_instance_t* instance, intptr_t session, int channel, uint8_t time[8],
                      int timeout);
int DevGetTimeZone(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetLanguage(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetModelName(quevo_instance_t* instance, intptr_t session, int channel, char name[16],
                    int timeout);
int DevGetPreference1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout);
int DevGetResolution1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout);
int DevGetFramerate1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout);
int DevGetQuality1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetBitrate1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetIFrameInterval1(quevo_instance_t* instance, intptr_t session, int channel,
                          uint32_t* value, int timeout);
int DevGetDualEncoding(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                       int timeout);
int DevGetDualAlgorithm(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                        int timeout);
int DevGetPreference2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout);
int DevGetResolution2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout);
int DevGetFramerate2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout);
int DevGetQuality2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetBitrate2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetIFrameInterval2(quevo_instance_t* instance, intptr_t session, int channel,
                          uint32_t* value, int timeout);
int DevGetInputFormat(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout);
int DevGetPreviewFormat(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                        int timeout);
int DevGetPreview(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                  int timeout);
int DevGetAudioMode(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                    int timeout);
int DevGetAacBitrate(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout);
int DevGetAudioGain(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                    int timeout);
int DevGetAudioAlgorithm(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                         int timeout);
int DevGetBasePort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetHttpPort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
int DevGetRtspPort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout);
// 0x0A00 + n (n 0 to 15, else -1 without sending), 64 bytes.
int DevGetParam0A00(quevo_instance_t* instance, intptr_t session, int n, uint8_t value[64],
                    int timeout);
int DevGetParam0A10(quevo_instance_t* instance, intptr_t session, uint32_t* value, int timeout);
int DevGetPtzFirmware(quevo_instance_t* instance, intptr_t session, int channel, char text[16],
                      int timeout);

// Writers. `channel` is the video channel 0 to 3 of a channel-bound parameter; `stream` 1 is the
// first stream, any other value the second.
int DevSetSystemMode(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetInputFormat(quevo_instance_t* instance, intptr_t session, uint16_t value, int channel,
                      int timeout);
int DevSetDualEncoding(quevo_instance_t* instance, intptr_t session, uint8_t value, int channel,
                       int timeout);
int DevSetDualAlgorithm(quevo_instance_t* instance, intptr_t session, uint8_t value, int channel,
                        int timeout);
int DevSetResolution(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                     int channel, int timeout);
int DevSetFramerate(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                    int channel, int timeout);
int DevSetPreference(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                     int channel, int timeout);
int DevSetQuality(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                  int channel, int timeout);
int DevSetIFrameInterval(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                         int channel, int timeout);
int DevSetBitrate(quevo_instance_t* instance, intptr_t session, int stream, uint16_t value,
                  int channel, int timeout);
int DevSetPreview(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetPreviewFormat(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
// Algorithm and mode in one request; for AAC (algorithm 1) the bit rate follows 50 ms later in
// a second one, whose result is returned.
int DevSetAudio(quevo_instance_t* instance, intptr_t session, uint8_t algorithm, uint8_t mode,
                uint8_t aacBitrate, int timeout);
int DevSetAudioGain(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetBasePort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout);
int DevSetHttpPort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout);
int DevSetRtspPort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout);
int DevSetWsDiscovery(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout);
int DevSetLanguage(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetTimeZone(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetNtpEnable(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
int DevSetMotion(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
// The device date-time's eight bytes as two little-endian words.
int DevSetCurrentTime(quevo_instance_t* instance, intptr_t session, uint32_t low, uint32_t high,
                      int timeout);
// Texts go cut or zero-padded to their field (16 / 64 bytes).
int DevSetModelName(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout);
int DevSetNtpServer(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout);
int DevSetParam0102(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout);
// 0x0601, 0x0603, 0x0604, 0x0605, 0x0607, 0x0609 together: 2 each when flag is non-zero, else 0.
int DevSetParams0600(quevo_instance_t* instance, intptr_t session, int flag, int timeout);
int DevSetParam040B(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout);
int DevSetParam0A10(quevo_instance_t* instance, intptr_t session, uint32_t value, int timeout);
// 0x0A00 + n (n 0 to 15, else -1 without sending) with its 64 bytes.
int DevSetParam0A00(quevo_instance_t* instance, intptr_t session, int n, const uint8_t value[64],
                    int timeout);
