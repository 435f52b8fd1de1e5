// The protocol library's callbacks: a lost session, and the notifications a device sends on
// its own (sensors, outputs, camera, motion, recording, test results, end of an upgrade).
#include "connection/ConnectionManager.h"

#include "connection/ManagerJobs.h"
#include "platform/DebugTrace.h"

#include <cstring>

namespace {

// Notification ids (the command id of the device's message).
constexpr uint32_t kNotifyOutput = 518;
constexpr uint32_t kNotifySensor = 519;
constexpr uint32_t kNotifyCamera = 521;
constexpr uint32_t kNotifyMotion = 522;
constexpr uint32_t kNotifyUpgradeEnd = 525;
constexpr uint32_t kNotifyRecord = 528;
constexpr uint32_t kNotifyConnections = 576;
constexpr uint32_t kNotifyPingResult = 577;
constexpr uint32_t kNotifyHwResult = 578;
constexpr uint32_t kNotifyNetResult = 579;
constexpr uint32_t kNotifySerialResult = 580;

int32_t Word(const uint8_t* body, int index) {
    return static_cast<int32_t>(quevo_get_u32(body + 4 * index));
}

// The channel entry a status notification is for; null when the record has no such entry.
ChannelInfo* SelectEntry(ServerRecord& record, int64_t number) {
    if (number < 0 || static_cast<uint64_t>(number) >= record.channels.size()) {
        return nullptr;
    }
    return &record.channels[static_cast<size_t>(number)];
}

} // namespace

int CConnectionManager::OnQuevoEvent(void* userData, intptr_t peer, int /*chnl*/, int event,
                                     char* /*data*/, int /*size*/, int /*reserved1*/,
                                     int /*reserved2*/) {
    if (event == LN_CLIENT_LOST) {
        static_cast<CConnectionManager*>(userData)->HandleSessionLost(peer);
    }
    return 0;
}

int CConnectionManager::OnDeviceNotify(void* userData, intptr_t peer, int chnl, uint32_t id,
                                       char* body, int bodySize, char* /*reply*/, int* replySize) {
    if (bodySize >= 0 && (body != nullptr || bodySize == 0)) {
        static_cast<CConnectionManager*>(userData)->HandleNotification(
            peer, chnl, id, reinterpret_cast<const uint8_t*>(body), bodySize);
    }
    if (replySize != nullptr) {
        *replySize = 0; // the device gets no answer
    }
    return 0;
}

void CConnectionManager::HandleSessionLost(intptr_t peer) {
    ServerRecordPtr record = servers_->FindBySession(peer);
    if (!record) {
        return; // closed by us (the session is 0 or a new one by now), or a removed record
    }
    {
        // The library has already let the peer go: nothing to disconnect.
        std::lock_guard<std::mutex> guard(sessionMutex_);
        if (record->session != peer) {
            return;
        }
        record->session = 0;
        record->state = StateDisconnected;
        record->diskFormatRequest = 0; // a format asked of the lost session is not carried over
    }
    if (!stopFlag_) {
        Post(WP_CA_DISCONNECTED, record);
    }
}

void CConnectionManager::HandleNotification(intptr_t peer, int chnl, uint32_t id,
                                            const uint8_t* body, int bodySize) {
    ServerRecordPtr record = servers_->FindBySession(peer);
    if (!record) {
        return;
    }
    // Status notifications name their entry by the callback's channel (0 or less: the
    // first); the camera notice names it in its first word.
    const int64_t byChannel = chnl <= 0 ? 0 : chnl;
    switch (id) {
    case kNotifyOutput:
    case kNotifySensor: {
        if (bodySize < 8) {
            return;
        }
        const int32_t index = Word(body, 0);
        const int32_t state = Word(body, 1);
        {
            std::lock_guard<std::mutex> guard(record->lock);
            if (id == kNotifyOutput && index >= 0 && index < 3) {
                record->outputState[index] = state;
            } else if (id == kNotifySensor && index >= 0 && index < 2) {
                record->sensorState[index] = state;
            }
        }
        Post(WP_CA_STATUS, record);
        return;
    }
    case kNotifyCamera:
    case kNotifyMotion:
    case kNotifyRecord:
    case kNotifyConnections: {
        if (bodySize < (id == kNotifyConnections ? 1 : 8)) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(record->lock);
            ChannelInfo* entry =
                SelectEntry(*record, id == kNotifyCamera ? Word(body, 0) : byChannel);
            if (entry == nullptr) {
                return;
            }
            switch (id) {
            case kNotifyCamera:
                entry->camera = Word(body, 1);
                break;
            case kNotifyMotion:
                entry->motion = Word(body, 1);
                break;
            case kNotifyRecord:
                entry->record = Word(body, 1);
                break;
            default:
                entry->connections = static_cast<int8_t>(body[0]);
                break;
            }
        }
        Post(WP_CA_STATUS, record);
        return;
    }
    case kNotifyUpgradeEnd: {
        const int32_t previous = record->upgradeState.exchange(UPGRADE_SUCCEEDED);
        platform::DebugTrace("\r\n========read : %d\r\nsize : %d\r\nstate : %d\r\n============",
                             static_cast<int>(record->upgradeBytesSent.load()),
                             static_cast<int>(record->upgradeFileSize.load()),
                             static_cast<int>(previous));
        Post(WP_CA_UPGRADE, record);
        Disconnect(record); // the device restarts with its new firmware
        return;
    }
    case kNotifyPingResult: {
        if (bodySize < 16) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->testResultTime = LocalTimeNow();
            for (int i = 0; i < 4; ++i) {
                record->pingResults[i] = Word(body, i);
            }
        }
        Post(WP_CA_TESTPING_RESULT, record);
        return;
    }
    case kNotifyHwResult: {
        if (bodySize < 4) {
            return;
        }
        // The text is bounded by the bytes that came, whatever length the device claims.
        const uint32_t claimed = quevo_get_u32(body);
        const size_t available = static_cast<size_t>(bodySize) - 4;
        const size_t length = claimed < available ? claimed : available;
        const char* text = reinterpret_cast<const char*>(body + 4);
        std::string result(text, strnlen(text, length));
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->hwTestResult = std::move(result);
        }
        Post(WP_CA_TESTHW_RESULT, record);
        return;
    }
    case kNotifyNetResult: {
        if (bodySize < 8) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->testResultTime = LocalTimeNow();
        }
        record->netTestReceived = Word(body, 0);
        record->netTestLost = Word(body, 1);
        Post(WP_CA_TESTNETWORKTX_RESULT, record);
        return;
    }
    case kNotifySerialResult: {
        if (bodySize < 8) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->serialTestResult[0] = Word(body, 0);
            record->serialTestResult[1] = Word(body, 1);
        }
        Post(WP_CA_TESTSERIAL_RESULT, record);
        return;
    }
    default:
        return;
    }
}
