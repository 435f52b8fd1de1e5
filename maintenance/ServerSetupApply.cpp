#include "maintenance/ServerSetupApply.h"

#include <cstring>
#include <string>

#include "connection/DeviceParams.h"

namespace {

// The device's eight time bytes as the two words of the time write.
void TimeWords(const DeviceDateTime& time, uint32_t& low, uint32_t& high) {
    // The first byte is the lowest: 5, 30, 14, 0 gives 0x000E1E05. Each byte is widened to
    // unsigned before its shift, so a top byte of 128 or more cannot reach a sign bit.
    low = static_cast<uint32_t>(time[0]) | static_cast<uint32_t>(time[1]) << 8 |
          static_cast<uint32_t>(time[2]) << 16 | static_cast<uint32_t>(time[3]) << 24;
    high = static_cast<uint32_t>(time[4]) | static_cast<uint32_t>(time[5]) << 8 |
           static_cast<uint32_t>(time[6]) << 16 | static_cast<uint32_t>(time[7]) << 24;
}

// A parameter read on the session after its writes: answered only once the device has read
// every write before it, so it also keeps one server's writes ahead of the next server's.
int ConfirmWrites(quevo_instance_t* instance, intptr_t session) {
    uint32_t port = 0;
    return DevGetHttpPort(instance, session, -1, &port, kSetupWriteTimeout);
}

// The record takes the name read; the write is confirmed only when it is the name written.
bool ReadBackModelName(quevo_instance_t* instance, ServerRecord& record, intptr_t session,
                       const std::string& written) {
    char name[16] = {};
    if (DevGetModelName(instance, session, -1, name, kSetupModelNameTimeout) != 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(record.lock);
        std::copy(std::begin(name), std::end(name), record.modelName.begin());
    }
    return std::string(name, strnlen(name, sizeof name)) == written;
}

// Sends one request's write: 0 when it went out, else the failing result.
int SendWrite(quevo_instance_t* instance, intptr_t session, const SetupRequest& request) {
    const uint8_t byte = static_cast<uint8_t>(request.value);
    const uint16_t half = static_cast<uint16_t>(request.value);
    const int t = kSetupWriteTimeout;
    switch (request.kind) {
    case SetupRequest::SystemMode:
        return DevSetSystemMode(instance, session, byte, t);
    case SetupRequest::Language:
        return DevSetLanguage(instance, session, byte, t);
    case SetupRequest::NtpEnable:
        return DevSetNtpEnable(instance, session, byte, t);
    case SetupRequest::NtpServer:
        return DevSetNtpServer(instance, session, request.text, kSetupNtpServerTimeout);
    case SetupRequest::CurrentTime: {
        uint32_t low = 0;
        uint32_t high = 0;
        TimeWords(request.time, low, high);
        return DevSetCurrentTime(instance, session, low, high, t);
    }
    case SetupRequest::TimeZone:
        return DevSetTimeZone(instance, session, byte, t);
    case SetupRequest::ModelName:
        return DevSetModelName(instance, session, request.text, kSetupModelNameTimeout);
    case SetupRequest::Preview:
        return DevSetPreview(instance, session, byte, t);
    case SetupRequest::PreviewFormat:
        return DevSetPreviewFormat(instance, session, byte, t);
    case SetupRequest::InputFormat:
        return DevSetInputFormat(instance, session, half, request.channel, t);
    case SetupRequest::Resolution:
        return DevSetResolution(instance, session, request.stream, byte, request.channel, t);
    case SetupRequest::Preference:
        return DevSetPreference(instance, session, request.stream, byte, request.channel, t);
    case SetupRequest::Quality:
        return DevSetQuality(instance, session, request.stream, byte, request.channel, t);
    case SetupRequest::Bitrate:
        return DevSetBitrate(instance, session, request.stream, half, request.channel, t);
    case SetupRequest::Framerate:
        return DevSetFramerate(instance, session, request.stream, byte, request.channel, t);
    case SetupRequest::IFrameInterval:
        return DevSetIFrameInterval(instance, session, request.stream, byte, request.channel, t);
    case SetupRequest::DualAlgorithm:
        return DevSetDualAlgorithm(instance, session, byte, request.channel, t);
    case SetupRequest::DualEncoding:
        return DevSetDualEncoding(instance, session, byte, request.channel, t);
    case SetupRequest::Audio:
        return DevSetAudio(instance, session, byte, request.audioMode, request.aacBitrate, t);
    case SetupRequest::HttpPort:
        return DevSetHttpPort(instance, session, half, t);
    case SetupRequest::RtspPort:
        return DevSetRtspPort(instance, session, half, t);
    case SetupRequest::BasePort:
        return DevSetBasePort(instance, session, half, t);
    case SetupRequest::WsDiscovery:
        return DevSetWsDiscovery(instance, session, half, t);
    case SetupRequest::Motion:
        return DevSetMotion(instance, session, byte, t);
    }
    return -1;
}

} // namespace

