// The device commands with a fixed request layout. Nothing here logs: the login request carries
// the credentials in clear, as the device requires, and must never reach a log line.
#include "connection/DeviceCommands.h"

#include <algorithm>
#include <cstring>

#include "connection/DeviceRequest.h"
#include "platform/AnsiCodePage.h"

using devapi::Exchange;
using devapi::ReplyWord;
using devapi::RequestBody;
using devapi::SendOnly;

namespace {

constexpr int kFirstChannel = -1;
// Room for the short fixed replies. The furthest word taken from such a buffer is the one at byte
// 48 in DevQuery369, which ends at byte 52; a command that reads past byte 100 needs a larger
// buffer.
constexpr int kSmallReply = 100;

// A command with one word of request whose reply's first word is the answer.
int QueryWord(quevo_instance_t* instance, intptr_t session, int channel, uint32_t id,
              int32_t requestWord, int32_t* word, int timeout) {
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(requestWord));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, channel, id, body.Data(), body.Size(), reply,
                                sizeof reply, &replySize, timeout);
    // What ReplyWord returns is not passed on, so a reply too short for the word still gives 0 and
    // `*word` keeps what it held. A caller that must notice this sets `*word` to a known value
    // first.
    if (result == 0) {
        ReplyWord(reply, replySize, 0, word);
    }
    return result;
}

// The reply's first bytes, up to `count` words' worth, into those words from their low byte
// up: a word the reply cuts short keeps its uncopied high bytes.
template <typename Word>
void CopyReplyWords(const uint8_t* reply, int replySize, Word* words, int count) {
    // Both limits matter: the reply may be shorter than the destination or longer. With 10 reply
    // bytes and a count of 6, words 0 and 1 are filled whole, word 2 gets its two low bytes, and
    // words 3 to 5 stay as they were.
    const int bytes = std::min(replySize, 4 * count);
    for (int i = 0; i < bytes; ++i) {
        // Byte 5 of the reply, for example, lands in word 1 at shift 8, that is in bits 8 to 15.
        const int shift = 8 * (i % 4);
        // The old word is read before the new byte is merged in, so the caller's words must hold
        // defined values. The work is done unsigned because a byte of 0x80 or more shifted by 24
        // does not fit a signed 32-bit value.
        const uint32_t word = static_cast<uint32_t>(words[i / 4]);
        words[i / 4] =
            static_cast<Word>((word & ~(0xFFu << shift)) | (uint32_t{reply[i]} << shift));
    }
}

// 269 and 270: a status word, then a block copied only when the status is 0. Any failure,
// session 0 included, leaves status -1.
int QueryStatusBlock(quevo_instance_t* instance, intptr_t session, int channel, uint32_t id,
                     int32_t* status, uint8_t* block, int blockSize, int timeout) {
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(channel));
    // Sized for the larger of the two blocks, so `blockSize` must not exceed 44.
    uint8_t reply[4 + 44] = {};
    // The capacity handed to Exchange follows the block actually asked for: 48 bytes for 269 and
    // 40 for 270.
    const int capacity = 4 + blockSize;
    int replySize = 0;
    const int result = Exchange(instance, session, channel, id, body.Data(), body.Size(), reply,
                                capacity, &replySize, timeout);
    // The order of the tests counts: the status word is looked for only after a successful
    // exchange. Every failure is reduced to -1 here, so the library's own result code does not
    // reach the caller.
    if (result != 0 || !ReplyWord(reply, replySize, 0, status)) {
        *status = -1;
        return -1;
    }
    // A non-zero status is still a successful call: the function returns 0 and leaves the block
    // untouched, so callers have to look at both the result and the status.
    if (*status == 0) {
        // The subtraction cannot go negative, because ReplyWord has already found the four status
        // bytes. A 30-byte reply copies 26 bytes and leaves the rest of the block unchanged.
        std::memcpy(block, reply + 4, static_cast<size_t>(std::min(replySize - 4, blockSize)));
    }
    return 0;
}

} // namespace

