// In-process simulator of quevo devices on 127.0.0.1, for tests, benchmarks and the demo program.
// Speaks the device side of the session on its own socket code and the wire header only.
#pragma once

#include "tests/devsim/MediaSender.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

// Device command ids the simulator answers (the console's numbering).
enum DeviceCommand : uint32_t {
    kCmdLogin = 257,
    kCmdOutputState = 263,
    kCmdSensorState = 264,
    kCmdLog = 276,
    kCmdFirmwareStart = 286,
    kCmdFirmwareBlock = 287,
    kCmdReboot = 290,
    kCmdHwTest = 291,
    kCmdFactoryReset = 300,
    kCmdChannelInfo = 320,
    kCmdChannelState = 321,
    kCmdSerialCounters = 322,
    kCmdPingGetParam = 323,
    kCmdPingSetParam = 324,
    kCmdPingRun = 325,
    kCmdVideoOutTest = 326,
    kCmdAudioOutTest = 327,
    kCmdFirmwareProgress = 328,
    kCmdNetTxStart = 329,
    kCmdNetTxStop = 330,
    kCmdNetRxStart = 331,
    kCmdNetRxStop = 332,
    kCmdNetRxSetBand = 333,
    kCmdSerialTest = 334,
    kCmdDiskInfo = 336,
    kCmdDiskFormat = 337,
    kCmdParamRead = 377,
    kCmdParamWrite = 378,
};

// Notifications a device sends on its own.
enum DeviceNotification : uint32_t {
    kNotifyOutput = 518,
    kNotifySensor = 519,
    kNotifyCamera = 521,
    kNotifyMotion = 522,
    kNotifyUpgradeDone = 525,
    kNotifyRecording = 528,
    kNotifyConnections = 576,
    kNotifyPingResult = 577,
    kNotifyHwResult = 578,
    kNotifyNetResult = 579,
    kNotifySerialResult = 580,
};

// The device's timings; tests shorten them.
struct DeviceTiming {
    int keepAliveMs = 2000;         // keep-alive to the console on every session
    int restartDelayMs = 100;       // from a reboot/factory reset/upgrade end to the session drop
    int restartRefuseMs = 3000;     // connections refused while the device restarts
    int diskFormatStepMs = 500;     // one phase of the disk format
    int firmwareUpdateMs = 2000;    // writing the firmware after the last block
    int testResultMs = 0;           // period of test result notifications; 0: as the test asks
    int incompleteSessionMs = 5000; // a session still short of four connections is closed
};

// One simulated device. The identity fields are copied into the parameter store at start and
// at every factory reset; change them later with SetParam. The device clock (0x0107) does not
// run: it reads back the start time or the last value written.
struct DeviceOptions {
    std::string loginId = "admin";
    std::string password = "9876";
    uint32_t systemMode = 0; // 0 encoder, 1 decoder, 2 duplex
    int32_t channelCount = 1;
    std::array<uint8_t, 6> mac = {0x00, 0x1C, 0x63, 0x00, 0x00, 0x01};
    std::string model = "VS-1000";                   // parameter 0x0118 (at most 15 characters)
    std::string firmwareVersion = "1.0.0";           // parameter 0x0105
    std::string systemId = "VELMOOR-SIM";            // parameter 0x0104
    std::map<uint16_t, std::vector<uint8_t>> params; // further parameter values by id

    bool requireLogin = false;   // true: commands before an accepted login get no answer
    bool answerAcceptMe = false; // true: send CMD_ACCEPT_ME (channel 0) back on every session

