// The simulator's side of IP discovery: answers discover requests with its devices'
// descriptions and applies set-network requests meant for one of its MAC addresses. Encodes the
// datagrams itself, byte by byte, so that it checks the console's layout instead of sharing it.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

// One simulated device as discovery shows it. Addresses in host order (first octet highest).
struct DiscoveryDevice {
    std::array<uint8_t, 6> mac{};
    uint32_t ipMode = 0;
    uint32_t ipAddress = 0;
    uint32_t gateway = 0;
    uint32_t subnetMask = 0;
    uint32_t basePort = 2222;
    uint32_t httpPort = 80;
    std::string model;    // at most 16 bytes go on the wire
    std::string firmware; // at most 16 bytes go on the wire
};

// The 72-byte description of `device`, as a device sends it.
std::array<uint8_t, 72> EncodeDeviceDescription(const DiscoveryDevice& device);

// A UDP port free on 0.0.0.0 at the time of the call, for one test's discovery traffic.
uint16_t FreeUdpPort();

class DiscoveryResponder {
  public:
    struct Received {
        std::vector<uint8_t> bytes;
        sockaddr_in sender{};
    };
    struct Applied {
        size_t device = 0; // index in the device list
        DiscoveryDevice before;
        DiscoveryDevice after;
    };

    explicit DiscoveryResponder(std::vector<DiscoveryDevice> devices);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Listens on `listenAddress`:`port` (on 0.0.0.0 shared with the console, as on one host; on
    // an address of its own it is the one unicast requests to that address reach) and sends
    // replies to `replyAddress`:`port`; false when the socket cannot be had.
    bool Start(uint16_t port, const std::string& replyAddress = "127.255.255.255",
               const std::string& listenAddress = "0.0.0.0");
    void Stop();

    std::vector<DiscoveryDevice> Devices() const;
    // Every request received, in order: the socket takes no datagram that does not begin with
    // the request magic (no reply, its own included).
    std::vector<Received> ReceivedDatagrams() const;
    std::vector<Applied> AppliedChanges() const; // set-network requests applied, in order
    size_t RepliesSent() const;

  private:
    void Run();
    void Handle(const uint8_t* data, size_t size);

    mutable std::mutex lock_;
    std::vector<DiscoveryDevice> devices_;
    std::vector<Received> received_;
    std::vector<Applied> applied_;
    size_t repliesSent_ = 0;
    int socket_ = -1;
    int stopPipe_[2] = {-1, -1};
    sockaddr_in replyTo_{};
    std::thread thread_;
};

} // namespace devsim