void BuildLoginRequest(uint8_t (&request)[kLoginRequestBytes], const std::string& loginId,
                       const std::string& password) {
    static constexpr size_t kTextBytes = 15;
    static constexpr char kClientVersion[] = "0.0.0";
    std::memset(request, 0, sizeof request);
    const auto put = [](uint8_t* field, const std::string& text) {
        std::string ansi;
        platform::ToAnsi(text, ansi);
        std::memcpy(field, ansi.data(), std::min(ansi.size(), kTextBytes));
    };
    put(request, loginId);
    put(request + 16, password);
    quevo_put_u32(request + 32, 1);
    quevo_put_u32(request + 36, 0);
    std::memcpy(request + 40, kClientVersion, sizeof kClientVersion);
}

// Reads exactly kLoginRequestBytes from `request`, which must therefore be at least that long. The
// caller may treat the login as accepted only when the result and the status are both 0.
int DevLogin(quevo_instance_t* instance, intptr_t session, const uint8_t* request, uint32_t* status,
             uint8_t* deviceInfo, int timeout) {
    // This return comes before `*status` is written, so with session 0 the status keeps its
    // earlier value.
    if (session == 0) {
        return -1;
    }
    // The zero fill is needed, since the status is read from this buffer even when the exchange
    // failed. Without it a call with no answer would report leftover stack bytes instead of 0.
    uint8_t reply[4 + kDeviceInfoBytes] = {};
    int replySize = 0;
    int result = Exchange(instance, session, kFirstChannel, DEV_CMD_LOGIN, request,
                          kLoginRequestBytes, reply, sizeof reply, &replySize, timeout);
    *status = quevo_get_u32(reply);
    // A device that answers without a status has not accepted anyone.
    if (result == 0 && replySize < 4) {
        result = -1;
    }
    // The status alone is not enough, because it is also 0 when nothing arrived. Past the length
    // check above, a result of 0 also means that replySize is at least 4.
    if (result == 0 && *status == 0) {
        // The length rests on replySize staying within the capacity given to Exchange: at most 84
        // bytes, less the 4 of the status, which is the 80 bytes `deviceInfo` must have room for.
        // A shorter reply fills only its front part.
        std::memcpy(deviceInfo, reply + 4, static_cast<size_t>(replySize - 4));
    }
    return result;
}

int DevGetSensorState(quevo_instance_t* instance, intptr_t session, int channel, int32_t index,
                      int32_t* state, int timeout) {
    // The index travels in the request body, while the channel only selects where the command is
    // sent.
    return QueryWord(instance, session, channel, DEV_CMD_SENSOR_STATE, index, state, timeout);
}

int DevGetOutputState(quevo_instance_t* instance, intptr_t session, int32_t index, int32_t* state,
                      int timeout) {
    return QueryWord(instance, session, kFirstChannel, DEV_CMD_OUTPUT_STATE, index, state, timeout);
}

int DevGetChannelInfo(quevo_instance_t* instance, intptr_t session, int32_t* word, int timeout) {
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, kFirstChannel, DEV_CMD_CHANNEL_INFO, nullptr, 0,
                                reply, sizeof reply, &replySize, timeout);
    if (result != 0) {
        *word = -1;
        return result;
    }
    // The -1 marks failed exchanges only. After a successful one whose reply is shorter than four
    // bytes, `*word` keeps the caller's value and the result is still 0.
    ReplyWord(reply, replySize, 0, word);
    return 0;
}

int DevGetChannelState(quevo_instance_t* instance, intptr_t session, int32_t channelNumber,
                       int32_t state[6], int timeout) {
    // Checked ahead of the fill, so session 0 leaves the caller's six words as they were, while
    // any later failure leaves them zeroed.
    if (session == 0) {
        return -1;
    }
    // Clearing first makes words the reply does not reach read as 0, and gives CopyReplyWords
    // defined values to merge into.
    std::fill(state, state + 6, 0);
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(channelNumber));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, kFirstChannel, DEV_CMD_CHANNEL_STATE,
                                body.Data(), body.Size(), reply, sizeof reply, &replySize, timeout);
    if (result == 0) {
        CopyReplyWords(reply, replySize, state, 6);
    }
    return result;
}

