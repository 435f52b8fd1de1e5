// Parameter lists of commands 377 and 378, the id table with its value sizes, and every
// parameter reader and writer of the device command API.
#include "connection/DeviceParams.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "connection/DeviceRequest.h"

using devapi::Exchange;

namespace {

// Encodes parameter reads and writes and carries them over Exchange to the device. Readers ask for
// one parameter through ReadParam, which copies the value out of the reply; ReadSmall puts short
// values into a 32-bit slot. Writers build ParamEntry values and pass them to Write, which encodes
// them as one list. Both directions take value sizes from ParamValueSize, so an id must be known
// there before it can be used. No state is kept between calls, and a session of 0 gives -1 with
// nothing sent.
constexpr int kFirstChannel = -1;
// Room for the reply in bytes; it must cover kParamValueOffset plus the largest value read, which
// is 64 bytes here.
constexpr int kReadReply = 500;
// Larger reply room, used for the current time only.
constexpr int kTimeReadReply = 1000;
// Wait between the two writes of DevSetAudio.
constexpr auto kAacBitratePause = std::chrono::milliseconds(50);

// One row for each known id. The list encoding carries no lengths, so the size here is what fixes
// where a value ends.
struct ParamSize {
    uint16_t id;
    uint8_t size;
    // True when channels above 0 have their own copy of the parameter, at the id plus a multiple
    // of kParamChannelStep.
    bool channelBound;
};

// Lists channel 0 ids only; ParamValueSize works out the ids of the other channels. The PARAM_0A00
// group is absent because it is recognised by its range. To add a parameter, add its row here, or
// its size is reported as 0 and EncodeParamValueList rejects its value.
constexpr ParamSize kParamSizes[] = {
    {PARAM_SYSTEM_MODE, 1, false},
    {PARAM_0102, 1, false},
    {PARAM_SYSTEM_ID, 16, false},
    {PARAM_FIRMWARE_VERSION, 16, false},
    {PARAM_STARTUP_TIME, 8, false},
    {PARAM_CURRENT_TIME, 8, false},
    {PARAM_TIME_ZONE, 1, false},
    {PARAM_NTP_ENABLE, 1, false},
    {PARAM_NTP_SERVER, 64, false},
    {PARAM_LANGUAGE, 1, false},
    {PARAM_MODEL_NAME, 16, false},
    {PARAM_MODEL_NAME_WRITE, 16, false},
    {PARAM_PREFERENCE1, 1, true},
    {PARAM_RESOLUTION1, 1, true},
    {PARAM_FRAMERATE1, 1, true},
    {PARAM_QUALITY1, 1, true},
    {PARAM_BITRATE1, 2, true},
    {PARAM_IFRAME_INTERVAL1, 1, true},
    {PARAM_MOTION, 1, false},
    {PARAM_DUAL_ENCODING, 1, true},
    {PARAM_DUAL_ALGORITHM, 1, true},
    {PARAM_PREFERENCE2, 1, true},
    {PARAM_RESOLUTION2, 1, true},
    {PARAM_FRAMERATE2, 1, true},
    {PARAM_QUALITY2, 1, true},
    {PARAM_BITRATE2, 2, true},
    {PARAM_IFRAME_INTERVAL2, 1, true},
    {PARAM_INPUT_FORMAT, 2, true},
    {PARAM_PREVIEW_FORMAT, 1, false},
    {PARAM_PREVIEW, 1, false},
    {PARAM_AUDIO_MODE, 1, false},
    {PARAM_AAC_BITRATE, 1, false},
    {PARAM_AUDIO_GAIN, 1, false},
    {PARAM_AUDIO_ALGORITHM, 1, false},
    {PARAM_040B, 64, false},
    {PARAM_BASE_PORT, 2, false},
    {PARAM_HTTP_PORT, 2, false},
    {PARAM_RTSP_PORT, 2, false},
    {PARAM_WS_DISCOVERY, 2, false},
    {PARAM_0601, 1, false},
    {PARAM_0603, 1, false},
    {PARAM_0604, 1, false},
    {PARAM_0605, 1, false},
    {PARAM_0607, 1, false},
    {PARAM_0609, 1, false},
    {PARAM_0A10, 4, false},
    {PARAM_PTZ_FIRMWARE, 16, false},
};

// Looks for an exact match only. The pointer leads into the constant table, so it stays valid;
// null means the id has no row.
const ParamSize* FindParam(uint16_t id) {
    for (const ParamSize& param : kParamSizes) {
        if (param.id == id) {
            return &param;
        }
    }
    return nullptr;
}

// Whether a 377 reply answers the read of `id`, as far as it holds the count and the id: the
// protocol library takes any 377 reply for the read waiting, so a late reply to an earlier read
// (one that timed out) would otherwise fill this one's value.
bool RepliesTo(const uint8_t* reply, int replySize, uint16_t id) {
    int32_t count = 0;
    if (devapi::ReplyWord(reply, replySize, 4, &count) && count != 1) {
        return false;
    }
    return replySize < kParamValueOffset || (reply[8] | reply[9] << 8) == id;
}

// Reads one parameter of `size` bytes into `out` (see the readers' contract in the header).
int ReadParam(quevo_instance_t* instance, intptr_t session, int channel, uint16_t id, void* out,
              int size, int capacity, int timeout) {
    if (session == 0) {
        return -1;
    }
    const std::vector<uint8_t> request = EncodeParamIdList({id});
    std::vector<uint8_t> reply(static_cast<size_t>(capacity));
    int replySize = 0;
    const int result =
        Exchange(instance, session, channel, DEV_CMD_PARAM_READ, request.data(),
                 static_cast<int>(request.size()), reply.data(), capacity, &replySize, timeout);
    if (result != 0) {
        return result;
    }
    if (!RepliesTo(reply.data(), replySize, id)) {
        return -1;
    }
    std::memcpy(out, reply.data() + kParamValueOffset, static_cast<size_t>(size));
    return 0;
}

// A 1- or 2-byte value into the low bytes of its 32-bit slot; the high bytes stay.
int ReadSmall(quevo_instance_t* instance, intptr_t session, int channel, uint16_t id,
              uint32_t* value, int timeout) {
    // The id must have a size of 1 or 2, because the local buffer holds two bytes. The channel
    // travels beside the request and the id stays that of channel 0, whereas the writers put the
    // channel into the id.
    const int size = ParamValueSize(id);
    uint8_t bytes[2] = {};
    const int result = ReadParam(instance, session, channel, id, bytes, size, kReadReply, timeout);
    if (result == 0) {
        // The low byte comes first. With 0x12345678 in the slot, a one-byte 0xAB gives 0x123456AB,
        // and the bytes 0xCD 0xAB give 0x1234ABCD. A caller who wants the plain number must set
        // the slot to 0 beforehand.
        const uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
        const uint32_t read = size == 1 ? bytes[0] : (bytes[0] | (uint32_t{bytes[1]} << 8));
        *value = (*value & ~mask) | read;
    }
    return result;
}

// Sends all entries in one request, so they share one result. The request always goes to
// kFirstChannel; a channel-bound value names its channel through its id. No reply body is
// expected, hence the null buffer of size 0.
int Write(quevo_instance_t* instance, intptr_t session, const std::vector<ParamEntry>& entries,
          int timeout) {
    if (session == 0) {
        return -1;
    }
    const std::vector<uint8_t> request = EncodeParamValueList(entries);
    int replySize = 0;
    return Exchange(instance, session, kFirstChannel, DEV_CMD_PARAM_WRITE, request.data(),
                    static_cast<int>(request.size()), nullptr, 0, &replySize, timeout);
}

// Only for ids whose size is 1; with another size the encoder rejects the list.
ParamEntry Byte(uint16_t id, uint8_t value) {
    return {id, {value}};
}

// Only for ids whose size is 2. The low byte goes first: 8080 is 0x1F90 and becomes 0x90, 0x1F.
ParamEntry Half(uint16_t id, uint16_t value) {
    return {id, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}};
}

