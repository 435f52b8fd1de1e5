// The poll worker's operations for a Connected server: the status poll once a second and the
// requests that dialogs leave in the record (log, reboot, factory reset, tests, disk).
#include "connection/ConnectionManager.h"

#include "connection/DeviceCommands.h"
#include "connection/ManagerJobs.h"
#include "platform/Clock.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Larger than the 24 bytes the disk information reply must have, so a longer reply can be received
// and then refused by its size.
constexpr int kDiskReplyCapacity = 255;
constexpr int kDiskInfoReplySize = 24;
constexpr int kRequestReplyCapacity = 1024;

// What a queued test request sends and what of its reply it keeps.
enum class RequestBody { Fixed, PingTargets, PingStart, SerialPort, NetTest, Bitrate };
// Ignored still offers the full reply buffer and drops what arrives; NotAwaited passes a reply
// size of 0. The other two demand a minimum length, and their values are copied into the record.
enum class RequestReply { Ignored, NotAwaited, PingTargets, NetTestDevice };

// One row of the table below: the command to send, how its body is made, what to keep of the
// reply, and which code to post on success (event) or failure (error).
struct RequestStep {
    uint32_t command;
    RequestBody body;
    std::vector<uint32_t> words; // fixed leading words of the body
    RequestReply reply;
    ServerEventCode event;
    ServerErrorCode error;
};

// Indexed by RequestCode - 1.
const RequestStep kRequestSteps[] = {
    {323,
     RequestBody::Fixed,
     {},
     RequestReply::PingTargets,
     WP_CA_TESTPING_GETPARAM,
     ERR_TESTPING_GETPARAM},
    {324,
     RequestBody::PingTargets,
     {},
     RequestReply::NotAwaited,
     WP_CA_TESTPING_SETPARAM,
     ERR_TESTPING_SETPARAM},
    {325,
     RequestBody::PingStart,
     {1},
     RequestReply::Ignored,
     WP_CA_TESTPING_START,
     ERR_TESTPING_RUN},
    {325, RequestBody::Fixed, {0}, RequestReply::Ignored, WP_CA_TESTPING_STOP, ERR_TESTPING_RUN},
    {291, RequestBody::Fixed, {}, RequestReply::Ignored, WP_CA_TESTHW_START, ERR_TESTHW},
    {326,
     RequestBody::Fixed,
     {0, 1},
     RequestReply::Ignored,
     WP_CA_TESTVIDEOOUT_START,
     ERR_TESTVIDEOOUT},
    {326,
     RequestBody::Fixed,
     {0, 0},
     RequestReply::Ignored,
     WP_CA_TESTVIDEOOUT_STOP,
     ERR_TESTVIDEOOUT},
    {327,
     RequestBody::Fixed,
     {0, 1},
     RequestReply::Ignored,
     WP_CA_TESTAUDIOOUT_START,
     ERR_TESTAUDIOOUT},
    {327,
     RequestBody::Fixed,
     {0, 0},
     RequestReply::Ignored,
     WP_CA_TESTAUDIOOUT_STOP,
     ERR_TESTAUDIOOUT},
    {334,
     RequestBody::SerialPort,
     {1},
     RequestReply::Ignored,
     WP_CA_TESTSERIAL_START,
     ERR_TESTSERIAL},
    {334,
     RequestBody::SerialPort,
     {0},
     RequestReply::Ignored,
     WP_CA_TESTSERIAL_STOP,
     ERR_TESTSERIAL},
    {329,
     RequestBody::NetTest,
     {},
     RequestReply::NetTestDevice,
     WP_CA_TESTNETWORKTX_START,
     ERR_TESTNETWORKTX_START},
    {330,
     RequestBody::Fixed,
     {},
     RequestReply::Ignored,
     WP_CA_TESTNETWORKTX_STOP,
     ERR_TESTNETWORKTX_STOP},
    {331,
     RequestBody::NetTest,
     {},
     RequestReply::NetTestDevice,
     WP_CA_TESTNETWORKRX_START,
     ERR_TESTNETWORKRX_START},
    {332,
     RequestBody::Fixed,
     {},
     RequestReply::Ignored,
     WP_CA_TESTNETWORKRX_STOP,
     ERR_TESTNETWORKRX_STOP},
    {333,
     RequestBody::Bitrate,
     {},
     RequestReply::Ignored,
     WP_CA_TESTNETWORKRX_SETBAND,
     ERR_TESTNETWORKRX_SETBAND},
};
// Follows the table's length, which is 16 and equals REQ_TESTNETWORKRX_SETBAND, the last
// RequestCode. A new code needs its row at the same position, or RunQueuedRequest sends another
// step's command.
constexpr int32_t kRequestCount = sizeof kRequestSteps / sizeof kRequestSteps[0];

