// Connect and login: opens the session, logs in, reads the device's identity, channels,
// sensors, outputs and settings, and only then marks the record Connected.
#include "connection/ConnectionManager.h"

#include "connection/DeviceCommands.h"
#include "connection/DeviceParams.h"
#include "connection/ManagerJobs.h"
#include "platform/Clock.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAddressBytes = 107;
constexpr int kLoginRequestSize = 56;
constexpr size_t kLoginTextBytes = 15;
constexpr int kIdentityReplyCapacity = 1196;
// The identity values end with the model name at bytes 59 to 74 of the reply.
constexpr int kIdentityReplyMinimum = 75;

// "0.0.0": the client version the login has always announced.
constexpr char kClientVersion[] = "0.0.0";

// The decimal value of a port text; 0 when it holds none.
int PortValue(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

void PutText(uint8_t* field, const std::string& text, size_t maxBytes) {
    const size_t length = platform::Utf8PrefixBytes(text, maxBytes);
    std::memcpy(field, text.data(), length);
}

// One settings read: the parameter reader and the slot it fills.
using SlotReader = int (*)(quevo_instance_t*, intptr_t, int, uint32_t*, int);
struct SlotRead {
    SlotReader read;
    uint32_t ServerSettings::*slot;
};

const SlotRead kDeviceSettingsReads[] = {
    {DevGetInputFormat, &ServerSettings::inputFormat},
    {DevGetPreview, &ServerSettings::preview},
    {DevGetPreviewFormat, &ServerSettings::previewFormat},
    {DevGetPreference1, &ServerSettings::preference1},
    {DevGetFramerate1, &ServerSettings::framerate1},
    {DevGetResolution1, &ServerSettings::resolution1},
    {DevGetQuality1, &ServerSettings::quality1},
    {DevGetBitrate1, &ServerSettings::bitrate1},
    {DevGetIFrameInterval1, &ServerSettings::iframeInterval1},
    {DevGetAudioAlgorithm, &ServerSettings::audioAlgorithm},
    {DevGetAudioMode, &ServerSettings::audioMode},
    {DevGetAudioGain, &ServerSettings::audioGain},
    {DevGetAacBitrate, &ServerSettings::aacBitrate},
    {DevGetBasePort, &ServerSettings::basePortSetting},
    {DevGetHttpPort, &ServerSettings::httpPortSetting},
    {DevGetRtspPort, &ServerSettings::rtspPort},
};

const SlotRead kStreamSettingsReads[] = {
    {DevGetDualEncoding, &ServerSettings::dualEncoding},
    {DevGetDualAlgorithm, &ServerSettings::dualAlgorithm},
    {DevGetPreference2, &ServerSettings::preference2},
    {DevGetFramerate2, &ServerSettings::framerate2},
    {DevGetResolution2, &ServerSettings::resolution2},
    {DevGetQuality2, &ServerSettings::quality2},
    {DevGetBitrate2, &ServerSettings::bitrate2},
    {DevGetIFrameInterval2, &ServerSettings::iframeInterval2},
};

// The settings model name is read with a longer time-out than the other settings.
constexpr int kModelNameTimeoutSeconds = 16;

// The time-out of one settings read: the usual one, capped by the caller's bound when given.
int CappedTimeout(int usual, int bound) {
    return bound > 0 ? std::min(usual, bound) : usual;
}

// Reads each slot in turn into the record, as it comes; false at the first failure.
template <size_t N>
bool ReadSlots(quevo_instance_t* instance, intptr_t session, ServerRecord& record,
               const SlotRead (&reads)[N], int timeout) {
    for (const SlotRead& entry : reads) {
        uint32_t value = 0;
        {
            std::lock_guard<std::mutex> guard(record.lock);
            value = record.settings.*entry.slot; // a short value writes only the low bytes
        }
        if (entry.read(instance, session, -1, &value, timeout) != 0) {
            return false;
        }
        std::lock_guard<std::mutex> guard(record.lock);
        record.settings.*entry.slot = value;
    }
    return true;
}

} // namespace

