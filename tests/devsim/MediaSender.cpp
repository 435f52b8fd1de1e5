// Media packets of the simulated device: header building, UDP frame cutting and the paced
// sender threads of the two data connections.
#include "tests/devsim/MediaSender.h"

#include "quevo/include/quevo_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace devsim {

// Builds media packets and sends them at a steady pace over two sockets, index 0 for video and 1
// for audio. Each enabled stream has its own thread in Run, which wraps one shared pattern payload
// in a fresh header per frame and passes it to Send. Start clears the stop flag before launching
// threads; Stop sets it under the lock, wakes them and joins them, so the sockets must stay open
// until it returns. BuildUdpFrame uses the same packet builder but hands its pieces back to the
// caller instead of sending them.
std::vector<uint8_t> BuildMediaPacket(const MediaPacketFields& f, const uint8_t* payload,
                                      size_t size, bool validChecksum) {
    std::vector<uint8_t> p(QUEVO_PACK_HEADER_SIZE + size);
    uint8_t* h = p.data();
    quevo_put_u32(h, QUEVO_PACK_MAGIC);
    quevo_put_u32(h + 8, f.packCur);
    quevo_put_u32(h + 12, static_cast<uint32_t>(size));
    quevo_put_u32(h + 16, f.opaque1);
    quevo_put_u32(h + 20, f.opaque2);
    quevo_put_u32(h + 24, f.chnlid);
    quevo_put_u32(h + 28, f.n1);
    quevo_put_u32(h + 32, f.n2);
    quevo_put_u32(h + 36, f.n3);
    // Computed once the other fields are in place, while the checksum word is still zero from the
    // vector's construction. Adding 1 gives a wrong value for any sum, even when it wraps.
    uint32_t sum = quevo_pack_checksum(h);
    quevo_put_u32(h + 4, validChecksum ? sum : sum + 1);
    if (size > 0)
        std::memcpy(h + QUEVO_PACK_HEADER_SIZE, payload, size);
    return p;
}

// Cuts the frame into pieces of packSizeBase bytes, the last one shorter. 2500 bytes at 1000 give
// (2500 + 999) / 1000 = 3 packets of 1000, 1000 and 500 bytes.
std::vector<std::vector<uint8_t>> BuildUdpFrame(uint32_t frameNumber,
                                                const std::vector<uint8_t>& frame,
                                                uint16_t packSizeBase, bool key, uint32_t chnlid) {
    std::vector<std::vector<uint8_t>> out;
    // A base of 0 would divide by zero, so cutting uses 1, while the header still carries the 0.
    size_t base = packSizeBase ? packSizeBase : 1;
    uint32_t packs = static_cast<uint32_t>((frame.size() + base - 1) / base);
    // An empty frame still yields one packet, with a header and no payload.
    if (packs == 0)
        packs = 1;
    for (uint32_t i = 0; i < packs; ++i) {
        size_t off = i * base;
        size_t n = off < frame.size() ? std::min(base, frame.size() - off) : 0;
        MediaPacketFields f;
        f.packCur = frameNumber;
        f.opaque1 = frameNumber;
        f.chnlid = chnlid;
        f.n1 = (key ? QUEVO_PACK_FLAG_KEY : 0u) | (static_cast<uint32_t>(packSizeBase) << 16);
        // Packet count in the low half, index in the high half: the last of three carries
        // 0x00020003.
        f.n3 = (packs & 0xFFFFu) | (i << 16);
        out.push_back(BuildMediaPacket(f, frame.data() + off, n));
    }
    return out;
}

std::vector<uint8_t> MediaPatternFrame(uint32_t frame, size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = MediaPatternByte(frame, i);
    return v;
}

