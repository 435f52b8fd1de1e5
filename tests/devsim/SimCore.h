// Internal state of the device simulator, shared by its event loop, command handlers and API.
// Everything here is guarded by Impl::mu; only the I/O thread touches sockets in bulk.
#pragma once

#include "tests/devsim/DeviceSimulator.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace devsim {

using Bytes = std::vector<uint8_t>;

int64_t NowMs();
void PutU32(Bytes& out, uint32_t value);
uint32_t GetU32(const Bytes& in, size_t offset); // 0 past the end

// The device's local time in the 8-byte date-time layout.
std::array<uint8_t, 8> DeviceDateTime();

struct Conn {
    int fd = -1;
    Bytes in;  // received bytes not yet parsed
    Bytes out; // bytes not yet written
    bool writing = false;
};

// Connections in accept order: the console's request connection, the device's own command
// connection, then video and audio data.
enum ConnRole { kConnRequests = 0, kConnDevice = 1, kConnVideo = 2, kConnAudio = 3 };

struct Session {
    int number = 0;
    Conn conn[4];
    int count = 0;
    bool joined = false;
    bool loggedIn = false;
    bool closing = false;
    uint32_t peerUni = 0;
};

struct NetTest {
    bool running = false;
    bool deviceSends = false; // device -> PC; else the device counts the PC's datagrams
    int fd = -1;
    uint16_t localPort = 0;
    uint32_t bitrate = 0; // kbit/s
    uint32_t pcAddress = 0;
    uint16_t pcPort = 0;
    uint64_t generation = 0;
    int64_t paceStartMs = 0;
    uint64_t sent = 0;
    uint32_t sequence = 0;
    uint32_t previous = 9999;
    uint32_t received = 0;
    uint32_t lost = 0;
};

struct Device {
    int index = 0;
    DeviceOptions opt;
    DeviceFaults faults;
    std::vector<ReplyRule> rules;
    std::vector<int> ruleMatches;

    int listenFd = -1;
    uint16_t port = 0;
    bool listening = false;
    bool acceptArmed = false;
    int backlog = 0;
    int64_t refuseUntilMs = 0;

    std::map<int, std::unique_ptr<Session>> sessions;
    int pending = 0; // number of the session still collecting connections, 0 none
    int nextSession = 1;
    int opened = 0;
    int closed = 0;
    int restarts = 0;
    int loginAttempts = 0;
    uint32_t lastPeerUni = 0;
    uint64_t generation = 0; // moves at every restart; stale timers check it

    std::map<uint16_t, Bytes> params;
    std::deque<ReceivedCommand> received;

    FirmwareStatus fw;
    uint32_t fwBlocksLeft = 0;
    int64_t fwUpdateStartMs = 0;
    std::string fwNewVersion;

    std::array<int32_t, 6> disk{};
    int64_t formatStartMs = -1;

    bool pingRunning = false;
    uint32_t pingInterval = 1;
    uint64_t pingGeneration = 0;
    NetTest net;
    int32_t cameraState = -1; // -1 no camera; 0 video stopped; 1 video sent
};

enum class FdKind { kListen, kConn, kUdp };

struct FdRef {
    FdKind kind = FdKind::kConn;
    int device = 0;
    int session = 0;
    int conn = 0;
};

struct Timer {
    int64_t due = 0;
    uint64_t seq = 0;
    std::function<void()> run;
    bool operator>(const Timer& other) const {
        return due != other.due ? due > other.due : seq > other.seq;
    }
};

// Media sent on one session's data connections, through duplicates of its sockets, so the
// session closing on the I/O thread never races a send.
struct MediaFeed {
    int fds[2] = {-1, -1};
    std::unique_ptr<MediaSender> sender;
    ~MediaFeed();
};

class SimCamera;

struct DeviceSimulator::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<std::unique_ptr<Device>> devices;
    std::unordered_map<int, FdRef> fds;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    std::vector<std::pair<int, int>> toClose; // (device, session)
    uint64_t timerSeq = 0;
    uint64_t recordSeq = 0;
    int epfd = -1;
    int wakeFd = -1;
    bool stopping = false;
    std::thread io;
    // Media feeds by device; their own lock, since senders are stopped and joined under it.
    mutable std::mutex mediaMu;
    std::map<int, std::vector<std::unique_ptr<MediaFeed>>> media;
    // Cameras by device; stopped first when the simulator ends.
    std::mutex cameraMu;
    std::map<int, std::shared_ptr<SimCamera>> cameras;

    Impl();
    ~Impl();
    Device& Dev(int device) const; // throws std::out_of_range for a bad index

    // Event loop and sockets (SimNet.cpp).
    void Run();
    bool OpenListener(Device& dev, uint16_t port);
    void UpdateListening(Device& dev);
    void Watch(int fd, uint32_t events, const FdRef& ref);
    void Unwatch(int fd);
    void OnAccept(Device& dev);
    void OnConnReadable(Device& dev, Session& s, int conn);
    void OnConnWritable(Device& dev, Session& s, int conn);
    void ParseMessages(Device& dev, Session& s, int conn);
    void Write(Device& dev, Session& s, int conn, const Bytes& bytes);
    void CloseSessionLater(Device& dev, Session& s);
    void ProcessCloses();
    void CloseSession(Device& dev, int number);
    void DropAll(Device& dev);
    void After(int ms, std::function<void()> run);
    void Wake() const;
    void ScheduleKeepAlive(Device& dev, int session);
    void CloseDevice(Device& dev);

    // Device behaviour (SimCommands.cpp, SimTests.cpp, SimParams.cpp).
    void HandleMessage(Device& dev, Session& s, int conn, uint32_t start, uint32_t id, Bytes body);
    std::optional<Bytes> Answer(Device& dev, Session& s, uint32_t id, const Bytes& body);
    void SendReply(Device& dev, Session& s, uint32_t id, const Bytes& body, int delayMs,
                   bool wrongIdFirst);
    bool NotifyAll(Device& dev, uint32_t id, const Bytes& body);
    void ScheduleRestart(Device& dev, bool factoryReset);
    void Restart(Device& dev, bool factoryReset);
    std::array<int32_t, 6> CurrentDisk(Device& dev);
    std::optional<Bytes> AnswerFirmware(Device& dev, uint32_t id, const Bytes& body);
    std::optional<Bytes> AnswerTest(Device& dev, uint32_t id, const Bytes& body);
    void StopTests(Device& dev);
    void OnUdpReadable(Device& dev);
    void PingTick(int device, uint64_t generation);
    void NetSendTick(int device, uint64_t generation);
    void NetReportTick(int device, uint64_t generation);
    void ResetParams(Device& dev);
    Bytes ReadParams(Device& dev, const Bytes& body);
    void WriteParams(Device& dev, const Bytes& body);
};

// Size in bytes of parameter `id`, -1 when the device does not know it.
int ParamSize(uint16_t id);

} // namespace devsim