int CConnectionManager::ConnectAndLogin(const ServerRecordPtr& record) {
    const uint32_t now = platform::TickCount();
    if (now - record->lastConnectTick < timing_.connectSpacingMs) {
        return 0;
    }
    const ServerUserFields user = GetUserFields(*record);
    const std::string address = user.address.substr(0, kAddressBytes);
    record->lastConnectTick = now;

    intptr_t session = 0;
    const int connected = quevo_connect_server(instance_, address.c_str(), PortValue(user.basePort),
                                               &session, &CConnectionManager::OnDeviceNotify, this);
    if (session == 0) {
        // Out of descriptors or threads, every connect fails alike: the log says why, once.
        if ((connected == QUEVO_ERR_SOCKET || connected == QUEVO_ERR_THREAD) &&
            !resourceNoticeGiven_.exchange(true) && sink_ != nullptr) {
            sink_->PostNotice(connected == QUEVO_ERR_SOCKET
                                  ? "Connect failed: no more sockets can be opened"
                                  : "Connect failed: no more threads can be started");
        }
        if (!stopFlag_) { // a connect ended by Stop is no connect error
            PostError(ERR_CONNECT, record);
        }
        return 0;
    }
    {
        // The session belongs to the record only while the record still wants it: a stop, a
        // cleared check box or a removal while connecting gets it closed at once.
        std::lock_guard<std::mutex> guard(sessionMutex_);
        const ServerState state = record->state;
        const bool wanted = !stopFlag_ && !record->removed && record->connectEnabled &&
                            (state == StateTryingConnection || state == StateIdPasswordMismatch);
        if (!wanted) {
            quevo_disconnect(instance_, session);
            return 0;
        }
        record->session = session;
    }

    // Login.
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->deviceInfo.fill(0);
    }
    uint8_t request[kLoginRequestSize] = {};
    PutText(request, user.loginId, kLoginTextBytes);
    PutText(request + 16, user.password, kLoginTextBytes);
    quevo_put_u32(request + 32, 1);
    quevo_put_u32(request + 36, 0);
    std::memcpy(request + 40, kClientVersion, sizeof kClientVersion);
    uint32_t status = 0;
    DeviceInfoBlock info{};
    const int loginTimeout = static_cast<int>(timing_.loginTimeoutSeconds);
    const int loginResult =
        DevLogin(instance_, session, request, &status, info.data(), loginTimeout);
    if (loginResult != 0 || status != 0) {
        PostError(ERR_LOGIN, record);
        Disconnect(record);
        if (loginResult == 0 && (status == 2 || status == 4)) {
            record->state = StateIdPasswordMismatch;
        }
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->deviceInfo = info;
    }

    // The channel table, sized by the device's count within the bound the registry sets.
    const int32_t channelCount = DeviceInfoChannelCount(info);
    const int64_t entries = ChannelTableEntries(channelCount);
    if (entries < 0) {
        PostError(ERR_NOMEMORY, record);
        Disconnect(record);
        return 0;
    }
    // The previous session's table goes right after the login, so a connect that fails from
    // here on leaves no figures of a session that has ended.
    {
        std::vector<ChannelInfo> channels(static_cast<size_t>(entries));
        std::lock_guard<std::mutex> guard(record->lock);
        record->channels.swap(channels); // swapped in whole: readers never see a partial table
    }

    if (ReadIdentity(record, session) != 0) {
        PostError(ERR_DEVICEINFO, record);
        Disconnect(record);
        return 0;
    }
    ReadDiskInfo(record);

    const int64_t used = ChannelEntriesUsed(channelCount);
    const int commandTimeout = static_cast<int>(timing_.commandTimeoutSeconds);
    std::vector<int32_t> connections(static_cast<size_t>(used), -1);
    for (int32_t& count : connections) {
        if (DevGetChannelInfo(instance_, session, &count, commandTimeout) != 0) {
            PostError(ERR_CHANNELINFO, record);
            count = -1;
        }
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        for (size_t i = 0; i < connections.size() && i < record->channels.size(); ++i) {
            record->channels[i].connections = connections[i];
        }
    }

    std::array<int32_t, 2> sensors{};
    for (int i = 0; i < 2; ++i) {
        if (DevGetSensorState(instance_, session, -1, i, &sensors[i], commandTimeout) != 0) {
            PostError(ERR_SENSORSTATE, record);
            Disconnect(record);
            return 0;
        }
    }
    std::array<int32_t, 2> outputs{};
    for (int i = 0; i < 2; ++i) {
        if (DevGetOutputState(instance_, session, i, &outputs[i], commandTimeout) != 0) {
            PostError(ERR_OUTPUTSTATE, record);
            Disconnect(record);
            return 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->sensorState = sensors;
        record->outputState[0] = outputs[0];
        record->outputState[1] = outputs[1];
    }

    if (ReadDeviceSettings(record) == 0 || ReadStreamSettings(record) == 0) {
        return 0;
    }

    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        const ServerState state = record->state;
        if (record->session != session ||
            (state != StateTryingConnection && state != StateIdPasswordMismatch)) {
            return 0; // closed meanwhile (check box cleared, session lost, stop)
        }
        record->state = StateConnected;
    }
    Post(WP_CA_CONNECTED, record);
    return 1;
}