// Blocks until everything is sent. The 5 s limit applies to each wait, not to the whole call, and
// after a failure part of the data may already have gone out.
bool SendAllBytes(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t r = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            size -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd pf{fd, POLLOUT, 0};
        if (poll(&pf, 1, 5000) <= 0 || (pf.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

MediaSender::MediaSender(int videoFd, int audioFd, MediaStreamSettings video,
                         MediaStreamSettings audio)
    : fds_{videoFd, audioFd}, settings_{video, audio} {}

MediaSender::~MediaSender() {
    Stop();
}

void MediaSender::Start() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = false;
    }
    for (int mt = 0; mt < 2; ++mt) {
        // Set before the thread exists, so it cannot overwrite the thread's own true. A disabled
        // stream counts as done at once.
        done_[mt] = !settings_[mt].enabled;
        if (settings_[mt].enabled && !threads_[mt].joinable())
            threads_[mt] = std::thread(&MediaSender::Run, this, mt);
    }
}

void MediaSender::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, because Run and Send take it to see stop_ and would otherwise
    // deadlock.
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

// True says that sending has ended, by limit, stop or failure, not that every frame went out.
bool MediaSender::Finished() const {
    return done_[0].load() && done_[1].load();
}

bool MediaSender::Send(int fd, const std::vector<uint8_t>& bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    int idleMs = 0;
    while (left > 0) {
        ssize_t r = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            left -= static_cast<size_t>(r);
            // Progress resets the count, so only 50 empty waits of 100 ms in a row end the
            // connection.
            idleMs = 0;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // A full connection: wait in short steps so Stop is seen, and give up after 5 s.
        pollfd pf{fd, POLLOUT, 0};
        const int n = poll(&pf, 1, 100);
        if (n < 0 || (n > 0 && (pf.revents & (POLLERR | POLLHUP))))
            return false;
        if (n == 0 && (idleMs += 100) >= 5000)
            return false;
        std::lock_guard<std::mutex> g(lock_);
        if (stop_)
            return false;
    }
    return true;
}

void MediaSender::Run(int mt) {
    const MediaStreamSettings& s = settings_[mt];
    auto next = std::chrono::steady_clock::now();
    // 25 frames per second give 40 ms; a rate of 0 or less gives no period, and frames go out as
    // fast as the socket takes them.
    const auto period = s.framesPerSecond > 0
                            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(1.0 / s.framesPerSecond))
                            : std::chrono::steady_clock::duration::zero();
    // One pattern frame serves every frame number, so fast runs measure the path, not memset.
    std::vector<uint8_t> payload = MediaPatternFrame(0, s.frameSize);
    for (uint64_t k = 0; s.frameLimit == 0 || k < s.frameLimit; ++k) {
        {
            std::unique_lock<std::mutex> g(lock_);
            if (period.count() > 0)
                wake_.wait_until(g, next, [this] { return stop_; });
            if (stop_)
                break;
        }
        // Advances from the planned time, not the current one, so delays do not add up and a late
        // thread catches up by sending without waiting.
        next += period;
        MediaPacketFields f;
        f.opaque1 = static_cast<uint32_t>(k);
        f.chnlid = s.chnlid;
        bool key = s.keyFrameInterval > 0 && k % s.keyFrameInterval == 0;
        f.n1 = key ? QUEVO_PACK_FLAG_KEY : 0u;
        // Frame 0 is spared: with 10, frames 10, 20 and so on get a bad checksum.
        const bool badSum = s.badChecksumEvery > 0 && k > 0 && k % s.badChecksumEvery == 0;
        std::vector<uint8_t> pkt = BuildMediaPacket(f, payload.data(), payload.size(), !badSum);
        // The header's size was set before these bytes were added, so they lie between this packet
        // and the next.
        if (s.garbageEvery > 0 && k > 0 && k % s.garbageEvery == 0)
            pkt.insert(pkt.end(), s.garbageBytes, 0xA5);
        if (!Send(fds_[mt], pkt))
            break;
        // Reached only after a complete send; the byte count includes headers and garbage.
        bytesSent_[mt] += pkt.size();
        framesSent_[mt]++;
    }
    done_[mt] = true;
}

} // namespace devsim
