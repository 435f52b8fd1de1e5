// Media receive throughput: the simulator's video packets on a session's data connection, read by
// the library's data-receive thread into a consumer, next to a plain TCP read of the same bytes
// with the same receive buffer. Last line:
// media_ratio=<library/raw> library_mb_s=<x> raw_mb_s=<y>
#include "quevo/include/quevo.h"
#include "tests/devsim/MediaSender.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFrameSize = 100000;
constexpr uint64_t kFrames = 3000;
constexpr uint64_t kWireBytes = kFrames * (kFrameSize + QUEVO_PACK_HEADER_SIZE);
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

int Listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
        perror("listen");
        exit(1);
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

devsim::MediaStreamSettings VideoAtFullSpeed() {
    devsim::MediaStreamSettings v;
    v.enabled = true;
    v.frameSize = kFrameSize;
    v.framesPerSecond = 0;
    v.keyFrameInterval = 25;
    v.frameLimit = kFrames;
    return v;
}

struct Counter {
    std::atomic<uint64_t> bytes{0};
    static int Rcv(void* user, intptr_t, int, int, char*, int size, char*, int) {
        static_cast<Counter*>(user)->bytes += static_cast<uint64_t>(size);
        return 0;
    }
};

// Seconds until the consumer has every frame byte.
double LibraryRound() {
    int port = 0;
    const int lst = Listen(&port);
    quevo_params_t p{};
    p.port = static_cast<uint32_t>(port);
    p.role = QUEVO_ROLE_CLIENT;
    p.timeout = 5;
    int err = 0;
    quevo_instance_t* inst = quevo_create(&p, nullptr, nullptr, 1, &err);
    intptr_t peer = 0;
    if (!inst || quevo_connect_server(inst, "127.0.0.1", port, &peer, nullptr, nullptr) != 0) {
        fprintf(stderr, "session failed\n");
        exit(1);
    }
    int fds[4];
    for (int& fd : fds)
        fd = accept(lst, nullptr, nullptr);
    Counter counter;
    quevo_set_dat_rcv(inst, peer, -1, &Counter::Rcv, &counter);
    devsim::MediaSender sender(fds[2], fds[3], VideoAtFullSpeed(), {});
    const auto t0 = Clock::now();
    sender.Start();
    while (counter.bytes.load() < kFrames * kFrameSize)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    sender.Stop();
    quevo_term(inst);
    for (int fd : fds)
        close(fd);
    close(lst);
    return s;
}

// Seconds for a plain reader to take the same bytes.
double RawRound() {
    int port = 0;
    const int lst = Listen(&port);
    const int rx = socket(AF_INET, SOCK_STREAM, 0);
    const int rcvbuf = QUEVO_DATA_RCVBUF; // as the library's data connections
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        perror("connect");
        exit(1);
    }
    const int tx = accept(lst, nullptr, nullptr);
    devsim::MediaSender sender(tx, -1, VideoAtFullSpeed(), {});
    std::vector<char> buf(MAX_FRAME_SIZE);
    uint64_t got = 0;
    const auto t0 = Clock::now();
    sender.Start();
    while (got < kWireBytes) {
        ssize_t r = recv(rx, buf.data(), buf.size(), 0);
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    sender.Stop();
    close(tx);
    close(rx);
    close(lst);
    return s;
}

} // namespace

int main() {
    double lib = 1e9;
    double raw = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        raw = std::min(raw, RawRound());
        lib = std::min(lib, LibraryRound());
    }
    const double mb = static_cast<double>(kWireBytes) / 1e6;
    const double lib_mb_s = mb / lib;
    const double raw_mb_s = mb / raw;
    printf("frames=%llu frame_bytes=%zu rounds=%d\n", static_cast<unsigned long long>(kFrames),
           kFrameSize, kRounds);
    printf("media_ratio=%.3f library_mb_s=%.1f raw_mb_s=%.1f\n", lib_mb_s / raw_mb_s, lib_mb_s,
           raw_mb_s);
    quevo_peer_pool_destroy();
    return 0;
}