int CConnectionManager::ReadDeviceSettings(const ServerRecordPtr& record, int timeoutSeconds) {
    if (!record) {
        return 0;
    }
    const intptr_t session = record->session;
    const int timeout =
        CappedTimeout(static_cast<int>(timing_.commandTimeoutSeconds), timeoutSeconds);
    if (!ReadSlots(instance_, session, *record, kDeviceSettingsReads, timeout)) {
        Disconnect(record);
        return 0;
    }
    uint8_t time[8] = {};
    if (DevGetCurrentTime(instance_, session, -1, time, timeout) != 0) {
        Disconnect(record);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        std::memcpy(record->deviceTime.data(), time, sizeof time);
    }
    uint32_t timeZone = 0;
    if (DevGetTimeZone(instance_, session, -1, &timeZone, timeout) != 0) {
        Disconnect(record);
        return 0;
    }
    record->timeZone = static_cast<int32_t>(timeZone);
    char model[16] = {};
    if (DevGetModelName(instance_, session, -1, model,
                        CappedTimeout(kModelNameTimeoutSeconds, timeoutSeconds)) != 0) {
        Disconnect(record);
        return 0;
    }
    std::lock_guard<std::mutex> guard(record->lock);
    std::memcpy(record->settingsModelName.data(), model, sizeof model);
    return 1;
}

int CConnectionManager::ReadStreamSettings(const ServerRecordPtr& record, int timeoutSeconds) {
    if (!record) {
        return 0;
    }
    if (!ReadSlots(
            instance_, record->session, *record, kStreamSettingsReads,
            CappedTimeout(static_cast<int>(timing_.commandTimeoutSeconds), timeoutSeconds))) {
        Disconnect(record);
        return 0;
    }
    return 1;
}

// One parameter read of five identity values, taken from their fixed places in the reply.
int CConnectionManager::ReadIdentity(const ServerRecordPtr& record, intptr_t session) {
    static const uint16_t kIds[] = {0x0101, 0x0104, 0x0105, 0x0106, 0x0118};
    uint8_t request[16] = {};
    quevo_put_u32(request, 5);
    for (int i = 0; i < 5; ++i) {
        request[4 + 2 * i] = static_cast<uint8_t>(kIds[i]);
        request[5 + 2 * i] = static_cast<uint8_t>(kIds[i] >> 8);
    }
    std::array<uint8_t, kIdentityReplyCapacity> reply{};
    int replySize = kIdentityReplyCapacity;
    const int result =
        quevo_send_command(instance_, session, -1, manager_cmd::kParamRead, request, sizeof request,
                           reply.data(), &replySize, static_cast<int>(timing_.loginTimeoutSeconds));
    if (result != 0) {
        return result;
    }
    if (replySize < kIdentityReplyMinimum) {
        return -1; // too short to hold the five values: a failed read, not zeros
    }
    std::lock_guard<std::mutex> guard(record->lock);
    SetDeviceInfoSystemModeLowByte(record->deviceInfo, reply[10]);
    std::memcpy(record->systemId.data(), reply.data() + 13, 16);
    std::memcpy(record->firmwareVersion.data(), reply.data() + 31, 16);
    std::memcpy(record->startupTime.data(), reply.data() + 49, 8);
    std::memcpy(record->modelName.data(), reply.data() + 59, 16);
    return 0;
}
