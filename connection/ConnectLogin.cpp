// Connect and login: opens the session, logs in, reads the device's identity, channels,
// sensors, outputs and settings, and only then marks the record Connected.
#include "connection/ConnectionManager.h"

#include "connection/DescriptorReserve.h"
#include "connection/DeviceCommands.h"
#include "connection/DeviceParams.h"
#include "connection/ManagerJobs.h"
#include "platform/Clock.h"
#include "platform/NameResolver.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace {

constexpr size_t kAddressBytes = 107;
constexpr int kIdentityReplyCapacity = 1196;

// Where each identity value sits in the reply, which lists the parameters in the order asked.
constexpr size_t kSystemModeAt = 10;
constexpr size_t kSystemIdAt = 13;
constexpr size_t kFirmwareVersionAt = 31;
constexpr size_t kStartupTimeAt = 49;
constexpr size_t kModelNameAt = 59;

// A value is copied as far as the reply holds it; the rest stays zero, so a value a short
// reply does not reach is blank.
template <typename T, size_t N>
void TakeIdentityField(std::array<T, N>& field, const uint8_t* reply, size_t replySize,
                       size_t offset) {
    field.fill(0);
    if (offset < replySize) {
        std::memcpy(field.data(), reply + offset, std::min(sizeof field, replySize - offset));
    }
}

// The decimal value of a port text; 0 when it holds none.
int PortValue(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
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

// The most descriptors one session set-up opens (its four connections, the receive
// thread's wake-up and room for the data reader), counted for set-ups still under way.
constexpr int64_t kSessionSetupDescriptors = 8;

} // namespace

bool CConnectionManager::ClaimConnectDescriptors() {
    std::lock_guard<std::mutex> guard(descriptorMutex_);
    if (FindDescriptorShortage(timing_.descriptorReserve,
                               connectsOpening_ * kSessionSetupDescriptors)) {
        return false;
    }
    ++connectsOpening_;
    return true;
}

void CConnectionManager::ReleaseConnectDescriptors() {
    std::lock_guard<std::mutex> guard(descriptorMutex_);
    --connectsOpening_;
}