// The text cut or zero-padded to its field: a text of the field's full length goes without a
// terminating zero, as the device's fixed fields allow.
ParamEntry Text(uint16_t id, const std::string& text) {
    // The field length comes from the table, so the entry has the size the encoder expects.
    const size_t size = static_cast<size_t>(ParamValueSize(id));
    std::vector<uint8_t> value(size, 0);
    // Copies the shorter of the two lengths. In a 16-byte field, a text of 5 bytes is followed by
    // 11 zeros, and one of 20 bytes loses its last 4.
    std::memcpy(value.data(), text.data(), std::min(text.size(), size));
    return {id, std::move(value)};
}

int WriteByte(quevo_instance_t* instance, intptr_t session, uint16_t id, uint8_t value,
              int timeout) {
    return Write(instance, session, {Byte(id, value)}, timeout);
}

int WriteHalf(quevo_instance_t* instance, intptr_t session, uint16_t id, uint16_t value,
              int timeout) {
    return Write(instance, session, {Half(id, value)}, timeout);
}

// A channel-bound 1-byte value; -1 without sending for a channel outside 0 to 3.
int WriteChannelByte(quevo_instance_t* instance, intptr_t session, uint16_t channel0Id,
                     uint8_t value, int channel, int timeout) {
    // Kept as an int until it has been tested: cast to 16 bits, the -1 of a bad channel would turn
    // into the id 65535.
    const int id = ChannelParamId(channel0Id, channel);
    if (session == 0 || id < 0) {
        return -1;
    }
    return WriteByte(instance, session, static_cast<uint16_t>(id), value, timeout);
}

