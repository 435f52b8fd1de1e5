#include "connection/Discovery.h"

#include "platform/DebugTrace.h"
#include "platform/NetAdapters.h"
#include "platform/PortOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace {

constexpr int kReceivePassMs = 1000;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
// Room for the replies of a thousand devices to the three requests of a Discover, should the
// loop be held up: the kernel counts about 800 bytes for each 96-byte datagram and grants twice
// what is asked (up to net.core.rmem_max), for its bookkeeping.
constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;
// Datagrams read by one call, and calls made before the stop pipe and the due test replies are
// looked at again.
constexpr int kDatagramsPerRead = 32;
constexpr int kReadBatches = 8;
// Test replies waiting for their moment; a flood of discover requests beyond this is answered
// by the replies already waiting.
constexpr size_t kMaxPendingTestReplies = 64;

// Resetting the descriptor to -1 makes a second call harmless, so cleanup can follow a Start that
// got only part of the way.
void CloseSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Without SO_BROADCAST, sending to a broadcast address fails with EACCES. SOCK_CLOEXEC keeps the
// socket out of programs this process launches.
int OpenUdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    return fd;
}

// Asks for kReceiveBufferBytes; past net.core.rmem_max only a privileged process gets it, and
// otherwise the socket keeps what it was granted. The size granted.
int SizeReceiveBuffer(int fd) {
    int wanted = kReceiveBufferBytes;
    int granted = 0;
    socklen_t size = sizeof granted;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    if (granted < wanted &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) == 0) {
        size = sizeof granted;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    }
    if (granted < wanted) {
        platform::DebugTrace("IP discovery receive buffer %d bytes of %d (net.core.rmem_max)\n",
                             granted, wanted);
    }
    return granted;
}

// An owner that cannot be found still yields text. The result is empty only when a process was
// found but its path could not be read; then the error says so.
std::string PortOwnerText(uint16_t port, DiscoveryError* error) {
    int pid = platform::FindUdpPortOwner(port);
    if (pid < 1) {
        return "Procss ID : Unknown\nProcess path : Unknown";
    }
    std::string path;
    if (!platform::ReadProcessPath(pid, path)) {
        if (error != nullptr) {
            *error = {"Orvane Manager", "Don't open process from pid"};
        }
        return {};
    }
    if (path.size() > 4095) {
        path.resize(4095);
    }
    return "Process ID : " + std::to_string(pid) + "\nProcess path : " + path;
}

} // namespace

std::vector<uint32_t> DiscoverySendAddresses(const std::vector<platform::NetAdapter>& adapters,
                                             uint32_t destination) {
    std::vector<uint32_t> addresses;
    std::vector<std::string> used; // one request per adapter, from its first fitting address
    for (const auto& adapter : adapters) {
        bool reaches = destination == kLimitedBroadcast
                           ? !adapter.loopback
                           : (adapter.address & adapter.netmask) == (destination & adapter.netmask);
        if (!reaches || std::find(used.begin(), used.end(), adapter.name) != used.end()) {
            continue;
        }
        // The name is recorded only once an address fits, so an adapter whose first address is on
        // another network can still be chosen by a later one.
        used.push_back(adapter.name);
        if (addresses.size() < DiscoveryTransport::kMaxSendSockets) {
            addresses.push_back(adapter.address);
        }
    }
    // An address beyond every adapter's network is left to the routing table, as from an unbound
    // socket.
    if (addresses.empty() && destination != kLimitedBroadcast && destination != INADDR_ANY) {
        addresses.push_back(INADDR_ANY);
    }
    return addresses;
}

