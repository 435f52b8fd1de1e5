/*
 * Answers discovery requests over UDP from a background thread and records what it received and
 * changed. Start opens the socket, filters it and launches Run, which waits on the socket and a
 * stop pipe together, stores each datagram and passes those that fit its buffer to Handle. Handle
 * either sends one reply per device or rewrites the settings of the device a request names. The
 * mutex guards the device list, the records and the reply count, which callers read as copies
 * while the thread runs. Stop wakes the thread through the pipe and joins it before closing the
 * descriptors.
 */
#include "tests/devsim/discovery/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace devsim {

namespace {

constexpr uint32_t kRequestMagic = 0x87345234;
constexpr uint32_t kReplyMagic = 0x10546823;
constexpr uint32_t kDiscover = 0x501;
constexpr uint32_t kSetNetwork = 0x502;
constexpr uint32_t kReply = 0x1501;

// Words travel low byte first whatever the host's byte order: the bytes 34 52 34 87 read as
// 0x87345234.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Copies at most 16 bytes and adds no terminator. Shorter text is padded only because the caller's
// buffer starts out zeroed.
void PutText(uint8_t* p, const std::string& text) {
    std::memcpy(p, text.data(), std::min<size_t>(text.size(), 16));
}

// Shares the port with the console and every other device, so every reply of a burst reaches
// it too: the kernel keeps only datagrams that begin with the request magic, and the replies
// of thousands of devices neither fill the buffer ahead of the next request nor wake the thread.
bool AcceptOnlyRequests(int fd) {
    // A UDP socket's filter counts from the UDP header: the payload's first word is at 8, read
    // in network order.
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 8),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __builtin_bswap32(kRequestMagic), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // The filter loads the wire bytes 34 52 34 87 as 0x34523487, hence the swapped constant. A
    // match falls through to the return that keeps the whole datagram; a mismatch skips one
    // instruction and returns 0, which drops it.
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

} // namespace

// The MAC fills bytes 0 to 5, six words fill 8 to 31, and the texts start at 40 and 56. Bytes 6, 7
// and 32 to 39 stay zero.
std::array<uint8_t, 72> EncodeDeviceDescription(const DiscoveryDevice& device) {
    std::array<uint8_t, 72> out{};
    std::memcpy(out.data(), device.mac.data(), 6);
    Put32(&out[8], device.ipMode);
    Put32(&out[12], device.ipAddress);
    Put32(&out[16], device.gateway);
    Put32(&out[20], device.subnetMask);
    Put32(&out[24], device.basePort);
    Put32(&out[28], device.httpPort);
    PutText(&out[40], device.model);
    PutText(&out[56], device.firmware);
    return out;
}

uint16_t FreeUdpPort() {
    // Bound without address reuse, the kernel picks a port nobody holds in any way.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof any;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &size) == 0) {
        port = ntohs(any.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

DiscoveryResponder::DiscoveryResponder(std::vector<DiscoveryDevice> devices)
    : devices_(std::move(devices)) {}

DiscoveryResponder::~DiscoveryResponder() {
    Stop();
}

bool DiscoveryResponder::Start(uint16_t port, const std::string& replyAddress,
                               const std::string& listenAddress) {
    // A running responder is restarted. Its thread must be gone before replyTo_ changes, since
    // Handle reads that without the lock. The device list and the records carry over.
    Stop();
    replyTo_ = {};
    replyTo_.sin_family = AF_INET;
    replyTo_.sin_port = htons(port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, replyAddress.c_str(), &replyTo_.sin_addr) != 1 ||
        inet_pton(AF_INET, listenAddress.c_str(), &local.sin_addr) != 1) {
        return false;
    }
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        return false;
    }
    int on = 1;
    // Address reuse has to be set before bind to share the port, and without SO_BROADCAST the
    // kernel refuses to send to a broadcast address.
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The filter goes on before bind, so no unwanted datagram can queue up in between. If any step
    // fails, Stop closes whatever was opened.
    if (!AcceptOnlyRequests(socket_) ||
        bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
        Stop();
        return false;
    }
    // Started last, when both the socket and the pipe are ready for Run.
    thread_ = std::thread(&DiscoveryResponder::Run, this);
    return true;
}