// Keeps PARAM_0A00 + n inside its group; an index beyond it would address some other parameter.
bool Valid0A00(int n) {
    return n >= 0 && n < kParam0A00Count;
}

} // namespace

// Tries the PARAM_0A00 range, then an exact row, then a row reached by taking the channel off the
// id. The exact row goes before the division, so a listed id keeps its own size whatever its
// quotient. An unknown id gives 0.
int ParamValueSize(uint16_t id) {
    if (id >= PARAM_0A00 && id < PARAM_0A00 + kParam0A00Count) {
        return 64;
    }
    if (const ParamSize* param = FindParam(id)) {
        return param->size;
    }
    // Undoes ChannelParamId: the quotient is the channel and the remainder the channel 0 id.
    // Channel 0 is left out because the exact search has already covered it.
    const int channel = id / kParamChannelStep;
    if (channel >= 1 && channel < kParamChannels) {
        const ParamSize* param = FindParam(static_cast<uint16_t>(id % kParamChannelStep));
        // A parameter that exists once for the whole device has no copies on higher channels, so
        // such an id counts as unknown.
        if (param != nullptr && param->channelBound) {
            return param->size;
        }
    }
    return 0;
}

// Channel 0 returns the id unchanged and channel 2 adds two steps. The result is an int so that -1
// cannot be confused with a 16-bit id.
int ChannelParamId(uint16_t channel0Id, int channel) {
    if (channel < 0 || channel >= kParamChannels) {
        return -1;
    }
    return channel0Id + kParamChannelStep * channel;
}

// Only 1 selects the first stream; any other number, 0 included, selects the second. It relies on
// each second-stream id lying at the same distance from its first-stream id.
uint16_t StreamParamId(uint16_t firstStreamId, int stream) {
    return stream == 1 ? firstStreamId
                       : static_cast<uint16_t>(firstStreamId + kParamSecondStreamOffset);
}

// The layout is the count, then two bytes for each id, low byte first: the id 0x1234 goes out as
// 0x34, 0x12. An empty list gives the count alone.
std::vector<uint8_t> EncodeParamIdList(const std::vector<uint16_t>& ids) {
    devapi::RequestBody<4> count;
    count.Word(static_cast<uint32_t>(ids.size()));
    std::vector<uint8_t> out(count.Data(), count.Data() + count.Size());
    for (uint16_t id : ids) {
        out.push_back(static_cast<uint8_t>(id));
        out.push_back(static_cast<uint8_t>(id >> 8));
    }
    return out;
}

