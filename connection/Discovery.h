// IP discovery transport: the UDP datagrams that find devices on the local network and change
// their IP settings, independent of the quevo protocol. One transport per process serves the
// discovery dialog; the class is there so tests can run a second "PC" beside it.
#pragma once

#include "platform/NetAdapters.h"

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The structs below are the datagram's bytes; the wire is little-endian like this host.
static_assert(std::endian::native == std::endian::little);

inline constexpr uint32_t kDiscoveryRequestMagic = 0x87345234;
inline constexpr uint32_t kDiscoveryReplyMagic = 0x10546823;
inline constexpr uint32_t kDiscoveryTypeDiscover = 0x501;
inline constexpr uint32_t kDiscoveryTypeSetNetwork = 0x502;
inline constexpr uint32_t kDiscoveryTypeReply = 0x1501;
inline constexpr uint16_t kDiscoveryPort = 64988;

inline constexpr uint32_t kDiscoveryIpModeFixed = 0;
inline constexpr uint32_t kDiscoveryIpModeDhcp = 1;
inline constexpr uint32_t kDiscoveryIpModePppoe = 2;

// A device's description, 72 bytes as on the wire. The three addresses hold the first octet of
// the dotted form in their most significant byte (so the wire carries them fourth octet first).
struct DiscoveryDeviceInfo {
    uint8_t mac[6];
    uint8_t padding[2];
    uint32_t ipMode;
    uint32_t ipAddress;
    uint32_t gateway;
    uint32_t subnetMask;
    uint32_t basePort;
    uint32_t httpPort;
    uint8_t reserved[8];
    char modelName[16];       // ANSI, zero-padded, not always terminated
    char firmwareVersion[16]; // ANSI, zero-padded, not always terminated
};
static_assert(sizeof(DiscoveryDeviceInfo) == 72);

inline constexpr size_t kDiscoveryHeaderSize = 24;
inline constexpr size_t kDiscoveryPacketSize = 96;

struct DiscoveryPacket {
    uint32_t magic;
    uint32_t type;
    uint32_t words[3]; // 0 in requests; a reply repeats its request's
    uint32_t length;   // bytes of `info` that are present: 0 in requests, 72 in replies
    DiscoveryDeviceInfo info;
};
static_assert(sizeof(DiscoveryPacket) == kDiscoveryPacketSize);

// The largest datagram the transport reads; a longer one is dropped.
inline constexpr size_t kDiscoveryDatagramMax = 256;

// Checks a received datagram before any field is used and copies it into `packet`, bytes beyond
// the datagram zero. Accepted: a discover request (24 bytes) and a set-network request (96
// bytes), both with the length word 0, and a reply of at most 256 bytes that carries the whole
// 72-byte description (whatever its length word says and whatever follows it). A reply's
// length word is kept at most 72. Anything else is false.
bool ParseDiscoveryPacket(const uint8_t* data, size_t size, DiscoveryPacket& packet);

// The 96-byte reply this transport sends to every discover request it receives.
DiscoveryPacket MakeDiscoveryTestReply(const DiscoveryPacket& request);
inline constexpr char kDiscoveryTestModel[] = "RESPTEST";

// Texts of a description's fields.
std::string DiscoveryAddressText(uint32_t address);                    // "192.168.10.5"
bool DiscoveryAddressFromText(const std::string& text, uint32_t& out); // false when not dotted
std::string DiscoveryMacText(const uint8_t (&mac)[6]);                 // "02:5A:3C:00:00:01"
std::string DiscoveryFieldText(const char (&field)[16]); // up to the first zero or 16 bytes

// The adapter addresses (host order) that requests to `destination` leave from, one send socket
// each, at most ten, one per adapter: for the limited broadcast every adapter but the loopback
// one, for any other destination the adapters whose network holds it; when none holds it, the
// single address 0 (the system picks the route). Empty for the destination 0.0.0.0.
std::vector<uint32_t> DiscoverySendAddresses(const std::vector<platform::NetAdapter>& adapters,
                                             uint32_t destination);

// Where the datagrams go and which port the transport listens on.
struct DiscoverySettings {
    std::string destination = "255.255.255.255"; // requests and test replies
    uint16_t port = kDiscoveryPort;              // destination port and the receive port
    std::string receiveAddress = "0.0.0.0";
};

// Runs on the receive thread for every well-formed datagram received, this PC's own included.
using DiscoveryCallback =
    std::function<void(const DiscoveryPacket& packet, const sockaddr_in& sender)>;
// Runs once on the receive thread when it ends on an error (`reason`, worded for the user);
// the transport then counts as stopped and the next Start starts it again.
using DiscoveryStoppedCallback = std::function<void(const std::string& reason)>;
// The wait the receive thread makes, poll(2) unless a test puts another in.
using DiscoveryPollFunction = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;

// Why a start failed, worded for the user; the caller decides whether to show it.
struct DiscoveryError {
    std::string caption;
    std::string text;
};

class DiscoveryTransport {
  public:
    static constexpr int kMaxSendSockets = 10;

    DiscoveryTransport() = default;
    ~DiscoveryTransport();
    DiscoveryTransport(const DiscoveryTransport&) = delete;
    DiscoveryTransport& operator=(const DiscoveryTransport&) = delete;

    // Takes effect at the next Start.
    void SetSettings(const DiscoverySettings& settings);
    DiscoverySettings Settings() const;

    // Takes effect at the next Start; an empty function restores poll(2).
    void SetPollFunction(DiscoveryPollFunction poll);

    // 1 started; 0 already running, or failed with `error` filled (when given). A transport
    // whose receive thread ended on an error is started again.
    int Start(DiscoveryCallback callback, DiscoveryError* error = nullptr,
              DiscoveryStoppedCallback stopped = {});
    // Ends the receive thread and closes every socket; 0.
    int Stop();
    // The receive thread runs (false again once it ended on an error).
    bool IsRunning() const;
    // The receive socket's buffer as the system granted it at the last Start, in bytes.
    int ReceiveBufferBytes() const;
    // Sends a 24-byte request of `type`, or a 96-byte one carrying `info`, through every send
    // socket in use; the number of datagrams sent.
    int Send(uint32_t type, const DiscoveryDeviceInfo* info);
    // Send sockets in use since the last Start (one per adapter that reaches the destination).
    int SendSocketCount() const;

  private:
    void ReceiveLoop(DiscoveryCallback callback, DiscoveryStoppedCallback stopped,
                     DiscoveryPollFunction poll);
    void CloseAll();
    void JoinEnded();

    mutable std::mutex lock_;
    DiscoverySettings settings_;
    DiscoveryPollFunction poll_;
    std::atomic<bool> ended_{false}; // the receive thread ended on an error
    int receiveBufferBytes_ = 0;
    sockaddr_in destination_{};
    std::vector<int> sendSockets_;
    int receiveSocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread receiveThread_;
};

// The process's transport, as the discovery dialogs use it.
void SetDiscoverySettings(const DiscoverySettings& settings);
void SetDiscoveryPollFunction(DiscoveryPollFunction poll);
int StartDiscovery(DiscoveryCallback callback, DiscoveryError* error = nullptr,
                   DiscoveryStoppedCallback stopped = {});
int StopDiscovery();
int SendDiscoveryPacket(uint32_t type, const DiscoveryDeviceInfo* info);