bool ParseDiscoveryPacket(const uint8_t* data, size_t size, DiscoveryPacket& packet) {
    if (data == nullptr || size < kDiscoveryHeaderSize || size > kDiscoveryDatagramMax) {
        return false;
    }
    packet = DiscoveryPacket{};
    std::memcpy(&packet, data, std::min(size, sizeof packet));
    const size_t infoSize = size - kDiscoveryHeaderSize;
    // Requests carry the length word 0, with or without a description.
    if (packet.magic == kDiscoveryRequestMagic) {
        return packet.length == 0 && ((packet.type == kDiscoveryTypeDiscover && infoSize == 0) ||
                                      (packet.type == kDiscoveryTypeSetNetwork &&
                                       infoSize == sizeof(DiscoveryDeviceInfo)));
    }
    // A reply carries the whole description, whatever its length word says: a shorter one
    // would make a row of zeros for the ports and fields it lacks. Padding after it is ignored.
    if (packet.magic != kDiscoveryReplyMagic || packet.type != kDiscoveryTypeReply ||
        infoSize < sizeof(DiscoveryDeviceInfo)) {
        return false;
    }
    packet.length = std::min<uint32_t>(packet.length, sizeof(DiscoveryDeviceInfo));
    return true;
}

DiscoveryPacket MakeDiscoveryTestReply(const DiscoveryPacket& request) {
    DiscoveryPacket reply{};
    reply.magic = kDiscoveryReplyMagic;
    reply.type = kDiscoveryTypeReply;
    std::memcpy(reply.words, request.words, sizeof reply.words);
    reply.length = sizeof(DiscoveryDeviceInfo);
    reply.info.ipMode = kDiscoveryIpModeFixed;
    reply.info.ipAddress = 0x7F000001;  // 127.0.0.1
    reply.info.subnetMask = 0xFFFFFF00; // 255.255.255.0
    reply.info.basePort = 2222;
    reply.info.httpPort = 80;
    // Copied without the terminator; the remaining bytes are already 0 from the initialisation.
    std::memcpy(reply.info.modelName, kDiscoveryTestModel, sizeof kDiscoveryTestModel - 1);
    return reply;
}

std::string DiscoveryAddressText(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// Requires all four decimal parts, so a short form such as 127.1 fails. On failure the out value
// is left unchanged.
bool DiscoveryAddressFromText(const std::string& text, uint32_t& out) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    out = ntohl(parsed.s_addr);
    return true;
}

std::string DiscoveryMacText(const uint8_t (&mac)[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// A text of 16 characters fills the field with no terminator, so the length search stops at the
// field's end.
std::string DiscoveryFieldText(const char (&field)[16]) {
    return std::string(field, strnlen(field, sizeof field));
}

// Destroying a std::thread that is still joinable would terminate the program, so the thread is
// joined first.
DiscoveryTransport::~DiscoveryTransport() {
    Stop();
}

// A running transport keeps the address and port it started with; new settings apply from the next
// Start.
void DiscoveryTransport::SetSettings(const DiscoverySettings& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

DiscoverySettings DiscoveryTransport::Settings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}

void DiscoveryTransport::SetPollFunction(DiscoveryPollFunction poll) {
    std::lock_guard<std::mutex> guard(lock_);
    poll_ = std::move(poll);
}

bool DiscoveryTransport::IsRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return receiveThread_.joinable() && !ended_;
}

int DiscoveryTransport::ReceiveBufferBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return receiveBufferBytes_;
}

int DiscoveryTransport::SendSocketCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(sendSockets_.size());
}