// The little-endian body of a queued request, from the record's test fields.
std::vector<uint8_t> BuildRequestBody(const RequestStep& step, const ServerRecord& record) {
    // A copy, because the rows are shared constants and the cases below append to the words or
    // replace them.
    std::vector<uint32_t> words = step.words;
    switch (step.body) {
    case RequestBody::Fixed:
        break;
    case RequestBody::PingTargets: {
        // The four targets are read under the lock that ApplyRequestReply holds when it writes
        // them, so a body never mixes old and new addresses.
        std::lock_guard<std::mutex> guard(record.lock);
        words.assign(record.pingTargets.begin(), record.pingTargets.end());
        break;
    }
    // The row's leading 1 is followed by the interval, giving 8 bytes; the stop step uses the same
    // command 325 with a single 0 word and no interval.
    case RequestBody::PingStart:
        words.push_back(static_cast<uint32_t>(record.pingInterval.load()));
        break;
    case RequestBody::SerialPort:
        words.push_back(static_cast<uint32_t>(record.serialTestPort.load()));
        break;
    case RequestBody::NetTest:
        // Replaces the row's words, which are empty for both network test steps: protocol,
        // bitrate, PC address and PC port, 16 bytes in this order.
        words = {static_cast<uint32_t>(record.netTestProtocol.load()),
                 static_cast<uint32_t>(record.netTestBitrate.load()),
                 record.netTestPcAddress.load(),
                 static_cast<uint32_t>(record.netTestPcPort.load())};
        break;
    case RequestBody::Bitrate:
        words.push_back(static_cast<uint32_t>(record.netTestBitrate.load()));
        break;
    }
    // Four bytes a word. With no words the body stays empty, and RunQueuedRequest then passes a
    // null pointer and size 0.
    std::vector<uint8_t> body(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        quevo_put_u32(body.data() + 4 * i, words[i]);
    }
    return body;
}

// Keeps what a successful reply carries; bytes a short reply lacks read as zero.
void ApplyRequestReply(const RequestStep& step, const uint8_t* reply, ServerRecord& record) {
    switch (step.reply) {
    case RequestReply::PingTargets: {
        std::lock_guard<std::mutex> guard(record.lock);
        for (int i = 0; i < 4; ++i) {
            record.pingTargets[i] = quevo_get_u32(reply + 4 * i);
        }
        break;
    }
    case RequestReply::NetTestDevice:
        record.netTestDeviceAddress = quevo_get_u32(reply + 4);
        record.netTestDevicePort = static_cast<int32_t>(quevo_get_u32(reply + 8));
        break;
    case RequestReply::Ignored:
    case RequestReply::NotAwaited:
        break;
    }
}

} // namespace

ServerErrorCode RequestErrorOf(int32_t code) {
    return code >= 1 && code <= kRequestCount ? kRequestSteps[code - 1].error
                                              : static_cast<ServerErrorCode>(0);
}