// Unlike DevGetChannelState this does not clear the destination. The caller should set both
// counters beforehand, since CopyReplyWords merges into their present values and a 6-byte reply
// replaces only the low half of the second.
int DevGetSerialCounters(quevo_instance_t* instance, intptr_t session, int32_t port,
                         uint32_t counters[2], int timeout) {
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(port));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, kFirstChannel, DEV_CMD_SERIAL_COUNTERS,
                                body.Data(), body.Size(), reply, sizeof reply, &replySize, timeout);
    if (result == 0) {
        CopyReplyWords(reply, replySize, counters, 2);
    }
    return result;
}

int DevCommand258(quevo_instance_t* instance, intptr_t session, int channel, int timeout) {
    // Left without initial values because its content is not looked at; it only gives Exchange
    // somewhere to put the reply.
    uint8_t reply[kSmallReply];
    int replySize = 0;
    return Exchange(instance, session, channel, DEV_CMD_258, nullptr, 0, reply, sizeof reply,
                    &replySize, timeout);
}

int DevQuery269(quevo_instance_t* instance, intptr_t session, int channel, int32_t* status,
                uint8_t block[44], int timeout) {
    return QueryStatusBlock(instance, session, channel, DEV_CMD_269, status, block, 44, timeout);
}

int DevQuery270(quevo_instance_t* instance, intptr_t session, int channel, int32_t* status,
                uint8_t block[36], int timeout) {
    return QueryStatusBlock(instance, session, channel, DEV_CMD_270, status, block, 36, timeout);
}

int DevGetValue272(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout) {
    // The channel is used twice, as the protocol channel and as the request word. A channel of -1
    // therefore goes into the body as 0xFFFFFFFF.
    return QueryWord(instance, session, channel, DEV_CMD_272, channel, word, timeout);
}

int DevGetValue273(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout) {
    return QueryWord(instance, session, channel, DEV_CMD_273, channel, word, timeout);
}

int DevGetValue266(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout) {
    return QueryWord(instance, session, channel, DEV_CMD_266, channel, word, timeout);
}

int DevSetValue281(quevo_instance_t* instance, intptr_t session, int channel, int32_t first,
                   int32_t second, int32_t* word, int timeout) {
    // The body holds just the two given words. The channel is not repeated in it, in contrast to
    // DevSetValue268.
    RequestBody<8> body;
    body.Word(static_cast<uint32_t>(first));
    body.Word(static_cast<uint32_t>(second));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, channel, DEV_CMD_281, body.Data(), body.Size(),
                                reply, sizeof reply, &replySize, timeout);
    if (result == 0) {
        ReplyWord(reply, replySize, 0, word);
    }
    return result;
}

int DevSetValue268(quevo_instance_t* instance, intptr_t session, int channel, int32_t value,
                   int32_t* word, int timeout) {
    RequestBody<8> body;
    body.Word(static_cast<uint32_t>(channel));
    body.Word(static_cast<uint32_t>(value));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, channel, DEV_CMD_268, body.Data(), body.Size(),
                                reply, sizeof reply, &replySize, timeout);
    if (result == 0) {
        ReplyWord(reply, replySize, 0, word);
    }
    return result;
}

int DevCommand279(quevo_instance_t* instance, intptr_t session, int channel, int32_t first,
                  int32_t second, int timeout) {
    // Three words of four bytes. The size given to RequestBody has to grow with each word added to
    // the layout, and the order of the Word calls is the order in the request.
    RequestBody<12> body;
    body.Word(static_cast<uint32_t>(channel));
    body.Word(static_cast<uint32_t>(first));
    body.Word(static_cast<uint32_t>(second));
    // No reply is read, so a result of 0 does not show that the device carried the command out.
    return SendOnly(instance, session, channel, DEV_CMD_279, body.Data(), body.Size(), timeout);
}

int DevCommand278(quevo_instance_t* instance, intptr_t session, int channel, const int32_t words[7],
                  int timeout) {
    // One channel word and seven given words make 32 bytes.
    RequestBody<32> body;
    body.Word(static_cast<uint32_t>(channel));
    for (int i = 0; i < 7; ++i) {
        body.Word(static_cast<uint32_t>(words[i]));
    }
    return SendOnly(instance, session, channel, DEV_CMD_278, body.Data(), body.Size(), timeout);
}

