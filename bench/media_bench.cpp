// Media receive throughput: the simulator's video packets on a session's data connection, read by
// the library's data-receive thread into a consumer, next to a plain TCP read of the same bytes
// on a raw session to the simulator with the same receive buffer. The two sides alternate over
// several rounds (the first side alternating too), so a noisy moment touches both alike; the
// ratio is the median of the rounds' ratios. Last line:
// media_ratio=<median library/raw> ratio_min=<x> ratio_max=<y> library_mb_s=<x> raw_mb_s=<y>
#include "quevo/include/quevo.h"
#include "tests/devsim/DeviceSimulator.h"

#include <algorithm>
#include <arpa/inet.h>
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
constexpr int kRounds = 9;

using Clock = std::chrono::steady_clock;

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
    devsim::DeviceSimulator sim;
    const int dev = sim.AddDevice();
    quevo_params_t p{};
    p.keepalive = 10;
    p.role = QUEVO_ROLE_CLIENT;
    p.timeout = 5;
    int err = 0;
    quevo_instance_t* inst = quevo_create(&p, nullptr, nullptr, 1, &err);
    intptr_t peer = 0;
    if (!inst ||
        quevo_connect_server(inst, "127.0.0.1", sim.Port(dev), &peer, nullptr, nullptr) != 0 ||
        !sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, std::chrono::seconds(10))) {
        fprintf(stderr, "session failed\n");
        exit(1);
    }
    Counter counter;
    quevo_set_dat_rcv(inst, peer, -1, &Counter::Rcv, &counter);
    const auto t0 = Clock::now();
    sim.StartMedia(dev, VideoAtFullSpeed(), {});
    while (counter.bytes.load() < kFrames * kFrameSize)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    sim.StopMedia(dev);
    quevo_term(inst);
    return s;
}

// Seconds for a plain reader of a raw session to the simulator to take the same bytes.
double RawRound() {
    devsim::DeviceSimulator sim;
    const int dev = sim.AddDevice();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sim.Port(dev));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fds[4];
    for (int i = 0; i < 4; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        const int rcvbuf = QUEVO_DATA_RCVBUF; // as the library's data connections
        if (i >= 2)
            setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        if (connect(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            perror("connect");
            exit(1);
        }
    }
    unsigned char accept_me[QUEVO_CMD_HEADER_SIZE + 8];
    quevo_put_cmd_header(accept_me, CMD_ACCEPT_ME, 8);
    quevo_put_u32(accept_me + 12, 0x5EED);
    quevo_put_u32(accept_me + 16, static_cast<uint32_t>(QUEVO_CHNL_NEW));
    if (send(fds[0], accept_me, sizeof(accept_me), MSG_NOSIGNAL) != sizeof(accept_me) ||
        !sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, std::chrono::seconds(10))) {
        fprintf(stderr, "raw session failed\n");
        exit(1);
    }
    std::vector<char> buf(MAX_FRAME_SIZE);
    uint64_t got = 0;
    const auto t0 = Clock::now();
    sim.StartMedia(dev, VideoAtFullSpeed(), {});
    while (got < kWireBytes) {
        ssize_t r = recv(fds[2], buf.data(), buf.size(), 0);
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    sim.StopMedia(dev);
    for (int fd : fds)
        close(fd);
    return s;
}

} // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main() {
    std::vector<double> ratios;
    std::vector<double> libTimes;
    std::vector<double> rawTimes;
    for (int i = 0; i < kRounds; ++i) {
        double raw = 0;
        double lib = 0;
        if (i % 2 == 0) {
            raw = RawRound();
            lib = LibraryRound();
        } else {
            lib = LibraryRound();
            raw = RawRound();
        }
        rawTimes.push_back(raw);
        libTimes.push_back(lib);
        ratios.push_back(raw / lib); // library throughput over raw throughput
    }
    const double mb = static_cast<double>(kWireBytes) / 1e6;
    const double lib_mb_s = mb / Median(libTimes);
    const double raw_mb_s = mb / Median(rawTimes);
    printf("frames=%llu frame_bytes=%zu rounds=%d\n", static_cast<unsigned long long>(kFrames),
           kFrameSize, kRounds);
    printf("media_ratio=%.3f ratio_min=%.3f ratio_max=%.3f library_mb_s=%.1f raw_mb_s=%.1f\n",
           Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()), lib_mb_s, raw_mb_s);
    quevo_peer_pool_destroy();
    return 0;
}