int DiscoveryTransport::Start(DiscoveryCallback callback, DiscoveryError* error,
                              DiscoveryStoppedCallback stopped) {
    std::lock_guard<std::mutex> guard(lock_);
    if (receiveThread_.joinable()) {
        if (!ended_) {
            return 0;
        }
        JoinEnded();
    }
    auto fail = [&](std::string caption, std::string text) {
        if (error != nullptr) {
            *error = {std::move(caption), std::move(text)};
        }
        CloseAll();
        return 0;
    };

    uint32_t destination = 0;
    uint32_t receiveAddress = 0;
    if (!DiscoveryAddressFromText(settings_.destination, destination) ||
        !DiscoveryAddressFromText(settings_.receiveAddress, receiveAddress)) {
        return fail("Velmoor", "Invalid address for IP discovery");
    }
    destination_ = {};
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(settings_.port);
    destination_.sin_addr.s_addr = htonl(destination);

    receiveSocket_ = OpenUdpSocket();
    if (receiveSocket_ < 0) {
        return fail("Velmoor", "Unable to open a socket for IP discovery");
    }
    int on = 1;
    setsockopt(receiveSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    receiveBufferBytes_ = SizeReceiveBuffer(receiveSocket_);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(settings_.port);
    local.sin_addr.s_addr = htonl(receiveAddress);
    if (bind(receiveSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (errno != EADDRINUSE) {
            return fail("Velmoor", "Unable to bind the port for IP discovery : error " +
                                       std::to_string(errno));
        }
        DiscoveryError ownerError;
        std::string owner = PortOwnerText(settings_.port, &ownerError);
        if (owner.empty()) {
            return fail(ownerError.caption, ownerError.text);
        }
        return fail("Orvane manager",
                    "Port for IP discovery is already used by other application.\n" + owner);
    }

    std::vector<platform::NetAdapter> adapters;
    if (int rc = platform::ListNetAdapters(adapters); rc != 0) {
        if (rc == ENOMEM) {
            return fail("Velmoor", "Unable to allocate memory needed to call GetAdaptersInfo");
        }
        return fail("Velmoor", "GetAdaptersInfo failed with error : " + std::to_string(rc));
    }
    std::vector<uint32_t> sendAddresses = DiscoverySendAddresses(adapters, destination);
    if (sendAddresses.empty()) {
        return fail("Velmoor",
                    "There are no network adapters with IPv4 enabled on the local system");
    }
    // Each request leaves once per adapter, from that adapter's own address.
    for (uint32_t address : sendAddresses) {
        int fd = OpenUdpSocket();
        if (fd < 0) {
            continue;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(address);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            continue;
        }
        sendSockets_.push_back(fd);
    }

    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return fail("Velmoor", "Unable to start the IP discovery thread");
    }
    ended_ = false;
    receiveThread_ = std::thread(&DiscoveryTransport::ReceiveLoop, this, std::move(callback),
                                 std::move(stopped), poll_);
    return 1;
}

// Joins with the mutex released: the callback may call Send or IsRunning, which need it, and would
// otherwise deadlock with this wait. The callback itself must not call Stop, as the thread would
// be joining itself.
int DiscoveryTransport::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (receiveThread_.joinable()) {
            char one = 1;
            // Nobody reads this byte, so the pipe stays readable and both the main poll and a
            // reply delay in progress notice it.
            [[maybe_unused]] ssize_t n = write(stopPipe_[1], &one, 1);
            thread = std::move(receiveThread_);
        }
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> guard(lock_);
    CloseAll();
    return 0;
}

// The receive thread has ended on its own: what Stop would do, under the lock already held.
void DiscoveryTransport::JoinEnded() {
    receiveThread_.join();
    CloseAll();
}

// The caller must hold the mutex.
void DiscoveryTransport::CloseAll() {
    for (int& fd : sendSockets_) {
        CloseSocket(fd);
    }
    sendSockets_.clear();
    CloseSocket(receiveSocket_);
    CloseSocket(stopPipe_[0]);
    CloseSocket(stopPipe_[1]);
}

// Returns how many sockets sent the whole packet, so 0 when the transport is not started. Without
// info only the header goes out, the form a discover request must have.
int DiscoveryTransport::Send(uint32_t type, const DiscoveryDeviceInfo* info) {
    DiscoveryPacket packet{};
    packet.magic = kDiscoveryRequestMagic;
    packet.type = type;
    size_t size = kDiscoveryHeaderSize;
    if (info != nullptr) {
        packet.info = *info; // the length word stays 0, as in every request
        size = kDiscoveryPacketSize;
    }
    // Held while sending so that Stop cannot close a descriptor in use.
    std::lock_guard<std::mutex> guard(lock_);
    int sent = 0;
    for (int fd : sendSockets_) {
        if (sendto(fd, &packet, size, 0, reinterpret_cast<const sockaddr*>(&destination_),
                   sizeof destination_) == static_cast<ssize_t>(size)) {
            ++sent;
        }
    }
    return sent;
}