SetupSendResult SendSetupRequest(quevo_instance_t* instance, ServerRecord& record, intptr_t session,
                                 const SetupRequest& request) {
    if (SendWrite(instance, session, request) != 0) {
        return SetupSendResult::NotSent;
    }
    // The name read back is the model-name write's only answer.
    if (request.kind == SetupRequest::ModelName &&
        !ReadBackModelName(instance, record, session, request.text)) {
        return SetupSendResult::Unconfirmed;
    }
    return SetupSendResult::Sent;
}

ServerSetupApply::~ServerSetupApply() {
    // Cancelling first limits the wait to the server being served, whose remaining requests still
    // go out. The worker uses this object, so it must end before the members do.
    Cancel();
    Join();
}

bool ServerSetupApply::Start(quevo_instance_t* instance, ApplyPlan plan,
                             std::vector<ServerRecordPtr> records, Progress progress, Served served,
                             Done done) {
    if (running_) {
        return false;
    }
    Join(); // a finished worker that has not been joined yet
    cancel_ = false;
    running_ = true;
    worker_ = std::thread(
        [this, instance, plan = std::move(plan), records = std::move(records),
         progress = std::move(progress), served = std::move(served),
         done = std::move(done)] { Run(instance, plan, records, progress, served, done); });
    return true;
}

void ServerSetupApply::Join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ServerSetupApply::Run(quevo_instance_t* instance, const ApplyPlan& plan,
                           const std::vector<ServerRecordPtr>& records, const Progress& progress,
                           const Served& served, const Done& done) {
    std::vector<ServerApplyResult> results;
    for (size_t i = 0; i < records.size(); ++i) {
        ServerRecord& record = *records[i];
        const ServerUserFields fields = GetUserFields(record);
        ServerApplyResult result;
        result.name = fields.serverName;
        result.address = fields.address;
        if (cancel_) {
            result.cancelled = true;
            results.push_back(std::move(result));
            continue;
        }
        if (progress) {
            progress(i);
        }
        const intptr_t session = record.session.load();
        if (instance == nullptr || session == 0 || record.state.load() != StateConnected ||
            record.removed.load()) {
            result.failed = true;
            result.notConnected = true;
            results.push_back(std::move(result));
            continue;
        }
        for (const SetupRequest& request : plan.requests) {
            const SetupSendResult sent = SendSetupRequest(instance, record, session, request);
            if (sent == SetupSendResult::NotSent) {
                result.failed = true;
                break;
            }
            ++result.sent;
            // The device may have taken it: the rest still goes out, the server is not
            // reported changed.
            result.failed = result.failed || sent == SetupSendResult::Unconfirmed;
        }
        if (!result.failed && plan.confirm && result.sent > 0 &&
            ConfirmWrites(instance, session) != 0) {
            result.failed = true;
        }
        if (served) {
            served(i, result);
        }
        results.push_back(std::move(result));
    }
    if (done) {
        done(results);
    }
    running_ = false;
}