// The layout is the count, then for each entry its id, low byte first, and its value directly
// behind it. An empty result means an entry was rejected; an empty list of entries still gives the
// count.
std::vector<uint8_t> EncodeParamValueList(const std::vector<ParamEntry>& entries) {
    devapi::RequestBody<4> count;
    count.Word(static_cast<uint32_t>(entries.size()));
    std::vector<uint8_t> out(count.Data(), count.Data() + count.Size());
    for (const ParamEntry& entry : entries) {
        // With no lengths in the list, one value of the wrong size would shift everything after
        // it, so the whole list is given up rather than the one entry.
        if (entry.value.size() != static_cast<size_t>(ParamValueSize(entry.id))) {
            return {};
        }
        out.push_back(static_cast<uint8_t>(entry.id));
        out.push_back(static_cast<uint8_t>(entry.id >> 8));
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

// ---- Readers ----

int DevGetCurrentTime(quevo_instance_t* instance, intptr_t session, int channel, uint8_t time[8],
                      int timeout) {
    // The eight bytes are handed over as received. DevSetCurrentTime writes the same parameter as
    // two 32-bit words, the low one first.
    return ReadParam(instance, session, channel, PARAM_CURRENT_TIME, time, 8, kTimeReadReply,
                     timeout);
}

// A one-byte value: on success only the lowest 8 bits of the slot change. This goes for the other
// one-byte readers too.
int DevGetTimeZone(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_TIME_ZONE, value, timeout);
}

int DevGetLanguage(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_LANGUAGE, value, timeout);
}

// A name that fills all 16 bytes has no terminating zero, so the caller must bound its length when
// reading it as text.
int DevGetModelName(quevo_instance_t* instance, intptr_t session, int channel, char name[16],
                    int timeout) {
    return ReadParam(instance, session, channel, PARAM_MODEL_NAME, name, 16, kReadReply, timeout);
}

// The first-stream id of channel 0 is sent whatever `channel` is; the channel goes to Exchange as
// a separate argument.
int DevGetPreference1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout) {
    return ReadSmall(instance, session, channel, PARAM_PREFERENCE1, value, timeout);
}

int DevGetResolution1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout) {
    return ReadSmall(instance, session, channel, PARAM_RESOLUTION1, value, timeout);
}

int DevGetFramerate1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout) {
    return ReadSmall(instance, session, channel, PARAM_FRAMERATE1, value, timeout);
}

int DevGetQuality1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_QUALITY1, value, timeout);
}

// A two-byte value: the low 16 bits of the slot are replaced and the high 16 stay.
int DevGetBitrate1(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_BITRATE1, value, timeout);
}

int DevGetIFrameInterval1(quevo_instance_t* instance, intptr_t session, int channel,
                          uint32_t* value, int timeout) {
    return ReadSmall(instance, session, channel, PARAM_IFRAME_INTERVAL1, value, timeout);
}

int DevGetDualEncoding(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                       int timeout) {
    return ReadSmall(instance, session, channel, PARAM_DUAL_ENCODING, value, timeout);
}

int DevGetDualAlgorithm(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                        int timeout) {
    return ReadSmall(instance, session, channel, PARAM_DUAL_ALGORITHM, value, timeout);
}

// On the reading side the second stream has functions of its own, while the writers choose the
// stream by a number.
int DevGetPreference2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout) {
    return ReadSmall(instance, session, channel, PARAM_PREFERENCE2, value, timeout);
}

int DevGetResolution2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout) {
    return ReadSmall(instance, session, channel, PARAM_RESOLUTION2, value, timeout);
}

int DevGetFramerate2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout) {
    return ReadSmall(instance, session, channel, PARAM_FRAMERATE2, value, timeout);
}

int DevGetQuality2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_QUALITY2, value, timeout);
}

