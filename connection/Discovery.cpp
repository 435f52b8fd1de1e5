/*
 * Finds devices on local IPv4 networks over UDP: requests leave through one socket per fitting
 * adapter, and a background thread passes well-formed incoming packets to a callback. Start opens
 * the receive socket, the send sockets and a stop pipe, then launches the thread; Stop wakes it
 * through the pipe, joins it and closes them. One mutex guards the settings, the send sockets and
 * the thread handle. The thread also answers discover requests with a fixed test reply. Addresses
 * are host-order numbers until they enter a sockaddr. The free functions at the end share one
 * process-wide transport.
 */
#include "connection/Discovery.h"

#include "platform/NetAdapters.h"
#include "platform/PortOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr size_t kReceiveBufferSize = 256;
// Upper bound of one poll in the receive loop; stopping does not wait for it, because the pipe
// wakes the poll.
constexpr int kReceivePassMs = 1000;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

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

// The size is checked before the copy, so the copy cannot overrun the packet. Clearing first makes
// any part of the description that was not sent read as 0. The packet may be overwritten even when
// the result is false.
bool ParseDiscoveryPacket(const uint8_t* data, size_t size, DiscoveryPacket& packet) {
    if (data == nullptr || size < kDiscoveryHeaderSize || size > kDiscoveryPacketSize) {
        return false;
    }
    packet = DiscoveryPacket{};
    std::memcpy(&packet, data, size);
    const size_t infoSize = size - kDiscoveryHeaderSize;
    // Requests carry the length word 0, with or without a description.
    if (packet.magic == kDiscoveryRequestMagic) {
        // Just two request shapes pass: discover as a bare header, and set-network with the
        // complete description.
        return packet.length == 0 && ((packet.type == kDiscoveryTypeDiscover && infoSize == 0) ||
                                      (packet.type == kDiscoveryTypeSetNetwork &&
                                       infoSize == sizeof(DiscoveryDeviceInfo)));
    }
    // A device may send the whole description and count only part of it (40 bytes: no model
    // and firmware), but never count bytes it did not send.
    return packet.magic == kDiscoveryReplyMagic && packet.type == kDiscoveryTypeReply &&
           infoSize > 0 && packet.length <= infoSize;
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

bool DiscoveryTransport::IsRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return receiveThread_.joinable();
}

int DiscoveryTransport::SendSocketCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(sendSockets_.size());
}

// Returns 1 once the thread is launched. 0 means failure or already running; in the second case
// the error is left untouched.
int DiscoveryTransport::Start(DiscoveryCallback callback, DiscoveryError* error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (receiveThread_.joinable()) {
        return 0;
    }
    // Closes whatever has been opened so far, so each failing step can simply return this call's
    // result.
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
    // Must be set before bind. It lets several programs share the UDP port if all of them set it,
    // so the bind below reports the port as in use when another holder did not.
    int on = 1;
    setsockopt(receiveSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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
        // The port stays 0, so the system picks a free one; only the receive socket is bound to
        // the discovery port.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(address);
        // An address that cannot be bound is skipped, and the other adapters are still used.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            continue;
        }
        sendSockets_.push_back(fd);
    }

    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return fail("Velmoor", "Unable to start the IP discovery thread");
    }
    // Comes last because the thread reads the receive socket, pipe and destination without the
    // mutex, so they must be set beforehand.
    receiveThread_ = std::thread(&DiscoveryTransport::ReceiveLoop, this, std::move(callback));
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

// Serves as a sleep that a stop request cuts short: true means stop, false means the time passed.
bool DiscoveryTransport::WaitStop(int timeoutMs) const {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    return poll(&stop, 1, timeoutMs) > 0;
}

void DiscoveryTransport::ReceiveLoop(DiscoveryCallback callback) {
    // The sockets and the pipe stay open until Stop has joined this thread.
    const int fd = receiveSocket_;
    const sockaddr_in destination = destination_;
    std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> replyDelay(0, 999);
    for (;;) {
        pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        int ready = poll(waits, 2, kReceivePassMs);
        // An interrupted poll leaves revents at 0 as initialised above, so the loop just goes
        // round again.
        if (ready < 0 && errno != EINTR) {
            return;
        }
        // Checked before the socket, so waiting datagrams cannot delay a stop.
        if ((waits[0].revents & POLLIN) != 0) {
            return;
        }
        if (ready <= 0 || (waits[1].revents & POLLIN) == 0) {
            continue;
        }
        uint8_t buffer[kReceiveBufferSize] = {};
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        // MSG_TRUNC reports the real size, so an oversized datagram is seen as one.
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sender), &senderSize);
        DiscoveryPacket packet;
        if (n < 0 || sender.sin_family != AF_INET ||
            !ParseDiscoveryPacket(buffer, static_cast<size_t>(n), packet)) {
            continue;
        }
        // Runs on this thread and sees requests as well as replies; while it works, no further
        // datagram is read.
        if (callback) {
            callback(packet, sender);
        }
        if (packet.magic == kDiscoveryRequestMagic && packet.type == kDiscoveryTypeDiscover) {
            // A random delay keeps the PCs on one network from answering all at once.
            if (WaitStop(replyDelay(random))) {
                return;
            }
            DiscoveryPacket reply = MakeDiscoveryTestReply(packet);
            // Goes to the configured destination rather than to the sender, from the socket bound
            // to the discovery port. It carries the reply magic, so receiving it does not trigger
            // another answer.
            sendto(fd, &reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&destination),
                   sizeof destination);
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

int StartDiscovery(DiscoveryCallback callback, DiscoveryError* error) {
    return ProcessTransport().Start(std::move(callback), error);
}

int StopDiscovery() {
    return ProcessTransport().Stop();
}

int SendDiscoveryPacket(uint32_t type, const DiscoveryDeviceInfo* info) {
    return ProcessTransport().Send(type, info);
}