int CConnectionManager::PollStatus(const ServerRecordPtr& record) {
    const uint32_t now = platform::TickCount();
    if (now - record->lastPollTick < timing_.pollIntervalMs) {
        return 0;
    }
    record->lastPollTick = now;
    const intptr_t session = record->session;
    if (session == 0) {
        return -1;
    }

    int32_t channelCount = 0;
    size_t tableSize = 0;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        channelCount = DeviceInfoChannelCount(record->deviceInfo);
        tableSize = record->channels.size();
    }
    if (tableSize > 0) {
        const size_t used =
            std::min<size_t>(tableSize, static_cast<size_t>(ChannelEntriesUsed(channelCount)));
        for (size_t i = 0; i < used; ++i) {
            // Above 1024 channels the two entries are the device's streams 0 and 1024.
            const int channel =
                channelCount > 1024 ? static_cast<int>(i) * 1024 : static_cast<int>(i);
            int32_t state[6] = {};
            if (DevGetChannelState(instance_, session, channel, state, 1) != 0) {
                // The rest wait for the next poll: a late reply carries no channel, so the
                // next channel's request would take it for its own.
                PostError(ERR_CHANNELSTATE, record);
                break;
            }
            std::lock_guard<std::mutex> guard(record->lock);
            if (i >= record->channels.size()) {
                break; // a new login replaced the table meanwhile
            }
            ChannelInfo& entry = record->channels[i];
            entry.decoderFramerate = state[0];
            entry.decoderBitrate = state[1];
            entry.encoderFramerate = state[2];
            entry.encoderBitrate = state[3];
            entry.audioDecoderBitrate = state[4];
            entry.audioEncoderBitrate = state[5];
            if (i < 2) {
                record->streamBitrate[i] = entry.encoderBitrate;
                record->streamFramerate[i] = entry.encoderFramerate;
            }
        }
    }

    for (int port = 0; port < 2; ++port) {
        // A reply too short for both counters changes only those it holds.
        uint32_t counters[2] = {};
        {
            std::lock_guard<std::mutex> guard(record->lock);
            counters[0] = record->serialCounters[2 * port];
            counters[1] = record->serialCounters[2 * port + 1];
        }
        if (DevGetSerialCounters(instance_, session, port, counters, 1) != 0) {
            PostError(ERR_SERIALCOUNTER, record); // the other port waits, as channels do
            break;
        }
        std::lock_guard<std::mutex> guard(record->lock);
        record->serialCounters[2 * port] = counters[0];
        record->serialCounters[2 * port + 1] = counters[1];
    }
    record->lastPollTick = PollIntervalFrom(now, timing_.pollIntervalMs);
    Post(WP_CA_STATUS, record);
    return 1;
}

// Returns 1 when no log was asked for or the log was stored, and 0 when the command failed.
int CConnectionManager::RunLogFetch(const ServerRecordPtr& record) {
    if (record->logFetchRequest != 1) {
        return 1;
    }
    std::array<uint8_t, 4096> reply{};
    int replySize = static_cast<int>(reply.size());
    const int result = quevo_send_command(instance_, record->session, -1, manager_cmd::kGetLog,
                                          nullptr, 0, reply.data(), &replySize,
                                          static_cast<int>(timing_.commandTimeoutSeconds));
    // Cleared on success and failure alike, so a failed fetch is not repeated until the log is
    // requested again.
    record->logFetchRequest = 0;
    if (result != 0) {
        // Drops whatever part of a reply came before the failure; the record then holds an
        // all-zero log, not the previous one or a fragment.
        reply.fill(0);
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->logBuffer = reply;
    }
    if (result != 0) {
        PostError(ERR_GETLOG, record);
        return 0;
    }
    Post(WP_CA_LOG, record);
    return 1;
}

// The request flag is cleared only once the command succeeds. After a failure it stays set, unlike
// the flag of a log fetch.
int CConnectionManager::RunReboot(const ServerRecordPtr& record) {
    // Sent without a reply buffer: the device restarts, and its session is then lost.
    if (quevo_send_command(instance_, record->session, -1, manager_cmd::kReboot, nullptr, 0,
                           nullptr, nullptr,
                           static_cast<int>(timing_.commandTimeoutSeconds)) != 0) {
        PostError(ERR_REBOOT, record);
        return 0;
    }
    record->rebootRequest = 0;
    Post(WP_CA_REBOOT, record);
    return 1;
}

// Keeps its flag on failure just as RunReboot does, but passes 0 as the last argument in place of
// the configured command timeout.
int CConnectionManager::RunFactoryReset(const ServerRecordPtr& record) {
    if (quevo_send_command(instance_, record->session, -1, manager_cmd::kFactoryReset, nullptr, 0,
                           nullptr, nullptr, 0) != 0) {
        PostError(ERR_FACTORYRESET, record);
        return 0;
    }
    record->factoryResetRequest = 0;
    Post(WP_CA_FACTORYRESET, record);
    return 1;
}

