// One managed device: what the user entered, the protocol session, what the device reported,
// its last-read settings and the requests dialogs leave for the connection manager's workers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Connection state of a server, as the panes show it (ServerStateText).
enum ServerState : int32_t {
    StateDisconnected = 0,
    StateTryingConnection = 1,
    StateConnected = 2,
    StateIdPasswordMismatch = 3,
};

// The device's system mode, read from bytes 16-19 of the device information block.
enum SystemMode : uint32_t {
    ModeEncoder = 0,
    ModeDecoder = 1,
    ModeDuplex = 2,
};

// Device settings as last read: 25 value slots, one device parameter each, then the model
// text the Servers pane last showed. A read writes only the parameter's low bytes of its slot.
struct ServerSettings {
    uint32_t inputFormat = 0;     // 0x0223 (2 bytes)
    uint32_t preview = 0;         // 0x0226
    uint32_t previewFormat = 0;   // 0x0224
    uint32_t resolution1 = 0;     // 0x0202
    uint32_t framerate1 = 0;      // 0x0203
    uint32_t preference1 = 0;     // 0x0201
    uint32_t quality1 = 0;        // 0x0204
    uint32_t bitrate1 = 0;        // 0x0205 (2 bytes)
    uint32_t iframeInterval1 = 0; // 0x0206
    uint32_t dualEncoding = 0;    // 0x021B
    uint32_t dualAlgorithm = 0;   // 0x021C
    uint32_t resolution2 = 0;     // 0x021E
    uint32_t framerate2 = 0;      // 0x021F
    uint32_t preference2 = 0;     // 0x021D
    uint32_t quality2 = 0;        // 0x0220
    uint32_t bitrate2 = 0;        // 0x0221 (2 bytes)
    uint32_t iframeInterval2 = 0; // 0x0222
    uint32_t aacBitrate = 0;      // 0x0303
    uint32_t audioAlgorithm = 0;  // 0x0306
    uint32_t audioMode = 0;       // 0x0301
    uint32_t audioGain = 0;       // 0x0304
    uint32_t language = 0;        // 0x0116
    uint32_t basePortSetting = 0; // 0x0412 (2 bytes)
    uint32_t httpPortSetting = 0; // 0x0413 (2 bytes)
    uint32_t rtspPort = 0;        // 0x0422 (2 bytes)
    std::string modelText;
};

// One entry of a device's channel table.
struct ChannelInfo {
    int32_t connections = 0; // from the login's channel-information reply; -1 when it failed
    int32_t decoderFramerate = 0;
    int32_t decoderBitrate = 0;
    int32_t encoderFramerate = 0;
    int32_t encoderBitrate = 0;
    int32_t audioDecoderBitrate = 0;
    int32_t audioEncoderBitrate = 0;
    int32_t camera = 0; // 0 video loss, 1 video present
    int32_t motion = 0; // non-zero: motion detected
    int32_t record = 0; // 0 not recording, 1 recording, other: error
};

// The 80-byte device information block of the login reply, kept as received.
using DeviceInfoBlock = std::array<uint8_t, 80>;
// Device date-time: second, minute, hour, unused, day, month - 1, year % 100, year / 100.
using DeviceDateTime = std::array<uint8_t, 8>;
// A fixed 16-byte ANSI field as the device sends it (zero-terminated unless full).
using AnsiField16 = std::array<char, 16>;

// Local date and time of the PC, as the test results are stamped.
struct LocalDateTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

// Threading: the record is shared by the UI thread, the connection manager's workers, connect
// threads and protocol callbacks. Every single scalar field is a std::atomic; every text, array,
// table and struct field is guarded by `lock`. Never call into ServerList while holding `lock`
// (the list locks itself first, then a record).
struct ServerRecord {
    ServerRecord();
    ~ServerRecord();
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;

    // What a poll worker reads to tell whether the record's turn has anything to do, kept
    // together at the top so that a look at a record reads one or two cache lines, not a
    // line per field.
    //
    // Set when the record leaves the ServerList; events still in flight for it are dropped.
    std::atomic<bool> removed{false};
    std::atomic<bool> pollTurnBusy{false}; // a poll worker is serving the record
    std::atomic<int32_t> connectEnabled{0};
    std::atomic<ServerState> state{StateDisconnected};
    std::atomic<uint32_t> lastPollTick{0};
    // Device log and device tests (see their sections below).
    std::atomic<int32_t> logDialogOpen{0};
    std::atomic<int32_t> logFetchRequest{0};
    std::atomic<int32_t> testDialogOpen{0};
    std::atomic<int32_t> requestCode{0}; // RequestCode, 0 none
    // Requests for the poll worker (levels: acted on at every turn until cleared). A reboot or
    // factory reset waits for the server's next session; a disk format goes with the session it
    // was asked of.
    std::atomic<int32_t> rebootRequest{0};
    std::atomic<int32_t> factoryResetRequest{0};
    std::atomic<int32_t> diskInfoRequest{0};
    std::atomic<int32_t> diskFormatRequest{0};

    mutable std::mutex lock;

    // Where the ServerList holds the record (a record is in one list), kept by the list under
    // its own lock.
    size_t listPosition = 0;
    // The name the list indexes the record under, kept by the list under its own lock.
    std::string listedName;

    std::atomic<int32_t> connectThreadRunning{0};

    // User fields, guarded by `lock` (the UI writes them, the connect thread reads them).
    std::string serverName;
    std::string address;  // IPv4 dotted text or host name
    std::string basePort; // decimal text
    std::string httpPort; // decimal text
    std::string loginId;  // at most 15 characters
    std::string password; // at most 15 characters
    // The check box, connectEnabled, is with the poll worker's fields above.