    std::array<uint32_t, 2> sensorState = {0, 0};
    std::array<uint32_t, 3> outputState = {0, 0, 0}; // buzzer, relay 1, relay 2
    uint32_t channelInfo = 0;                        // reply word of command 320
    // Reply words of command 321 by channel number; channels not listed get the default below.
    std::map<uint32_t, std::array<uint32_t, 6>> channelState;
    std::array<uint32_t, 6> defaultChannelState = {0, 0, 30, 2048, 0, 64};
    std::array<std::array<uint32_t, 2>, 2> serialCounters = {{{0, 0}, {0, 0}}}; // tx, rx per port
    std::array<int32_t, 6> diskInfo = {3, 3, 0, 0, 1048576000, 524288000};      // reply of 336
    std::string logText = "System started\nNetwork up\n";
    // Addresses, the first octet the most significant byte; on the wire as little-endian words.
    std::array<uint32_t, 4> pingTargets = {0x7F000001};   // 127.0.0.1
    std::array<uint32_t, 4> pingResults = {120, 0, 0, 0}; // microseconds, body of 577
    std::string hwTestResult = "CPU OK\nMEMORY OK\nFLASH OK\n";
    std::array<uint32_t, 2> serialTestResult = {1024, 1024}; // body of 580
    uint32_t maxFirmwareSize = 64u << 20;                    // a start asking for more is refused
    bool firmwareReportsEnd = true; // false: progress stays at 99 and 525 never comes
    bool keepFirmwareBytes = true;  // false: only size and hash are kept (benchmarks)
    size_t maxRecorded = 0;         // 0: record everything; else only the newest this many
    DeviceTiming timing;
};

// Fault injection of one device; takes effect at once.
struct DeviceFaults {
    bool refuseConnections = false; // the port refuses connections (nothing listens)
    int acceptConnections = 4;      // 1..3: only this many of a session's connections complete
    bool stall = false;             // commands are read and recorded but never answered
    int replyDelayMs = 0;           // every reply goes out this much later
    bool wrongIdFirst = false;      // every reply is preceded by a reply with another id
    bool stopKeepAlives = false;    // the device sends no keep-alives
    int32_t loginStatus = -1;       // >= 0: the login is answered with this status
};

// A rule that changes the answer to one command id (0: any command). The first rule whose
// turn it is applies. kNoReply, kBody and kDropSession also keep the device from carrying the
// command out. To fail one command of the console and keep its session, answer with a body
// larger than the console's reply buffer (its library then reports a buffer error).
struct ReplyRule {
    enum Kind {
        kNoReply,      // the command is not answered
        kBody,         // answered with `body` (also a command the device would not answer)
        kResize,       // the normal reply cut or zero-padded to `size` bytes
        kDelay,        // the normal reply `delayMs` later
        kWrongIdFirst, // a reply with another id first, then the normal reply
        kDropSession,  // the session is closed instead of answering
    };
    uint32_t id = 0;
    Kind kind = kNoReply;
    int skip = 0;   // let this many matching commands pass unchanged first
    int times = -1; // then apply to this many (-1: all that follow)
    std::vector<uint8_t> body;
    size_t size = 0;
    int delayMs = 0;
};

// The normal reply to `id`, `delayMs` later, for `times` commands (-1: all).
inline ReplyRule DelayRule(uint32_t id, int delayMs, int times = -1) {
    ReplyRule rule;
    rule.id = id;
    rule.kind = ReplyRule::kDelay;
    rule.delayMs = delayMs;
    rule.times = times;
    return rule;
}

// One message the device received, in arrival order.
struct ReceivedCommand {
    uint64_t seq = 0; // order across the whole simulator
    int device = 0;
    int session = 0;     // 1, 2, ... per device
    int connection = 0;  // 0: the console's request connection; 1: its replies to the device
    int32_t channel = 0; // session channel (the console opens channel 0 only)
    uint32_t start = 0;  // header start word as received
    uint32_t id = 0;
    std::vector<uint8_t> body;
};

enum class FirmwareState { kIdle, kReceiving, kUpdating, kDone, kFailed };

struct FirmwareStatus {
    FirmwareState state = FirmwareState::kIdle;
    uint32_t size = 0;          // announced by the start command
    uint32_t received = 0;      // firmware bytes accepted so far
    uint32_t blocks = 0;        // blocks accepted
    uint64_t hash = 0;          // FirmwareHash of the bytes accepted
    std::vector<uint8_t> bytes; // the file (when keepFirmwareBytes)
    std::string error;          // why the last transfer failed
    int upgrades = 0;           // transfers that ended with 525
};

// FNV-1a 64 of `data`, the hash FirmwareStatus::hash keeps.
uint64_t FirmwareHash(const uint8_t* data, size_t size);