int CConnectionManager::RunQueuedRequest(const ServerRecordPtr& record) {
    if (platform::TicksSince(record->lastPollTick) < timing_.pollIntervalMs) {
        return 0;
    }
    const int32_t code = record->requestCode;
    if (code < 1 || code > kRequestCount) {
        return 1;
    }
    const RequestStep& step = kRequestSteps[code - 1];
    const std::vector<uint8_t> body = BuildRequestBody(step, *record);
    std::vector<uint8_t> reply(kRequestReplyCapacity, 0);
    int replySize = step.reply == RequestReply::NotAwaited ? 0 : kRequestReplyCapacity;
    const int result = quevo_send_command(instance_, record->session, -1, step.command,
                                          body.empty() ? nullptr : body.data(),
                                          static_cast<int>(body.size()), reply.data(), &replySize,
                                          static_cast<int>(timing_.commandTimeoutSeconds));
    if (result != 0) {
        PostError(step.error, record); // the code stays: the step is tried again next turn
        return 0;
    }
    // A short reply gives what it holds; the values it lacks are zero.
    const size_t received = static_cast<size_t>(std::clamp(replySize, 0, kRequestReplyCapacity));
    std::fill(reply.begin() + static_cast<std::ptrdiff_t>(received), reply.end(), 0);
    ApplyRequestReply(step, reply.data(), *record);
    // A dialog may have queued the next step meanwhile; clear only the one carried out.
    int32_t expected = code;
    record->requestCode.compare_exchange_strong(expected, 0);
    Post(step.event, record);
    return 1;
}

// Both failures post ERR_DISKINFO and return 0, but a failed command leaves the request flag set,
// while a reply of the wrong size clears it.
int CConnectionManager::ReadDiskInfo(const ServerRecordPtr& record) {
    const intptr_t session = record->session;
    if (session == 0) {
        return -1;
    }
    std::array<uint8_t, kDiskReplyCapacity> reply{};
    int replySize = kDiskReplyCapacity;
    if (quevo_send_command(instance_, session, -1, manager_cmd::kDiskInfo, nullptr, 0, reply.data(),
                           &replySize, 1) != 0) {
        PostError(ERR_DISKINFO, record);
        return 0;
    }
    record->diskInfoRequest = 0;
    if (replySize != kDiskInfoReplySize) {
        PostError(ERR_DISKINFO, record);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        // Six words fill the 24 bytes just checked. The cast restores negative values: 0xFFFFFFFF
        // in the first word becomes -1, DISK_ERROR.
        for (int i = 0; i < 6; ++i) {
            record->diskInfo[i] = static_cast<int32_t>(quevo_get_u32(reply.data() + 4 * i));
        }
    }
    Post(WP_CA_DISKINFO, record);
    return 1;
}

// The flag is cleared even before the session check, so neither a missing session nor a failed
// command can start a second format from one request.
int CConnectionManager::FormatDisk(const ServerRecordPtr& record) {
    record->diskFormatRequest = 0; // one format per request, whatever happens
    const intptr_t session = record->session;
    if (session == 0) {
        return -1;
    }
    std::array<uint8_t, kDiskReplyCapacity> reply{};
    int replySize = kDiskReplyCapacity;
    if (quevo_send_command(instance_, session, -1, manager_cmd::kDiskFormat, nullptr, 0,
                           reply.data(), &replySize,
                           static_cast<int>(timing_.commandTimeoutSeconds)) != 0) {
        PostError(ERR_DISKFORMAT, record);
        return 0;
    }
    // A reply of fewer than 4 bytes counts as result 0. The event is posted whatever the result
    // word says; its reader has to look at diskFormatResult.
    record->diskFormatResult =
        replySize >= 4 ? static_cast<int32_t>(quevo_get_u32(reply.data())) : 0;
    Post(WP_CA_DISKFORMAT, record);
    return 1;
}
