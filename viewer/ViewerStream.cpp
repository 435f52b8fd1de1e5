// A viewer stream: session upkeep, frame assembly and statistics, decoding.
#include "viewer/ViewerStream.h"

#include "connection/DeviceCommands.h"
#include "connection/DeviceParams.h"
#include "viewer/PopupLayout.h"

#include <algorithm>
#include <cstring>

namespace viewer {
namespace {

// A frame this large is not a picture the decoder could take; it is dropped.
constexpr size_t kMaxFrameBytes = 16u << 20;
// Longest sleep of the session loop. Passing time notifies nobody, so a due reconnect or video
// loss is noticed up to this much late.
constexpr int kPollMs = 100;

} // namespace

ViewerStream::ViewerStream(int32_t handle, StreamTarget target, const ViewerTiming& timing,
                           IStreamOwner* owner)
    : handle_(handle), target_(std::move(target)), timing_(timing), owner_(owner) {}

ViewerStream::~ViewerStream() {
    Stop();
}

bool ViewerStream::Start() {
    quevo_params_t params{};
    std::strcpy(params.localaddr, "localhost");
    params.keepalive = static_cast<uint32_t>(timing_.keepAliveSeconds);
    params.role = QUEVO_ROLE_CLIENT;
    params.timeout = static_cast<uint32_t>(timing_.protocolSeconds);
    int error = 0;
    instance_ = quevo_create(&params, &ViewerStream::OnQuevoEvent, this, 1, &error);
    if (!instance_) {
        return false;
    }
    // Set before the threads start, which read them. The loss time therefore runs from here: with
    // the default timing, a stream that never connects reports video lost after about 2 seconds.
    windowStart_ = lastFrame_ = lastToken_ = Clock::now();
    sessionThread_ = std::thread(&ViewerStream::RunSession, this);
    decoderThread_ = std::thread(&ViewerStream::RunDecoder, this);
    return true;
}

void ViewerStream::Stop() {
    {
        // Set under the lock so that a thread cannot test the flag, miss the notification and then
        // fall asleep.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // A login waiting for a silent device is cut short: its session's sockets are shut down.
    if (const intptr_t opening = opening_.load(); opening != 0) {
        quevo_disconnect(instance_, opening);
    }
    // The session thread works on instance_, so it must have ended before quevo_term. The decoder
    // thread uses just the queue and can be joined last.
    if (sessionThread_.joinable()) {
        sessionThread_.join();
    }
    // The instance's end joins its receive threads: no media callback runs after it.
    quevo_term(instance_);
    instance_ = nullptr;
    if (decoderThread_.joinable()) {
        decoderThread_.join();
    }
}

void ViewerStream::SetDisplayRate(int picturesPerSecond) {
    displayRate_.store(std::max(picturesPerSecond, 0));
}

void ViewerStream::CameraCommand(int32_t command) {
    // The zoom is not sent to the device: the decoder thread stamps the new value on the next
    // picture.
    zoom_.store(ZoomAfterCommand(zoom_.load(), command));
}

int ViewerStream::OnQuevoEvent(void* user, intptr_t peer, int, int event, char*, int, int, int) {
    auto* self = static_cast<ViewerStream*>(user);
    // A loss reported for another peer, such as a session already replaced, is ignored. The
    // callback merely sets the flag; closing and reopening are left to RunSession.
    if (event == LN_CLIENT_LOST && peer == self->session_.load()) {
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->lost_ = true;
        }
        self->wake_.notify_all();
    }
    return 0;
}

int ViewerStream::OnMedia(void* user, intptr_t peer, int, int mt, char* buff, int size,
                          char* header, int) {
    if (size > 0 && buff && header) {
        quevo_frame_header_t h;
        // Copied out because a char buffer need not be aligned for the header struct.
        std::memcpy(&h, header, sizeof h);
        static_cast<ViewerStream*>(user)->Media(peer, mt, reinterpret_cast<uint8_t*>(buff), size,
                                                h);
    }
    return 0;
}

void ViewerStream::Media(intptr_t peer, int mt, const uint8_t* data, int size,
                         const quevo_frame_header_t& h) {
    if (mt == QUEVO_MT_AUDIO) {
        if (audioCounted_.load()) {
            std::lock_guard<std::mutex> guard(lock_);
            counts_.audioBytes += static_cast<uint64_t>(size);
        }
        return;
    }
    std::unique_lock<std::mutex> frameGuard(frameLock_);
    // A piece from another session discards the unfinished frame, so pieces of two sessions never
    // mix in one picture.
    if (peer != framePeer_) {
        framePeer_ = peer;
        frame_.clear();
    }
    // The opaque values of a frame are those of its first piece.
    if (frame_.empty()) {
        frameOpaque1_ = h.opaque1;
        frameOpaque2_ = h.opaque2;
    }
    if (frame_.size() + static_cast<size_t>(size) > kMaxFrameBytes) {
        frame_.clear();
        return;
    }
    frame_.insert(frame_.end(), data, data + size);
    // Frames above MAX_FRAME_SIZE arrive in pieces of that size; a shorter piece ends one.
    if (size == MAX_FRAME_SIZE) {
        return;
    }
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Frames count once complete, before the queue may drop them, so the statistics show what
        // arrived, not what was decoded.
        counts_.videoFrames += 1;
        counts_.videoBytes += frame_.size();
        LatchStatistics(now);
        lastFrame_ = now;
        // A decoder that falls behind loses the oldest frames, not the newest.
        while (queue_.size() >= static_cast<size_t>(queueDepth_.load())) {
            queue_.pop_front();
            queueOpaque_.pop_front();
            framesLost_ = true;
        }
        // queue_ and queueOpaque_ run in parallel: they must be pushed and popped together, under
        // lock_, or frames would get another frame's values.
        queue_.push_back(std::move(frame_));
        queueOpaque_.emplace_back(frameOpaque1_, frameOpaque2_);
    }
    // A moved-from vector is not guaranteed to be empty, and the next piece relies on empty() to
    // know that it starts a frame.
    frame_ = {};
    frameGuard.unlock();
    wake_.notify_all();
    SetVideo(Video::kPresent);
}

