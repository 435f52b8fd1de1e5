// One live stream of the viewer component: its own protocol instance and session to the
// device (connect, login, reconnect), the media consumer that cuts frames and counts the
// statistics, and the decoder thread that turns frames into pictures.
#pragma once

#include "viewer/VideoDecoder.h"

#include "quevo/include/quevo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace viewer {

// Times of a stream; tests shorten them.
struct ViewerTiming {
    int lossMs = 2000;         // no frame this long: video lost
    int reconnectMs = 4500;    // spacing of connect attempts, as the connection manager's
    int protocolSeconds = 1;   // the instance's connect and read time-out
    int loginSeconds = 3;      // login and the resolution read
    int keepAliveSeconds = 10; // a session silent this long is lost
};

struct StreamTarget {
    std::string host;
    int port = 0;
    int channel = 1;
    std::string loginId;
    std::string password;
};

// What a stream reports; called on the stream's threads, never under a lock of the caller.
class IStreamOwner {
  public:
    virtual void StreamEvent(int32_t handle, int32_t eventType, int32_t state, int32_t value) = 0;
    virtual void StreamPicture(int32_t handle, const PicturePtr& picture) = 0;

  protected:
    ~IStreamOwner() = default;
};

constexpr int32_t kViewerEventVideo = 1;      // state 1 video present, 0 lost
constexpr int32_t kViewerEventResolution = 6; // value: resolution code of the picture

constexpr int32_t kStatisticVideoKbps = 1;
constexpr int32_t kStatisticVideoFps = 2;
constexpr int32_t kStatisticAudioKbps = 4;
constexpr int32_t kInfoResolution = 2;
constexpr int32_t kInfoResolutionAlternative = 7;

class ViewerStream {
  public:
    ViewerStream(int32_t handle, StreamTarget target, const ViewerTiming& timing,
                 IStreamOwner* owner);
    ~ViewerStream(); // Stop
    ViewerStream(const ViewerStream&) = delete;
    ViewerStream& operator=(const ViewerStream&) = delete;

    bool Start(); // false when the protocol instance could not be made
    // Ends the session and joins every thread; no owner call follows its return.
    void Stop();

    void SetSuspended(bool suspended) { suspended_.store(suspended); }
    void SetAudioCounted(bool counted) { audioCounted_.store(counted); }
    void SetQueueDepth(int frames) { queueDepth_.store(frames < 1 ? 1 : frames); }
    void SetDisplayRate(int picturesPerSecond);
    void ResetZoom() { zoom_.store(1.0f); }
    void CameraCommand(int32_t command);
    float Zoom() const { return zoom_.load(); }

    int32_t Statistic(int32_t id);
    int32_t StreamInfo(int32_t id) const;
    intptr_t Session() const { return session_.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Video { kUnknown, kPresent, kLost };

    static int OnQuevoEvent(void* user, intptr_t peer, int chnl, int event, char* data, int size,
                            int, int);
    static int OnMedia(void* user, intptr_t peer, int chnl, int mt, char* buff, int size,
                       char* header, int);
    void Media(intptr_t peer, int mt, const uint8_t* data, int size,
               const quevo_frame_header_t& header);
    void RunSession();
    bool OpenSession();
    bool LoginSession(intptr_t peer);
    void CloseSession();
    void RunDecoder();
    void SetVideo(Video video);
    void LatchStatistics(Clock::time_point now);
    bool TakeDisplayToken(Clock::time_point now);

    const int32_t handle_;
    const StreamTarget target_;
    const ViewerTiming timing_;
    IStreamOwner* const owner_;
    quevo_instance_t* instance_ = nullptr;

    std::mutex lock_; // stop flag, lost flag, frame queue, video state, statistics
    std::condition_variable wake_;
    bool stop_ = false;
    bool lost_ = false;
    std::atomic<intptr_t> session_{0};
    std::atomic<intptr_t> opening_{0}; // a session still logging in; Stop closes it at once
    std::thread sessionThread_;
    std::thread decoderThread_;

    // The frame being put together from pieces, and the session it comes from: a reopened
    // session has its own data thread, so the old one may still be delivering.
    std::mutex frameLock_;
    intptr_t framePeer_ = 0;
    std::vector<uint8_t> frame_;
    uint32_t frameOpaque1_ = 0;
    uint32_t frameOpaque2_ = 0;

    std::deque<std::vector<uint8_t>> queue_;
    std::deque<std::pair<uint32_t, uint32_t>> queueOpaque_;
    bool framesLost_ = false; // the queue dropped frames the decoder has not yet heard of
    Video video_ = Video::kUnknown;
    Clock::time_point lastFrame_;
    struct Counters {
        uint64_t videoFrames = 0;
        uint64_t videoBytes = 0;
        uint64_t audioBytes = 0;
    } counts_;
    Clock::time_point windowStart_;
    int32_t latched_[3] = {0, 0, 0}; // fps, video kbit/s, audio kbit/s

    std::atomic<bool> suspended_{false};
    std::atomic<bool> audioCounted_{true};
    std::atomic<int> queueDepth_{5};
    std::atomic<int> displayRate_{0};
    std::atomic<float> zoom_{1.0f};
    std::atomic<int32_t> pictureCode_{-1};       // code of the last decoded picture, -1 none
    std::atomic<int32_t> paramCode_[2] = {0, 0}; // the device's resolution1 and resolution2
    // Decoder thread only.
    double displayTokens_ = 0;
    Clock::time_point lastToken_;
};

} // namespace viewer