int DevGetBitrate2(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_BITRATE2, value, timeout);
}

int DevGetIFrameInterval2(quevo_instance_t* instance, intptr_t session, int channel,
                          uint32_t* value, int timeout) {
    return ReadSmall(instance, session, channel, PARAM_IFRAME_INTERVAL2, value, timeout);
}

// Two bytes wide, so it replaces the low 16 bits of the slot.
int DevGetInputFormat(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                      int timeout) {
    return ReadSmall(instance, session, channel, PARAM_INPUT_FORMAT, value, timeout);
}

// Not channel-bound in the table: the parameter has one id, and `channel` only accompanies the
// request.
int DevGetPreviewFormat(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                        int timeout) {
    return ReadSmall(instance, session, channel, PARAM_PREVIEW_FORMAT, value, timeout);
}

int DevGetPreview(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                  int timeout) {
    return ReadSmall(instance, session, channel, PARAM_PREVIEW, value, timeout);
}

int DevGetAudioMode(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                    int timeout) {
    return ReadSmall(instance, session, channel, PARAM_AUDIO_MODE, value, timeout);
}

int DevGetAacBitrate(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                     int timeout) {
    return ReadSmall(instance, session, channel, PARAM_AAC_BITRATE, value, timeout);
}

int DevGetAudioGain(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                    int timeout) {
    return ReadSmall(instance, session, channel, PARAM_AUDIO_GAIN, value, timeout);
}

int DevGetAudioAlgorithm(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                         int timeout) {
    return ReadSmall(instance, session, channel, PARAM_AUDIO_ALGORITHM, value, timeout);
}

// Ports are two bytes, so any number from 0 to 65535 can come back in the low half of the slot.
int DevGetBasePort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_BASE_PORT, value, timeout);
}

int DevGetHttpPort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_HTTP_PORT, value, timeout);
}

int DevGetRtspPort(quevo_instance_t* instance, intptr_t session, int channel, uint32_t* value,
                   int timeout) {
    return ReadSmall(instance, session, channel, PARAM_RTSP_PORT, value, timeout);
}

int DevGetParam0A00(quevo_instance_t* instance, intptr_t session, int n, uint8_t value[64],
                    int timeout) {
    // Tested before the sum, so a bad index is never narrowed into some other id.
    if (!Valid0A00(n)) {
        return -1;
    }
    return ReadParam(instance, session, kFirstChannel, static_cast<uint16_t>(PARAM_0A00 + n), value,
                     64, kReadReply, timeout);
}

// Fills the whole 32-bit slot, so unlike the short readers it keeps nothing of the old value on
// success.
int DevGetParam0A10(quevo_instance_t* instance, intptr_t session, uint32_t* value, int timeout) {
    uint8_t bytes[4] = {};
    const int result =
        ReadParam(instance, session, kFirstChannel, PARAM_0A10, bytes, 4, kReadReply, timeout);
    // Decoding from a local buffer leaves the caller's value alone when the read fails.
    if (result == 0) {
        *value = quevo_get_u32(bytes);
    }
    return result;
}

// As with the model name, a text of the full 16 bytes comes without a terminating zero.
int DevGetPtzFirmware(quevo_instance_t* instance, intptr_t session, int channel, char text[16],
                      int timeout) {
    return ReadParam(instance, session, channel, PARAM_PTZ_FIRMWARE, text, 16, kReadReply, timeout);
}

// ---- Writers ----

int DevSetSystemMode(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    // The value goes out as given, with no range check; the same holds for the other writers.
    return WriteByte(instance, session, PARAM_SYSTEM_MODE, value, timeout);
}

// Makes the channel and session tests itself because WriteChannelByte handles one-byte values
// only.
int DevSetInputFormat(quevo_instance_t* instance, intptr_t session, uint16_t value, int channel,
                      int timeout) {
    const int id = ChannelParamId(PARAM_INPUT_FORMAT, channel);
    if (session == 0 || id < 0) {
        return -1;
    }
    return WriteHalf(instance, session, static_cast<uint16_t>(id), value, timeout);
}