// Little-endian bytes of 32-bit words, for notification and rule bodies.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);

class DeviceSimulator {
  public:
    DeviceSimulator();  // raises the open-file limit and starts the I/O thread
    ~DeviceSimulator(); // closes every device
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Starts `count` devices on 127.0.0.1. basePort 0: each gets an ephemeral port; otherwise
    // device i listens on basePort + i. Device i gets `options` with i added to the last three
    // MAC bytes. Returns the index of the first new device, or -1 (nothing added) when a port
    // cannot be had (that port in *failedPort when given).
    int AddDevices(int count, const DeviceOptions& options = {}, uint16_t basePort = 0,
                   uint16_t* failedPort = nullptr);
    int AddDevice(const DeviceOptions& options = {}, uint16_t port = 0);
    int DeviceCount() const;
    uint16_t Port(int device) const;
    DeviceOptions Options(int device) const;
    // Changes the device's live options (credentials, values, timings; not the port). Runs
    // under the simulator's lock: `change` must not call the simulator.
    void Configure(int device, const std::function<void(DeviceOptions&)>& change);

    void SetFaults(int device, const DeviceFaults& faults);
    DeviceFaults Faults(int device) const;
    void AddReplyRule(int device, const ReplyRule& rule);
    void ClearReplyRules(int device);
    void DropSessions(int device); // closes every session of the device now
    // The device restarts: sessions drop and connections are refused for restartRefuseMs.
    void Restart(int device);

    // Parameter store (values as the wire carries them).
    std::vector<uint8_t> Param(int device, uint16_t id) const;
    void SetParam(int device, uint16_t id, const std::vector<uint8_t>& value);

    // Sends a notification on the device's own connection of every open session (as a device
    // request the console does not answer); false when no session is open.
    bool Notify(int device, uint32_t id, const std::vector<uint8_t>& body);
    // 518/519 that also change the state the device reports.
    bool NotifyOutput(int device, uint32_t index, uint32_t state);
    bool NotifySensor(int device, uint32_t index, uint32_t state);

    // Recording (keep-alives only when asked for).
    std::vector<ReceivedCommand> Received(int device, bool withKeepAlives = false) const;
    std::vector<ReceivedCommand> Received(int device, uint32_t id) const;
    size_t CountReceived(int device, uint32_t id) const;
    void ClearReceived(int device);
    // Waits until `count` messages with `id` were received; false after `timeout`.
    bool WaitForCommand(int device, uint32_t id, std::chrono::milliseconds timeout,
                        size_t count = 1) const;
    // Waits until `condition` (called without the simulator's lock) holds; false after timeout.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    // Session state.
    int OpenSessions(int device) const;   // sessions with all four connections and CMD_ACCEPT_ME
    int SessionsOpened(int device) const; // ever
    int SessionsClosed(int device) const; // ever
    bool LoggedIn(int device) const;      // some open session has an accepted login
    int LoginAttempts(int device) const;
    int Restarts(int device) const;
    bool Refusing(int device) const; // restarting or refuseConnections
    uint32_t LastPeerUni(int device) const;

    // Media on the data connections of every open session of the device: video and audio
    // packets with the settings' frame sizes, rates and key-frame flag. Returns the number of
    // sessions served.
    int StartMedia(int device, const MediaStreamSettings& video, const MediaStreamSettings& audio);
    void StopMedia(int device); // stops the device's media and waits for its senders
    uint64_t MediaFramesSent(int device, int mt) const; // over all of the device's sessions

    // A live camera: every open session of the device gets H.264 video of a moving pattern at
    // the device's resolution and frame-rate parameters, and audio frames; its channel table
    // reports the camera present while video is sent and lost while it is stopped.
    // Each session's streams have a bounded queue; frames for a reader that falls behind are
    // dropped (counted here, over all sessions) and its video resumes at a key frame.
    void StartCamera(int device);
    void SetCameraVideo(int device, bool sending);
    uint64_t CameraFramesDropped(int device) const;

    FirmwareStatus Firmware(int device) const;
    std::array<int32_t, 6> DiskInfo(int device) const; // as the next 336 would answer

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
