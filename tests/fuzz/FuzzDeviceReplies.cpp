// The device command and parameter reply decoders, fed by a stand-in for quevo_send_command
// that answers each request with the next piece of the input.
#include <cstring>
#include <vector>

#include "connection/DeviceCommands.h"
#include "connection/DeviceParams.h"

namespace {

// Runs the reply decoders in a fixed order over one input, which two globals hand out piece by
// piece. The entry point sets gData and gLeft, and each request a decoder sends takes its reply
// from there through quevo_send_command. The order of the calls decides which bytes a decoder
// gets, so moving or adding one changes what a saved input reproduces. Once fewer than two bytes
// are left, further requests fail.
const uint8_t* gData = nullptr;
size_t gLeft = 0;

// Lowers gLeft only; the caller must copy from gData and then advance it by the returned count.
// With 5 wanted and 3 left it returns 3.
size_t Take(size_t wanted) {
    const size_t n = wanted < gLeft ? wanted : gLeft;
    gLeft -= n;
    return n;
}

} // namespace

// The library's contract: a reply larger than the buffer is QUEVO_ERR_BUFFER with its size,
// otherwise the bytes and their number.
extern "C" int quevo_send_command(quevo_instance_t*, intptr_t, int, uint32_t, const void*, int,
                                  void* reply, int* reply_size, int) {
    if (gLeft < 2) {
        return -1;
    }
    // The length is little-endian and reduced to 0 to 1199: bytes 0x00 0x05 make 1280, hence 80.
    // The range goes past the 500-byte buffer used below, so oversized replies occur too.
    const int wanted = (gData[0] | gData[1] << 8) % 1200;
    gData += 2;
    gLeft -= 2;
    // A request that wants no reply succeeds and uses up just its two length bytes.
    if (reply == nullptr || reply_size == nullptr || *reply_size <= 0) {
        return 0;
    }
    if (wanted > *reply_size) {
        *reply_size = wanted;
        // The payload is not consumed here, so the next request takes its length from these same
        // bytes.
        return QUEVO_ERR_BUFFER;
    }
    // Near the end of the input the reply can be shorter than the length drawn, yet it still
    // counts as a success, so decoders also meet truncated replies.
    const size_t n = Take(static_cast<size_t>(wanted));
    std::memcpy(reply, gData, n);
    gData += n;
    *reply_size = static_cast<int>(n);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gLeft = size;
    // The replacement above ignores the instance, the session and the time-out, so fixed values do
    // for the whole run.
    quevo_instance_t* const in = nullptr;
    const intptr_t s = 1;
    const int t = 1;
    uint8_t login[56] = {};
    uint8_t info[80];
    uint32_t status = 0;
    DevLogin(in, s, login, &status, info, t);
    int32_t word = 0;
    int32_t words[6];
    uint32_t counters[2];
    DevGetSensorState(in, s, -1, 0, &word, t);
    DevGetOutputState(in, s, 0, &word, t);
    DevGetChannelInfo(in, s, &word, t);
    DevGetChannelState(in, s, 0, words, t);
    DevGetSerialCounters(in, s, 0, counters, t);
    DevCommand258(in, s, 0, t);
    uint8_t block44[44];
    uint8_t block36[36];
    DevQuery269(in, s, 0, &word, block44, t);
    DevQuery270(in, s, 0, &word, block36, t);
    DevGetValue272(in, s, 0, &word, t);
    DevGetValue273(in, s, 0, &word, t);
    DevGetValue266(in, s, 0, &word, t);
    DevSetValue281(in, s, 0, 1, 2, &word, t);
    DevSetValue268(in, s, 0, 1, &word, t);
    uint8_t buffer[500];
    DevQuery282(in, s, 0, sizeof buffer, buffer, t);
    DevCommand526(in, s, 0, 0, nullptr, 0, t);
    int32_t w16 = 0;
    int32_t w32 = 0;
    int32_t w48 = 0;
    DevQuery369(in, s, 0, &word, &w16, &w32, &w48, t);
    int32_t count = 0;
    std::vector<int32_t> values;
    DevQueryList360(in, s, 0, &word, &count, &values, t);
    // The sign is tested first because the cast would turn a negative count into a huge one.
    if (count < 0 || static_cast<size_t>(count) != values.size()) {
        __builtin_trap();
    }

    uint8_t time[8];
    uint32_t value = 0;
    char text[16];
    uint8_t param[64];
    DevGetCurrentTime(in, s, 0, time, t);
    DevGetTimeZone(in, s, 0, &value, t);
    DevGetLanguage(in, s, 0, &value, t);
    DevGetModelName(in, s, 0, text, t);
    for (auto get :
         {DevGetPreference1,    DevGetResolution1,     DevGetFramerate1,   DevGetQuality1,
          DevGetBitrate1,       DevGetIFrameInterval1, DevGetDualEncoding, DevGetDualAlgorithm,
          DevGetPreference2,    DevGetResolution2,     DevGetFramerate2,   DevGetQuality2,
          DevGetBitrate2,       DevGetIFrameInterval2, DevGetInputFormat,  DevGetPreviewFormat,
          DevGetPreview,        DevGetAudioMode,       DevGetAacBitrate,   DevGetAudioGain,
          DevGetAudioAlgorithm, DevGetBasePort,        DevGetHttpPort,     DevGetRtspPort}) {
        get(in, s, 0, &value, t);
    }
    DevGetParam0A00(in, s, 0, param, t);
    DevGetParam0A10(in, s, &value, t);
    DevGetPtzFirmware(in, s, 0, text, t);
    return 0;
}