int DevCommand368(quevo_instance_t* instance, intptr_t session, int channel, const int32_t words[5],
                  int timeout) {
    // One channel word and five given words make 24 bytes.
    RequestBody<24> body;
    body.Word(static_cast<uint32_t>(channel));
    for (int i = 0; i < 5; ++i) {
        body.Word(static_cast<uint32_t>(words[i]));
    }
    return SendOnly(instance, session, channel, DEV_CMD_368, body.Data(), body.Size(), timeout);
}

int DevRequestKeyFrame(quevo_instance_t* instance, intptr_t session, int channel, int timeout) {
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(channel));
    return SendOnly(instance, session, channel, DEV_CMD_KEY_FRAME, body.Data(), body.Size(),
                    timeout);
}

int DevCommand293(quevo_instance_t* instance, intptr_t session, const int32_t words[4],
                  int timeout) {
    // Four words and no channel word, hence 16 bytes.
    RequestBody<16> body;
    for (int i = 0; i < 4; ++i) {
        body.Word(static_cast<uint32_t>(words[i]));
    }
    return SendOnly(instance, session, kFirstChannel, DEV_CMD_293, body.Data(), body.Size(),
                    timeout);
}

int DevCommand283(quevo_instance_t* instance, intptr_t session, int32_t word, int32_t length,
                  const uint8_t* data, int timeout) {
    constexpr int32_t kMaxData = 104;
    // The length is checked before the body is built, because a negative one would turn into a
    // huge size_t in the cast below and one above 104 would not fit the 112-byte body. A null
    // `data` is accepted only together with length 0.
    if (session == 0 || length < 0 || length > kMaxData || (length > 0 && data == nullptr)) {
        return -1;
    }
    RequestBody<8 + kMaxData> body;
    body.Word(static_cast<uint32_t>(word));
    body.Word(static_cast<uint32_t>(length));
    body.Bytes(data, static_cast<size_t>(length));
    return SendOnly(instance, session, kFirstChannel, DEV_CMD_283, body.Data(), body.Size(),
                    timeout);
}

int DevQuery282(quevo_instance_t* instance, intptr_t session, int32_t word, int32_t length,
                uint8_t* buffer, int timeout) {
    constexpr int32_t kCapacity = 500;
    // `length` limits only the copy to the caller and is not sent to the device, so the exchange
    // always offers the full 500 bytes.
    if (session == 0 || length < 0 || length > kCapacity || (length > 0 && buffer == nullptr)) {
        return -1;
    }
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(word));
    uint8_t reply[kCapacity];
    int replySize = 0;
    const int result = Exchange(instance, session, kFirstChannel, DEV_CMD_282, body.Data(),
                                body.Size(), reply, sizeof reply, &replySize, timeout);
    // With a length of 100 and a 40-byte reply, 40 bytes are copied. The caller is not told this
    // number, so it should preset the buffer if it has to recognise a short reply.
    const int32_t copied = std::min(length, replySize);
    // The test for a positive count also keeps memcpy from being called with the null buffer that
    // length 0 permits.
    if (result == 0 && copied > 0) {
        std::memcpy(buffer, reply, static_cast<size_t>(copied));
    }
    return result;
}

int DevReboot(quevo_instance_t* instance, intptr_t session, int timeout) {
    return SendOnly(instance, session, kFirstChannel, DEV_CMD_REBOOT, nullptr, 0, timeout);
}

int DevFactoryReset(quevo_instance_t* instance, intptr_t session, int timeout) {
    return SendOnly(instance, session, kFirstChannel, DEV_CMD_FACTORY_RESET, nullptr, 0, timeout);
}

int DevCommand526(quevo_instance_t* instance, intptr_t session, int channel, int32_t word,
                  const uint8_t* data, int32_t length, int timeout) {
    constexpr int32_t kMaxData = 508;
    // These limits keep word and data within the 512-byte body. Unlike DevCommand283, the length
    // itself is not put into the request.
    if (session == 0 || length < 0 || length > kMaxData || (length > 0 && data == nullptr)) {
        return -1;
    }
    RequestBody<4 + kMaxData> body;
    body.Word(static_cast<uint32_t>(word));
    body.Bytes(data, static_cast<size_t>(length));
    uint8_t reply[500];
    int replySize = 0;
    return Exchange(instance, session, channel, DEV_CMD_526, body.Data(), body.Size(), reply,
                    sizeof reply, &replySize, timeout);
}