    // Connection (state and lastPollTick are above).
    std::atomic<intptr_t> session{0}; // quevo peer handle, 0 none
    std::atomic<uint32_t> lastConnectTick{0};
    std::atomic<uint32_t> lastBlockTick{0};

    // Device identity, guarded by `lock`.
    DeviceInfoBlock deviceInfo{};
    AnsiField16 systemId{};
    AnsiField16 firmwareVersion{};
    DeviceDateTime startupTime{};
    AnsiField16 modelName{};

    // Device status, guarded by `lock`: the channel table is replaced at every login.
    std::vector<ChannelInfo> channels;
    std::array<uint32_t, 4> serialCounters{}; // port 1 tx, rx; port 2 tx, rx
    std::array<int32_t, 2> sensorState{};
    std::array<int32_t, 3> outputState{}; // buzzer, relay 1, relay 2

    // Settings, guarded by `lock` except the atomic time zone.
    ServerSettings settings;
    std::atomic<int32_t> timeZone{0};
    AnsiField16 settingsModelName{};
    DeviceDateTime deviceTime{};

    // Device log, guarded by `lock` (its flags are above).
    std::array<uint8_t, 4096> logBuffer{};

    // Firmware upgrade. upgradeFile is a POSIX descriptor, -1 when none; close it with
    // CloseUpgradeFile so the UI and the firmware worker never close it twice.
    std::atomic<int32_t> upgradeSelected{0};
    std::atomic<int32_t> upgradeState{0}; // FirmwareUpgradeState
    std::atomic<int> upgradeFile{-1};
    std::atomic<uint32_t> upgradeFileSize{0};
    std::atomic<uint32_t> upgradeBytesSent{0};
    std::atomic<uint32_t> upgradeBlocksLeft{0};
    std::atomic<int32_t> upgradePercent{0}; // -1 unknown

    // Device tests: the scalars are atomic (the dialog flag and the request code are above);
    // the arrays, the hardware check text and the result time are guarded by `lock`.
    std::array<uint32_t, 4> pingTargets{}; // addresses, the first octet most significant
    std::atomic<int32_t> pingInterval{1};
    std::array<int32_t, 4> pingResults{}; // microseconds
    std::string hwTestResult;
    std::atomic<int32_t> serialTestPort{0};
    std::array<int32_t, 2> serialTestResult{}; // bytes sent, bytes received
    std::atomic<int32_t> netTestInterval{1};
    std::atomic<int32_t> netTestBitrate{256}; // kbit/s
    std::atomic<int32_t> netTestProtocol{0};
    std::atomic<uint32_t> netTestPcAddress{0}; // host byte order
    std::atomic<int32_t> netTestPcPort{0};
    std::atomic<uint32_t> netTestDeviceAddress{0};
    std::atomic<int32_t> netTestDevicePort{0};
    std::atomic<int32_t> netTestReceived{0};
    std::atomic<int32_t> netTestLost{0};
    LocalDateTime testResultTime{};

    // Disks (the requests are above). DiskState, sub-state, inode tables written, inode
    // tables in all, size KB, free KB; guarded by `lock`.
    std::array<int32_t, 6> diskInfo{-2, 0, 0, 0, 0, 0};
    std::atomic<int32_t> diskFormatResult{-1};

    // Copies of the first two channel entries' encoder figures, guarded by `lock`.
    std::array<int32_t, 2> streamBitrate{};
    std::array<int32_t, 2> streamFramerate{};
};

using ServerRecordPtr = std::shared_ptr<ServerRecord>;

// A copy of the user fields, taken under the record's lock.
struct ServerUserFields {
    std::string serverName;
    std::string address;
    std::string basePort;
    std::string httpPort;
    std::string loginId;
    std::string password;
    int32_t connectEnabled = 0;
};
ServerUserFields GetUserFields(const ServerRecord& record);
void SetUserFields(ServerRecord& record, const ServerUserFields& fields);

// Closes the firmware file when one is open; safe to call from any thread, any number of times.
void CloseUpgradeFile(ServerRecord& record);

// "Disconnected", "Trying Connection", "Connected", "ID/Password Mismatch"; "" for other values.
const char* ServerStateText(int32_t state);
// "Encoder", "Decoder", "Duplex"; "?????" for any other value.
const char* SystemModeText(uint32_t mode);

// Decoding of the device information block (little-endian).
uint32_t DeviceInfoSystemMode(const DeviceInfoBlock& info);
// The connect step stores parameter 0x0101 into the low byte only; the rest stays as received.
void SetDeviceInfoSystemModeLowByte(DeviceInfoBlock& info, uint8_t mode);
int32_t DeviceInfoChannelCount(const DeviceInfoBlock& info);
// "%02X:%02X:%02X:%02X:%02X:%02X" of bytes 64-69.
std::string DeviceInfoMacText(const DeviceInfoBlock& info);

// Channel table size for a reported channel count: the count itself up to 1024, above that
// (count - 1024) * 2 entries (the device's streams). -1 for a negative count or a table above
// kMaxChannelTableEntries, which the connect step treats as a failed allocation.
constexpr int64_t kMaxChannelTableEntries = 65536;
int64_t ChannelTableEntries(int32_t channelCount);
// Entries the program polls: all of them up to 1024 channels, else the first two.
int64_t ChannelEntriesUsed(int32_t channelCount);

// "%04d/%02d/%02d %02d:%02d:%02d" of a device date-time.
std::string DeviceDateTimeText(const DeviceDateTime& time);
// The text of a fixed ANSI field, up to its first zero byte or its end.
std::string AnsiFieldText(const AnsiField16& field);
// Copies text into a fixed field, cut to 15 bytes and zero-terminated.
void SetAnsiField(AnsiField16& field, const std::string& text);

// The PC's local date and time now.
LocalDateTime LocalTimeNow();