// Reports changes alone. The media and session threads both come here; testing and setting under
// one lock lets a single thread report each change. The owner is called after the release because
// it takes a lock of its own.
void ViewerStream::SetVideo(Video video) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (video_ == video) {
            return;
        }
        video_ = video;
    }
    owner_->StreamEvent(handle_, kViewerEventVideo, video == Video::kPresent ? 1 : 0, 0);
}

// The caller holds lock_. A window closes at the first call at least one second after its start;
// until then the previous rates stand. For example, 50 frames and 500,000 bytes in 2.0 s give 25
// pictures a second and 500,000 * 8 / 1000 / 2 = 2000 kbit/s. Adding 0.5 rounds to the nearest
// whole number.
void ViewerStream::LatchStatistics(Clock::time_point now) {
    const auto elapsed = std::chrono::duration<double>(now - windowStart_).count();
    if (elapsed < 1.0) {
        return;
    }
    latched_[0] = static_cast<int32_t>(counts_.videoFrames / elapsed + 0.5);
    latched_[1] = static_cast<int32_t>(counts_.videoBytes * 8 / 1000.0 / elapsed + 0.5);
    latched_[2] = static_cast<int32_t>(counts_.audioBytes * 8 / 1000.0 / elapsed + 0.5);
    counts_ = {};
    windowStart_ = now;
}

int32_t ViewerStream::Statistic(int32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    // Latching here too lets the rates fall to 0 when no more frames arrive to do it.
    LatchStatistics(Clock::now());
    switch (id) {
    case kStatisticVideoFps:
        return latched_[0];
    case kStatisticVideoKbps:
        return latched_[1];
    case kStatisticAudioKbps:
        return latched_[2];
    default:
        return 0;
    }
}

int32_t ViewerStream::StreamInfo(int32_t id) const {
    if (id != kInfoResolution && id != kInfoResolutionAlternative) {
        return 0;
    }
    // Once a decoded picture has given a code, both ids return it; before that, each returns its
    // own value read from the device at login.
    const int32_t picture = pictureCode_.load();
    return picture >= 0 ? picture : paramCode_[id == kInfoResolution ? 0 : 1].load();
}

bool ViewerStream::OpenSession() {
    intptr_t peer = 0;
    if (quevo_connect_server(instance_, target_.host.c_str(), target_.port, &peer, nullptr,
                             nullptr) != 0 ||
        peer == 0) {
        return false;
    }
    // Published before stop_ is tested, while Stop sets stop_ before reading opening_. Whichever
    // runs first, either Stop sees the peer and disconnects it, or the test below sees the flag.
    opening_.store(peer);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) {
            opening_.store(0);
            quevo_disconnect(instance_, peer);
            return false;
        }
    }
    const bool open = LoginSession(peer);
    opening_.store(0);
    return open;
}

bool ViewerStream::LoginSession(intptr_t peer) {
    uint8_t request[kLoginRequestBytes];
    BuildLoginRequest(request, target_.loginId, target_.password);
    uint32_t status = 0;
    uint8_t info[kDeviceInfoBytes] = {};
    if (DevLogin(instance_, peer, request, &status, info, timing_.loginSeconds) != 0 ||
        status != 0) {
        quevo_disconnect(instance_, peer);
        return false;
    }
    uint32_t code = 0;
    if (DevGetResolution1(instance_, peer, -1, &code, timing_.loginSeconds) == 0) {
        paramCode_[0].store(static_cast<int32_t>(code));
    }
    if (DevGetResolution2(instance_, peer, -1, &code, timing_.loginSeconds) == 0) {
        paramCode_[1].store(static_cast<int32_t>(code));
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        lost_ = false;
        lastFrame_ = Clock::now(); // the loss time counts from the open session
    }
    session_.store(peer);
    if (quevo_set_dat_rcv(instance_, peer, -1, &ViewerStream::OnMedia, this) != 0) {
        CloseSession();
        return false;
    }
    return true;
}

