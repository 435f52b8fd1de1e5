// The simulated device's camera: H.264 video of a moving colour-bar pattern (encoded with
// libavcodec at the device's resolution and frame-rate parameters) and G.711-sized audio
// frames on the data connections of every open session.
#pragma once

#include "tests/devsim/DeviceSimulator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devsim {

// The pattern of frame `frame` (counted from the camera's start) at pixel x, y of a
// width x height picture, as 0xRRGGBB: eight vertical colour bars sliding left by one
// picture width every kCameraLoopSeconds.
constexpr int kCameraLoopSeconds = 2;
uint32_t CameraPatternRgb(uint64_t frame, int framesPerSecond, int x, int y, int width, int height);

// Picture size of a resolution parameter code (0x0202); 720 x 480 for a code without one.
void CameraPictureSize(uint32_t code, int* width, int* height);
// Frames per second of a frame-rate parameter code (0x0203) for an input format (0x0223).
int CameraFrameRate(uint32_t code, uint32_t inputFormat);

// An audio frame: 832 bytes of G.711 samples, ten a second.
constexpr size_t kCameraAudioBytes = 832;
constexpr int kCameraAudioPerSecond = 10;

// One encoded loop of kCameraLoopSeconds of the pattern, a key frame every half second;
// shared by every camera with the same size and rate. Null when no H.264 encoder is there.
struct CameraClip {
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
    int keyInterval = 0;
    std::vector<std::vector<uint8_t>> frames;
};
std::shared_ptr<const CameraClip> CameraClipFor(int width, int height, int framesPerSecond);

// Send buffer of the camera's data connections, fixed as a device's are.
constexpr int kCameraSendBuffer = 128 * 1024;
// Packets a session's stream may have waiting; a reader that falls further behind loses
// frames (video then resumes at a key frame), as an encoder's would.
constexpr size_t kCameraQueuedVideo = 15;
constexpr size_t kCameraQueuedAudio = 5;

// The camera of one device: a thread that sends the clip of the device's present resolution
// and frame rate on every open session (each starting at a key frame) and the audio frames.
// Sends never wait: each session's streams have a bounded queue of their own, so one reader
// that does not keep up never holds back the others.
class SimCamera {
  public:
    SimCamera(DeviceSimulator::Impl* impl, int device);
    ~SimCamera(); // stops and joins the thread
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;
    void SetVideo(bool sending);
    uint64_t FramesDropped() const { return dropped_.load(); }

  private:
    struct Settings {
        int width = 720;
        int height = 480;
        int fps = 30;
    };
    using Packet = std::shared_ptr<const std::vector<uint8_t>>;
    struct Outgoing {
        std::deque<Packet> queue;
        size_t offset = 0; // bytes of the front packet already sent
    };
    struct Target {
        int fds[2] = {-1, -1}; // duplicates of the session's video and audio connections
        bool needKey = true;
        bool failed = false; // a send failed: the session is going away
        Outgoing out[2];
    };
    Settings Look();
    void Run();
    void Queue(Target& t, int stream, const Packet& packet, bool key);
    bool Flush(Target& t); // true when bytes are still waiting
    void WaitWritable(std::chrono::steady_clock::time_point until);

    DeviceSimulator::Impl* const impl_;
    const int device_;
    std::atomic<bool> sending_{true};
    std::atomic<uint64_t> dropped_{0};
    std::map<int, Target> targets_; // by session number; camera thread only
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace devsim
