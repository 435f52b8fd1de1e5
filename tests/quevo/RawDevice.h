// A device side written with plain sockets: listens on 127.0.0.1, takes a client's four
// connections in order and lets a test read and write exact bytes on each.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Header(uint32_t start, uint32_t id, uint32_t size) {
    Bytes b(12);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(start >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(id >> (8 * i));
        b[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    return b;
}

inline Bytes Message(uint32_t id, const Bytes& body) {
    Bytes m = Header(0x01020304u, id, static_cast<uint32_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline uint32_t Word(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One session as the device sees it, in the client's connect order.
struct RawSession {
    int requests = -1; // client's cmd_tcp_s: its requests and keep-alives arrive here
    int notify = -1;   // client's cmd_tcp_r: device requests and unsolicited traffic go here
    int video = -1;    // client's dat_tcp_v
    int audio = -1;    // client's dat_tcp_a

    RawSession() = default;
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;
    RawSession(RawSession&& o) noexcept { *this = std::move(o); }
    RawSession& operator=(RawSession&& o) noexcept {
        std::swap(requests, o.requests);
        std::swap(notify, o.notify);
        std::swap(video, o.video);
        std::swap(audio, o.audio);
        return *this;
    }
    ~RawSession() { Close(); }

    void Close() {
        for (int* fd : {&requests, &notify, &video, &audio}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
};

// Reads exactly n bytes or throws after the deadline (generous, for sanitizer builds).
inline Bytes ReadExact(int fd, size_t n, int timeout_ms = 20000) {
    Bytes out(n);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            throw std::runtime_error("device read timed out");
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r <= 0)
            throw std::runtime_error("device connection closed");
        got += static_cast<size_t>(r);
    }
    return out;
}

// Reads one whole command message (header and body).
inline Bytes ReadMessage(int fd, int timeout_ms = 20000) {
    Bytes m = ReadExact(fd, 12, timeout_ms);
    Bytes body = ReadExact(fd, Word(m, 8), timeout_ms);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline void WriteAll(int fd, const Bytes& b) {
    size_t sent = 0;
    while (sent < b.size()) {
        ssize_t w = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (w <= 0)
            throw std::runtime_error("device write failed");
        sent += static_cast<size_t>(w);
    }
}

// True when the peer closed (or reset) the connection within the deadline.
inline bool WaitClosed(int fd, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

class RawDevice {
  public:
    RawDevice() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            listen(listen_fd_, 1024) != 0)
            throw std::runtime_error("device listen failed");
        socklen_t len = sizeof(a);
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawDevice() { close(listen_fd_); }
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    int Port() const { return port_; }

    int AcceptOne(int timeout_ms = 20000) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            throw std::runtime_error("device accept timed out");
        return accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // The client's four connections, in its connect order.
    RawSession Accept() {
        RawSession s;
        s.requests = AcceptOne();
        s.notify = AcceptOne();
        s.video = AcceptOne();
        s.audio = AcceptOne();
        return s;
    }

  private:
    int listen_fd_ = -1;
    int port_ = 0;
};