// May be called repeatedly or without a start: the thread is then not joinable and the descriptors
// are -1.
void DiscoveryResponder::Stop() {
    if (thread_.joinable()) {
        char one = 1;
        [[maybe_unused]] ssize_t n = write(stopPipe_[1], &one, 1);
        // Joining before the close keeps the thread from polling a descriptor that is closed or
        // already reused.
        thread_.join();
    }
    for (int* fd : {&socket_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

std::vector<DiscoveryDevice> DiscoveryResponder::Devices() const {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_;
}

std::vector<DiscoveryResponder::Received> DiscoveryResponder::ReceivedDatagrams() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<DiscoveryResponder::Applied> DiscoveryResponder::AppliedChanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return applied_;
}

size_t DiscoveryResponder::RepliesSent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return repliesSent_;
}

void DiscoveryResponder::Run() {
    for (;;) {
        pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {socket_, POLLIN, 0}};
        // Waits without a timeout. The pipe is checked first, so a stop wins over datagrams still
        // queued.
        if (poll(waits, 2, -1) < 0 || (waits[0].revents & POLLIN) != 0) {
            return;
        }
        uint8_t buffer[512];
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        // MSG_TRUNC makes recvfrom return the full length even when the buffer is smaller. A
        // 600-byte datagram gives 600: its first 512 bytes are recorded, and it is not handled.
        ssize_t n = recvfrom(socket_, buffer, sizeof buffer, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sender), &size);
        if (n < 0) {
            continue;
        }
        size_t kept = std::min(static_cast<size_t>(n), sizeof buffer);
        {
            // The lock is released before Handle, which takes it again; std::mutex cannot be
            // locked twice by one thread.
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back({std::vector<uint8_t>(buffer, buffer + kept), sender});
        }
        if (static_cast<size_t>(n) <= sizeof buffer) {
            Handle(buffer, static_cast<size_t>(n));
        }
    }
}

void DiscoveryResponder::Handle(const uint8_t* data, size_t size) {
    if (size < 24 || Get32(data) != kRequestMagic) {
        return; // a request cut short
    }
    const uint32_t type = Get32(data + 4);
    const uint32_t length = Get32(data + 20);
    if (type == kDiscover && size == 24 && length == 0) {
        // Works on a copy, so that the lock is not held while a long list of replies goes out.
        std::vector<DiscoveryDevice> devices = Devices();
        for (const DiscoveryDevice& device : devices) {
            uint8_t reply[96] = {};
            Put32(reply, kReplyMagic);
            Put32(reply + 4, kReply);
            // Twelve bytes of the request header are echoed in the reply.
            std::memcpy(reply + 8, data + 8, 12);
            Put32(reply + 20, 72);
            auto description = EncodeDeviceDescription(device);
            std::memcpy(reply + 24, description.data(), description.size());
            // Only a reply sent in full is counted.
            if (sendto(socket_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&replyTo_),
                       sizeof replyTo_) == static_cast<ssize_t>(sizeof reply)) {
                std::lock_guard<std::mutex> guard(lock_);
                ++repliesSent_;
            }
        }
        return;
    }
    // A set request is the 24-byte header plus a 72-byte description, yet its length field must be
    // 0.
    if (type != kSetNetwork || size != 96 || length != 0) {
        return;
    }
    const uint8_t* info = data + 24;
    std::lock_guard<std::mutex> guard(lock_);
    // The search does not stop at the first match, so entries that share a MAC are all changed,
    // each with its own record.
    for (size_t i = 0; i < devices_.size(); ++i) {
        DiscoveryDevice& device = devices_[i];
        if (std::memcmp(device.mac.data(), info, 6) != 0) {
            continue;
        }
        // A device takes its new network settings and keeps its identity.
        Applied change{i, device, device};
        change.after.ipMode = Get32(info + 8);
        change.after.ipAddress = Get32(info + 12);
        change.after.gateway = Get32(info + 16);
        change.after.subnetMask = Get32(info + 20);
        change.after.basePort = Get32(info + 24);
        change.after.httpPort = Get32(info + 28);
        device = change.after;
        // Moved only after the device has taken its copy of the new settings.
        applied_.push_back(std::move(change));
    }
}

} // namespace devsim
