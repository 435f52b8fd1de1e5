// The simulated device's media: video and audio data packets on the data connections of a
// session, and the UDP datagrams of a frame. Built on the wire format alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace devsim {

// Header words of a media packet other than magic, checksum and size.
struct MediaPacketFields {
    uint32_t packCur = 0;
    uint32_t opaque1 = 0;
    uint32_t opaque2 = 0;
    uint32_t chnlid = 0;
    uint32_t n1 = 0;
    uint32_t n2 = 0;
    uint32_t n3 = 0;
};

// 40-byte header with `size` = size, then the payload. A false validChecksum breaks the sum.
std::vector<uint8_t> BuildMediaPacket(const MediaPacketFields& fields, const uint8_t* payload,
                                      size_t size, bool validChecksum = true);

// The datagrams of one frame: payload cut at packSizeBase, each with pack_cur = frameNumber,
// the key flag when asked, packs_in_frame and pack_num in n3.
std::vector<std::vector<uint8_t>> BuildUdpFrame(uint32_t frameNumber,
                                                const std::vector<uint8_t>& frame,
                                                uint16_t packSizeBase, bool key, uint32_t chnlid);

// Byte i of frame number `frame`, so a receiver can check what it got.
inline uint8_t MediaPatternByte(uint32_t frame, size_t i) {
    return static_cast<uint8_t>(frame * 31u + i * 7u + (i >> 8));
}
std::vector<uint8_t> MediaPatternFrame(uint32_t frame, size_t size);

// Writes all bytes to a blocking or non-blocking stream socket; false when it fails.
bool SendAllBytes(int fd, const void* data, size_t size);

struct MediaStreamSettings {
    bool enabled = false;
    size_t frameSize = 4096;
    double framesPerSecond = 25;    // 0: as fast as the connection takes them
    uint32_t keyFrameInterval = 25; // every Nth frame, from the first, carries the key flag
    uint32_t chnlid = 0;
    uint64_t frameLimit = 0; // 0: until stopped
    // Faults: after every Nth frame this many bytes of garbage; every Nth frame with a broken
    // header checksum (0: never). Counted from frame 1, so frame 0 is always sound.
    uint32_t garbageEvery = 0;
    size_t garbageBytes = 0;
    uint32_t badChecksumEvery = 0;
};

// Sends pattern frames on the video and audio data connections, one thread per stream.
// Frame k (counting from 0) carries opaque1 = k, its key flag in n1 and the bytes of
// MediaPatternFrame(0, frameSize).
class MediaSender {
  public:
    MediaSender(int videoFd, int audioFd, MediaStreamSettings video, MediaStreamSettings audio);
    ~MediaSender();
    MediaSender(const MediaSender&) = delete;
    MediaSender& operator=(const MediaSender&) = delete;

    void Start();
    void Stop();
    // True once every enabled stream with a frame limit has sent it (or failed).
    bool Finished() const;
    uint64_t FramesSent(int mt) const { return framesSent_[mt].load(); }
    uint64_t BytesSent(int mt) const { return bytesSent_[mt].load(); }

  private:
    void Run(int mt);
    bool Send(int fd, const std::vector<uint8_t>& bytes); // false: failed or stopped

    int fds_[2];
    MediaStreamSettings settings_[2];
    std::atomic<uint64_t> framesSent_[2]{};
    std::atomic<uint64_t> bytesSent_[2]{};
    std::atomic<bool> done_[2]{};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread threads_[2];
};

} // namespace devsim