int CConnectionManager::ConnectAndLogin(const ServerRecordPtr& record) {
    const uint32_t now = platform::TickCount();
    if (now - record->lastConnectTick < timing_.connectSpacingMs) {
        return 0;
    }
    const ServerUserFields user = GetUserFields(*record);
    record->lastConnectTick = now;
    // A host name is resolved apart, so that a stop or a cleared check box never waits on the
    // resolver: the lookup is then left to end alone.
    std::string address;
    const platform::ResolveResult resolved =
        platform::ResolveHostName(user.address.substr(0, kAddressBytes), address, [&] {
            return !stopFlag_ && !record->removed && record->connectEnabled;
        });
    if (resolved != platform::ResolveResult::kResolved) {
        if (resolved == platform::ResolveResult::kFailed && !stopFlag_) {
            PostError(ERR_CONNECT, record);
        }
        return 0;
    }

    if (!ClaimConnectDescriptors()) {
        if (!resourceNoticeGiven_.exchange(true) && sink_ != nullptr) {
            sink_->PostNotice("Connect failed: no more sessions are opened while fewer than " +
                              std::to_string(timing_.descriptorReserve) +
                              " file descriptors are free");
        }
        if (!stopFlag_) {
            PostError(ERR_CONNECT, record);
        }
        return 0;
    }
    intptr_t session = 0;
    const int connected = quevo_connect_server(instance_, address.c_str(), PortValue(user.basePort),
                                               &session, &CConnectionManager::OnDeviceNotify, this);
    ReleaseConnectDescriptors();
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
    uint8_t request[kLoginRequestBytes];
    BuildLoginRequest(request, user.loginId, user.password);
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

int CConnectionManager::ReadDeviceSettings(const ServerRecordPtr& record, int timeoutSeconds,
                                           OnReadFailure failure) {
    if (!record) {
        return 0;
    }
    auto failed = [&] {
        if (failure == OnReadFailure::Disconnect) {
            Disconnect(record);
        }
        return 0;
    };
    const intptr_t session = record->session;
    const int timeout =
        CappedTimeout(static_cast<int>(timing_.commandTimeoutSeconds), timeoutSeconds);
    if (!ReadSlots(instance_, session, *record, kDeviceSettingsReads, timeout)) {
        return failed();
    }
    uint8_t time[8] = {};
    if (DevGetCurrentTime(instance_, session, -1, time, timeout) != 0) {
        return failed();
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        std::memcpy(record->deviceTime.data(), time, sizeof time);
    }
    uint32_t timeZone = 0;
    if (DevGetTimeZone(instance_, session, -1, &timeZone, timeout) != 0) {
        return failed();
    }
    record->timeZone = static_cast<int32_t>(timeZone);
    char model[16] = {};
    if (DevGetModelName(instance_, session, -1, model,
                        CappedTimeout(kModelNameTimeoutSeconds, timeoutSeconds)) != 0) {
        return failed();
    }
    std::lock_guard<std::mutex> guard(record->lock);
    std::memcpy(record->settingsModelName.data(), model, sizeof model);
    return 1;
}

int CConnectionManager::ReadStreamSettings(const ServerRecordPtr& record, int timeoutSeconds,
                                           OnReadFailure failure) {
    if (!record) {
        return 0;
    }
    if (!ReadSlots(
            instance_, record->session, *record, kStreamSettingsReads,
            CappedTimeout(static_cast<int>(timing_.commandTimeoutSeconds), timeoutSeconds))) {
        if (failure == OnReadFailure::Disconnect) {
            Disconnect(record);
        }
        return 0;
    }
    return 1;
}

int CConnectionManager::ReadSettingsInBackground(const ServerRecordPtr& record,
                                                 std::function<void(int)> done) {
    if (!record) {
        return 0;
    }
    ReapSettingsReaders(false);
    std::lock_guard<std::mutex> guard(readersMutex_);
    // Checked under the lock Stop takes to join the readers, so none starts after that.
    if (!running_ || stopFlag_) {
        return 0;
    }
    auto reader = std::make_unique<SettingsReader>();
    SettingsReader* self = reader.get();
    try {
        reader->thread = std::thread([this, self, record, done = std::move(done)] {
            const int read = ReadDeviceSettings(record, 0, OnReadFailure::KeepSession) != 0 &&
                             ReadStreamSettings(record, 0, OnReadFailure::KeepSession) != 0;
            if (done) {
                done(read ? 1 : 0);
            }
            self->finished = true;
        });
    } catch (const std::system_error&) {
        return 0;
    }
    readers_.push_back(std::move(reader));
    return 1;
}

void CConnectionManager::ReapSettingsReaders(bool all) {
    std::vector<std::unique_ptr<SettingsReader>> ended;
    {
        std::lock_guard<std::mutex> guard(readersMutex_);
        for (auto it = readers_.begin(); it != readers_.end();) {
            if (all || (*it)->finished) {
                ended.push_back(std::move(*it));
                it = readers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& reader : ended) {
        reader->thread.join();
    }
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
    // A short reply still connects: the values it holds are kept, the others left blank.
    const size_t size = static_cast<size_t>(std::clamp(replySize, 0, kIdentityReplyCapacity));
    std::lock_guard<std::mutex> guard(record->lock);
    if (size > kSystemModeAt) { // else the mode stays as the login reported it
        SetDeviceInfoSystemModeLowByte(record->deviceInfo, reply[kSystemModeAt]);
    }
    TakeIdentityField(record->systemId, reply.data(), size, kSystemIdAt);
    TakeIdentityField(record->firmwareVersion, reply.data(), size, kFirmwareVersionAt);
    TakeIdentityField(record->startupTime, reply.data(), size, kStartupTimeAt);
    TakeIdentityField(record->modelName, reply.data(), size, kModelNameAt);
    return 0;
}