void ViewerStream::CloseSession() {
    // The exchange leaves 0 behind, so a repeated call does not disconnect the same peer twice.
    const intptr_t peer = session_.exchange(0);
    if (peer != 0) {
        quevo_disconnect(instance_, peer);
    }
}

// Connects, reconnects and watches for loss until stop_ is set. lock_ is held while the state is
// examined and released around network and owner calls, so after each of those the loop starts
// over or waits before testing again.
void ViewerStream::RunSession() {
    bool tried = false;
    Clock::time_point lastAttempt;
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        if (session_.load() == 0) {
            const auto spacing = std::chrono::milliseconds(timing_.reconnectMs);
            // The first attempt is immediate. Spacing counts from the start of an attempt: with
            // 4500 ms, one that fails after 3000 ms is followed by the next about 1500 ms later.
            if (!tried || now - lastAttempt >= spacing) {
                tried = true;
                lastAttempt = now;
                guard.unlock();
                const bool open = OpenSession();
                guard.lock();
                if (open) {
                    continue;
                }
            }
        } else if (lost_) {
            // Closing sets session_ to 0, so the next pass reconnects, at once if the last attempt
            // is old enough.
            lost_ = false;
            guard.unlock();
            CloseSession();
            SetVideo(Video::kLost);
            guard.lock();
            continue;
        }
        // Silence alone reports the loss but keeps the session open; the next complete frame sets
        // the video present again.
        if (video_ != Video::kLost &&
            now - lastFrame_ >= std::chrono::milliseconds(timing_.lossMs)) {
            guard.unlock();
            SetVideo(Video::kLost);
            guard.lock();
            continue;
        }
        wake_.wait_for(guard, std::chrono::milliseconds(kPollMs));
    }
    guard.unlock();
    CloseSession();
}

// Limits the display rate with a token bucket. At rate 10 with pictures 40 ms apart, each adds
// 0.4: from empty, the level goes 0.4, 0.8, 1.2 (shown, 0.2 left), 0.6, 1.0 (shown), so two of
// five pass.
bool ViewerStream::TakeDisplayToken(Clock::time_point now) {
    const int rate = displayRate_.load();
    if (rate <= 0) {
        return true;
    }
    const double elapsed = std::chrono::duration<double>(now - lastToken_).count();
    lastToken_ = now;
    // The cap of 2 keeps a long pause from saving up tokens for a burst.
    displayTokens_ = std::min(displayTokens_ + elapsed * rate, 2.0);
    if (displayTokens_ < 1.0) {
        return false;
    }
    displayTokens_ -= 1.0;
    return true;
}

void ViewerStream::RunDecoder() {
    VideoDecoder decoder;
    // Pictures are reused once the view has let go of them.
    std::vector<std::shared_ptr<Picture>> pool;
    int lastWidth = 0;
    int lastHeight = 0;
    // After lost frames the frames that follow miss what they refer to: their pictures are not
    // shown until a key frame starts the picture afresh.
    bool awaitKey = false;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        // Frames still queued at the stop are discarded undecoded.
        if (stop_) {
            return;
        }
        std::vector<uint8_t> frame = std::move(queue_.front());
        const auto [opaque1, opaque2] = queueOpaque_.front();
        queue_.pop_front();
        queueOpaque_.pop_front();
        // The queue's mark is taken over and cleared under the lock, then remembered locally until
        // a key frame is decoded.
        awaitKey = awaitKey || framesLost_;
        framesLost_ = false;
        guard.unlock();

        std::shared_ptr<Picture> picture;
        for (auto& p : pool) {
            // A count of 1 means that the pool alone holds the picture, so overwriting it cannot
            // disturb a view. With four pooled pictures all in use, the new one stays outside the
            // pool and is freed by its last user.
            if (p.use_count() == 1) {
                picture = p;
                break;
            }
        }
        if (!picture) {
            picture = std::make_shared<Picture>();
            if (pool.size() < 4) {
                pool.push_back(picture);
            }
        }
        // Decode comes first in the test: it fills keyFrame, and the decoder must receive the
        // frames even while their pictures are held back.
        if (decoder.Decode(frame.data(), frame.size(), opaque1, opaque2, picture.get()) &&
            (!awaitKey || picture->keyFrame)) {
            awaitKey = false;
            picture->zoom = zoom_.load();
            // The size is reported before the first picture of that size is handed on, and also
            // while the display is suspended.
            if (picture->width != lastWidth || picture->height != lastHeight) {
                lastWidth = picture->width;
                lastHeight = picture->height;
                const int32_t code = ResolutionCodeForSize(lastWidth, lastHeight);
                pictureCode_.store(code);
                owner_->StreamEvent(handle_, kViewerEventResolution, 0, code);
            }
            // Suspension is tested first so that hidden pictures use up no display tokens.
            if (!suspended_.load() && TakeDisplayToken(std::chrono::steady_clock::now())) {
                owner_->StreamPicture(handle_, picture);
            }
        }
        guard.lock();
    }
}

} // namespace viewer