int DevQuery369(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word0,
                int32_t* word16, int32_t* word32, int32_t* word48, int timeout) {
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(channel));
    uint8_t reply[kSmallReply] = {};
    int replySize = 0;
    const int result = Exchange(instance, session, channel, DEV_CMD_369, body.Data(), body.Size(),
                                reply, sizeof reply, &replySize, timeout);
    // Each word is looked up independently. A 20-byte reply sets word0 and word16, whose last byte
    // is byte 19, and leaves the other two unchanged while the call still returns 0.
    if (result == 0) {
        ReplyWord(reply, replySize, 0, word0);
        ReplyWord(reply, replySize, 16, word16);
        ReplyWord(reply, replySize, 32, word32);
        ReplyWord(reply, replySize, 48, word48);
    }
    return result;
}

int DevQueryList360(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                    int32_t* count, std::vector<int32_t>* values, int timeout) {
    // Tested here so that no buffer is allocated for a call that cannot be sent.
    if (session == 0) {
        return -1;
    }
    RequestBody<4> body;
    body.Word(static_cast<uint32_t>(channel));
    std::vector<uint8_t> reply(20480);
    int replySize = 0;
    const int result = Exchange(instance, session, channel, DEV_CMD_360, body.Data(), body.Size(),
                                reply.data(), static_cast<int>(reply.size()), &replySize, timeout);
    // Leaving at this point keeps `*word`, `*count` and the old contents of `values` intact.
    if (result != 0) {
        return result;
    }
    ReplyWord(reply.data(), replySize, 0, word);
    // Starts at 0 so that a reply too short to carry a count yields an empty list.
    int32_t announced = 0;
    ReplyWord(reply.data(), replySize, 4, &announced);
    // The device's count and lengths are walked only as far as the reply's own bytes go.
    values->clear();
    // Entries begin after the word and the count, four bytes each.
    size_t offset = 8;
    const size_t end = static_cast<size_t>(replySize);
    // The comparison is signed and 64 bits wide, so a negative count from the device gives no
    // entries. The second condition makes sure the entry's value and length lie inside the reply
    // before they are read.
    while (static_cast<int64_t>(values->size()) < announced && end >= offset + 8) {
        const uint32_t length = quevo_get_u32(reply.data() + offset + 4);
        // Comparing with the bytes that remain avoids adding an untested length to the offset,
        // which could wrap. In a 30-byte reply announcing 3 entries, a first entry of length 4
        // fits in the 14 bytes left and moves the offset to 20; a second of length 4 has only 2
        // left, so the walk ends with one value.
        if (length > end - offset - 8) {
            break;
        }
        values->push_back(static_cast<int32_t>(quevo_get_u32(reply.data() + offset)));
        // Skips the entry's 8-byte head and its data, which is not handed to the caller. The
        // offset moves on by at least 8 even for length 0, so the loop ends.
        offset += 8 + length;
    }
    *count = static_cast<int32_t>(values->size());
    return 0;
}

int DevCommand355(quevo_instance_t* instance, intptr_t session, int channel, int32_t word,
                  int timeout) {
    RequestBody<8> body;
    body.Word(static_cast<uint32_t>(channel));
    body.Word(static_cast<uint32_t>(word));
    return SendOnly(instance, session, channel, DEV_CMD_355, body.Data(), body.Size(), timeout);
}

int DevCommand296(quevo_instance_t* instance, intptr_t session, int channel,
                  const uint8_t block[44], int timeout) {
    // The channel word and the block fill this exactly. The block is read in full, so the caller
    // must supply all 44 bytes.
    RequestBody<48> body;
    body.Word(static_cast<uint32_t>(channel));
    body.Bytes(block, 44);
    return SendOnly(instance, session, channel, DEV_CMD_296, body.Data(), body.Size(), timeout);
}