// The value comes before the channel, and the compiler converts between the two integer types, so
// arguments in the wrong order can still build.
int DevSetDualEncoding(quevo_instance_t* instance, intptr_t session, uint8_t value, int channel,
                       int timeout) {
    return WriteChannelByte(instance, session, PARAM_DUAL_ENCODING, value, channel, timeout);
}

int DevSetDualAlgorithm(quevo_instance_t* instance, intptr_t session, uint8_t value, int channel,
                        int timeout) {
    return WriteChannelByte(instance, session, PARAM_DUAL_ALGORITHM, value, channel, timeout);
}

// Takes stream, value and channel in that order. The stream is settled first and gives a channel 0
// id, which WriteChannelByte then moves to the channel.
int DevSetResolution(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                     int channel, int timeout) {
    return WriteChannelByte(instance, session, StreamParamId(PARAM_RESOLUTION1, stream), value,
                            channel, timeout);
}

// For stream 2 on channel 1 the id is PARAM_FRAMERATE1 + kParamSecondStreamOffset +
// kParamChannelStep.
int DevSetFramerate(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                    int channel, int timeout) {
    return WriteChannelByte(instance, session, StreamParamId(PARAM_FRAMERATE1, stream), value,
                            channel, timeout);
}

int DevSetPreference(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                     int channel, int timeout) {
    return WriteChannelByte(instance, session, StreamParamId(PARAM_PREFERENCE1, stream), value,
                            channel, timeout);
}

int DevSetQuality(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                  int channel, int timeout) {
    return WriteChannelByte(instance, session, StreamParamId(PARAM_QUALITY1, stream), value,
                            channel, timeout);
}

int DevSetIFrameInterval(quevo_instance_t* instance, intptr_t session, int stream, uint8_t value,
                         int channel, int timeout) {
    return WriteChannelByte(instance, session, StreamParamId(PARAM_IFRAME_INTERVAL1, stream), value,
                            channel, timeout);
}

// The bit rate needs two bytes, so the id is worked out here and sent through WriteHalf.
int DevSetBitrate(quevo_instance_t* instance, intptr_t session, int stream, uint16_t value,
                  int channel, int timeout) {
    const int id = ChannelParamId(StreamParamId(PARAM_BITRATE1, stream), channel);
    // The id is tested before it is narrowed, as in WriteChannelByte.
    if (session == 0 || id < 0) {
        return -1;
    }
    return WriteHalf(instance, session, static_cast<uint16_t>(id), value, timeout);
}

int DevSetPreview(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_PREVIEW, value, timeout);
}

int DevSetPreviewFormat(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_PREVIEW_FORMAT, value, timeout);
}

// The algorithm comes before the mode in the arguments. With algorithm 1 the call makes two
// exchanges and blocks for at least 50 ms between them, so it can take up to twice the time of a
// single write.
int DevSetAudio(quevo_instance_t* instance, intptr_t session, uint8_t algorithm, uint8_t mode,
                uint8_t aacBitrate, int timeout) {
    // Write has this test too, but without it here a call with algorithm 1 and no session would
    // still sleep.
    if (session == 0) {
        return -1;
    }
    // Both values travel in one request, so the algorithm and the mode reach the device together.
    const int first =
        Write(instance, session,
              {Byte(PARAM_AUDIO_ALGORITHM, algorithm), Byte(PARAM_AUDIO_MODE, mode)}, timeout);
    // For any other algorithm the bit rate argument is ignored and the first write's result is
    // final.
    if (algorithm != 1) {
        return first;
    }
    // The device takes the AAC bit rate only once the algorithm has switched.
    std::this_thread::sleep_for(kAacBitratePause);
    return WriteByte(instance, session, PARAM_AAC_BITRATE, aacBitrate, timeout);
}

int DevSetAudioGain(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_AUDIO_GAIN, value, timeout);
}

int DevSetBasePort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout) {
    return WriteHalf(instance, session, PARAM_BASE_PORT, value, timeout);
}