void DiscoveryTransport::ReceiveLoop(DiscoveryCallback callback, DiscoveryStoppedCallback stopped,
                                     DiscoveryPollFunction wait) {
    using Clock = std::chrono::steady_clock;
    // The sockets and the pipe stay open until Stop (or the next Start) has joined this thread.
    const int fd = receiveSocket_;
    const int stopFd = stopPipe_[0];
    const sockaddr_in destination = destination_;
    std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> replyDelay(0, 999);
    struct PendingReply {
        Clock::time_point due;
        DiscoveryPacket reply;
    };
    // Test replies wait here for their moment while datagrams go on being read.
    std::vector<PendingReply> pending;
    auto fail = [&](const std::string& reason) {
        ended_ = true;
        if (stopped) {
            stopped(reason);
        }
    };
    for (;;) {
        int timeoutMs = kReceivePassMs;
        const Clock::time_point now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                sendto(fd, &it->reply, sizeof it->reply, 0,
                       reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
                it = pending.erase(it);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
            timeoutMs = std::min(timeoutMs, static_cast<int>(left));
            ++it;
        }

        pollfd waits[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = wait ? wait(waits, 2, timeoutMs) : poll(waits, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(std::error_code(errno, std::generic_category()).message());
            return;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            return;
        }
        if (((waits[0].revents | waits[1].revents) & POLLNVAL) != 0) {
            fail("its socket was closed");
            return;
        }
        if (ready == 0 || (waits[1].revents & (POLLIN | POLLERR)) == 0) {
            continue;
        }
        // Everything waiting is taken at once, many datagrams a call, so that a burst of
        // replies leaves the socket as fast as it came in.
        for (int batches = 0; batches < kReadBatches; ++batches) {
            uint8_t buffers[kDatagramsPerRead][kDiscoveryDatagramMax];
            sockaddr_in senders[kDatagramsPerRead];
            iovec parts[kDatagramsPerRead];
            mmsghdr messages[kDatagramsPerRead] = {};
            for (int i = 0; i < kDatagramsPerRead; ++i) {
                parts[i] = {buffers[i], sizeof buffers[i]};
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int received = recvmmsg(fd, messages, kDatagramsPerRead, MSG_DONTWAIT, nullptr);
            if (received <= 0) {
                break; // nothing more now, or a receive error: the next pass
            }
            for (int i = 0; i < received; ++i) {
                const msghdr& message = messages[i].msg_hdr;
                DiscoveryPacket packet;
                // A datagram longer than the buffer comes cut (MSG_TRUNC) and is dropped.
                if ((message.msg_flags & MSG_TRUNC) != 0 ||
                    message.msg_namelen < sizeof(sockaddr_in) || senders[i].sin_family != AF_INET ||
                    !ParseDiscoveryPacket(buffers[i], messages[i].msg_len, packet)) {
                    continue;
                }
                if (callback) {
                    callback(packet, senders[i]);
                }
                // A random delay keeps the PCs on one network from answering all at once.
                if (packet.magic == kDiscoveryRequestMagic &&
                    packet.type == kDiscoveryTypeDiscover &&
                    pending.size() < kMaxPendingTestReplies) {
                    pending.push_back({Clock::now() + std::chrono::milliseconds(replyDelay(random)),
                                       MakeDiscoveryTestReply(packet)});
                }
            }
            if (received < kDatagramsPerRead) {
                break;
            }
        }
    }
}

namespace {

// Created on first use; its destructor stops the thread at normal program exit.
DiscoveryTransport& ProcessTransport() {
    static DiscoveryTransport transport;
    return transport;
}

} // namespace

void SetDiscoverySettings(const DiscoverySettings& settings) {
    ProcessTransport().SetSettings(settings);
}

void SetDiscoveryPollFunction(DiscoveryPollFunction poll) {
    ProcessTransport().SetPollFunction(std::move(poll));
}

int StartDiscovery(DiscoveryCallback callback, DiscoveryError* error,
                   DiscoveryStoppedCallback stopped) {
    return ProcessTransport().Start(std::move(callback), error, std::move(stopped));
}

int StopDiscovery() {
    return ProcessTransport().Stop();
}

int SendDiscoveryPacket(uint32_t type, const DiscoveryDeviceInfo* info) {
    return ProcessTransport().Send(type, info);
}