// Sent as two bytes with the low one first.
int DevSetHttpPort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout) {
    return WriteHalf(instance, session, PARAM_HTTP_PORT, value, timeout);
}

int DevSetRtspPort(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout) {
    return WriteHalf(instance, session, PARAM_RTSP_PORT, value, timeout);
}

// The table gives this parameter two bytes, so it must go through WriteHalf; a one-byte entry
// would be rejected by the encoder.
int DevSetWsDiscovery(quevo_instance_t* instance, intptr_t session, uint16_t value, int timeout) {
    return WriteHalf(instance, session, PARAM_WS_DISCOVERY, value, timeout);
}

int DevSetLanguage(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_LANGUAGE, value, timeout);
}

int DevSetTimeZone(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_TIME_ZONE, value, timeout);
}

int DevSetNtpEnable(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_NTP_ENABLE, value, timeout);
}

int DevSetMotion(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_MOTION, value, timeout);
}

// The caller splits the 64-bit time into halves; the arguments and the bytes sent both have the
// low half first.
int DevSetCurrentTime(quevo_instance_t* instance, intptr_t session, uint32_t low, uint32_t high,
                      int timeout) {
    // Must be exactly 8 bytes, the size in the table, or the encoder gives up the list.
    std::vector<uint8_t> value(8);
    quevo_put_u32(value.data(), low);
    quevo_put_u32(value.data() + 4, high);
    return Write(instance, session, {{PARAM_CURRENT_TIME, std::move(value)}}, timeout);
}

// Uses a different id from the one DevGetModelName reads. Both fields hold 16 bytes, so a longer
// name is cut without notice.
int DevSetModelName(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout) {
    return Write(instance, session, {Text(PARAM_MODEL_NAME_WRITE, text)}, timeout);
}

// The field holds 64 bytes; a longer server name is cut and still sent.
int DevSetNtpServer(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout) {
    return Write(instance, session, {Text(PARAM_NTP_SERVER, text)}, timeout);
}

int DevSetParam0102(quevo_instance_t* instance, intptr_t session, uint8_t value, int timeout) {
    return WriteByte(instance, session, PARAM_0102, value, timeout);
}

// Any nonzero flag becomes 2, so the device is never sent a 1. The six entries share one request
// and one result; behind the count they take 6 * 3 = 18 bytes.
int DevSetParams0600(quevo_instance_t* instance, intptr_t session, int flag, int timeout) {
    const uint8_t value = flag != 0 ? 2 : 0;
    return Write(instance, session,
                 {Byte(PARAM_0601, value), Byte(PARAM_0603, value), Byte(PARAM_0604, value),
                  Byte(PARAM_0605, value), Byte(PARAM_0607, value), Byte(PARAM_0609, value)},
                 timeout);
}

// Follows the same rule as the other texts: cut at 64 bytes or filled up with zeros.
int DevSetParam040B(quevo_instance_t* instance, intptr_t session, const std::string& text,
                    int timeout) {
    return Write(instance, session, {Text(PARAM_040B, text)}, timeout);
}

// The counterpart of DevGetParam0A10, sending the full 32 bits.
int DevSetParam0A10(quevo_instance_t* instance, intptr_t session, uint32_t value, int timeout) {
    std::vector<uint8_t> bytes(4);
    quevo_put_u32(bytes.data(), value);
    return Write(instance, session, {{PARAM_0A10, std::move(bytes)}}, timeout);
}

// `value` must point to 64 readable bytes. All of them are sent, including whatever follows a zero
// byte, since the data is not treated as text.
int DevSetParam0A00(quevo_instance_t* instance, intptr_t session, int n, const uint8_t value[64],
                    int timeout) {
    // A bad index returns before `value` is read.
    if (!Valid0A00(n)) {
        return -1;
    }
    return Write(instance, session,
                 {{static_cast<uint16_t>(PARAM_0A00 + n), std::vector<uint8_t>(value, value + 64)}},
                 timeout);
}
