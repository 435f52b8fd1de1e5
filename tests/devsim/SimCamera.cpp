// Encoding of the camera's pattern clips, and the camera thread of a simulated device that
// sends them on its sessions' data connections.
#include "tests/devsim/SimCamera.h"

#include "tests/devsim/SimCore.h"

#include "quevo/include/quevo_wire.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace devsim {
namespace {

// Red, green and blue from the high byte down, in the order of the bars from left to right in
// frame 0. CameraPatternRgb scales a position to 0..7, so the table must keep eight entries.
constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                               0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Width and height by picture size code, which is the index: code 17 is 1920x1080. The order must
// stay, and so must the second 720x480 at index 30, or the codes after it would shift. Each size
// is even, as the halved colour planes need.
constexpr int kSizes[][2] = {
    {720, 480},  {720, 240},   {352, 480},   {352, 240},   {720, 576},   {720, 288},   {352, 576},
    {352, 288},  {640, 480},   {800, 600},   {1024, 768},  {1280, 960},  {1280, 1024}, {1440, 900},
    {1600, 900}, {1680, 1050}, {1280, 720},  {1920, 1080}, {176, 128},   {176, 144},   {320, 288},
    {360, 288},  {320, 240},   {2048, 1536}, {2560, 1600}, {2592, 1936}, {1920, 1056}, {640, 360},
    {1440, 540}, {1792, 1344}, {720, 480},   {160, 90},    {160, 100},   {160, 120},   {180, 120},
    {240, 180},  {320, 180},   {320, 200},   {360, 244},   {480, 270},   {480, 300},   {480, 360},
    {640, 400},  {800, 450},   {800, 500},   {1024, 640},  {1280, 800},  {1600, 1200}, {1920, 1200},
};

// Limits to 0..255 before the cast, which would otherwise wrap an overshoot around to the opposite
// end.
uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// BT.601 limited range, the conversion the viewer's scaler undoes.
void ToYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v) {
    // Weights are in 1/256, and the 128 inside the brackets rounds before the shift. Pure red
    // gives y = 16 + (16958 >> 8) = 82, u = 128 - 38 = 90 and v = 128 + 112 = 240; white gives y =
    // 235.
    const int r = (rgb >> 16) & 0xFF;
    const int g = (rgb >> 8) & 0xFF;
    const int b = rgb & 0xFF;
    *y = Clip(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    *u = Clip(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    *v = Clip(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

// Encodes one whole loop of the pattern in memory, one packet per picture, so that Run can index
// frames by number. Any failure gives null rather than a partial clip.
std::shared_ptr<const CameraClip> Encode(int width, int height, int fps) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto clip = std::make_shared<CameraClip>();
    clip->width = width;
    clip->height = height;
    clip->framesPerSecond = fps;
    // A key frame about twice a second: every 12th at 25 fps. At 1 fps the half is 0, and the
    // fallback to 1 keeps the modulo here and in Run from dividing by zero.
    clip->keyInterval = fps / 2 > 0 ? fps / 2 : 1;
    // The three allocations are checked together, since the free calls at the end accept null and
    // clean up whichever succeeded.
    bool ok = c && frame && packet;
    if (ok) {
        c->width = width;
        c->height = height;
        // One tick is one frame, which lets pts simply be the frame number.
        c->time_base = {1, fps};
        c->framerate = {fps, 1};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->gop_size = clip->keyInterval;
        // Without B-frames packets leave in picture order, so packet i is picture i, and a frame
        // builds on earlier ones alone. Queue relies on this when it resumes at a key frame.
        c->max_b_frames = 0;
        // A twelfth of a bit per pixel: 1920x1080 at 25 fps comes to 4,320,000 bits per second.
        c->bit_rate = static_cast<int64_t>(width) * height * fps / 12;
        c->thread_count = 4;
        // The results of these option calls are not checked, so an H.264 encoder that lacks them
        // is still opened with its defaults.
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        // Every key frame repeats the parameter sets, so a viewer can start at any of them.
        av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
        ok = avcodec_open2(c, codec, nullptr) >= 0;
    }
    if (ok) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    const int count = fps * kCameraLoopSeconds;
    // One pass more than there are pictures: the pass with k == count flushes the encoder.
    for (int k = 0; ok && k <= count; ++k) {
        if (k < count) {
            // The encoder may still hold a reference to the previous picture's buffer; this gives
            // a private copy in that case before it is overwritten.
            ok = av_frame_make_writable(frame) >= 0;
            // The pattern does not change down a column: one row each of Y, U and V.
            std::vector<uint8_t> row[3] = {std::vector<uint8_t>(static_cast<size_t>(width)),
                                           std::vector<uint8_t>(static_cast<size_t>(width) / 2),
                                           std::vector<uint8_t>(static_cast<size_t>(width) / 2)};
            for (int x = 0; x < width; ++x) {
                uint8_t yy, uu, vv;
                ToYuv(CameraPatternRgb(static_cast<uint64_t>(k), fps, x, 0, width, height), &yy,
                      &uu, &vv);
                row[0][static_cast<size_t>(x)] = yy;
                // Colour is taken from the left pixel of each pair, without averaging. The second
                // test matters for an odd width: at width 5, x = 4 would write entry 2 of a row
                // that has two.
                if ((x & 1) == 0 && x / 2 < width / 2) {
                    row[1][static_cast<size_t>(x / 2)] = uu;
                    row[2][static_cast<size_t>(x / 2)] = vv;
                }
            }
            for (int y = 0; ok && y < height; ++y) {
                // Copied row by row because linesize may be larger than the width for alignment.
                std::memcpy(frame->data[0] + y * frame->linesize[0], row[0].data(), row[0].size());
                // 4:2:0 has one colour row for two brightness rows, so odd rows add none.
                if ((y & 1) == 0) {
                    std::memcpy(frame->data[1] + (y / 2) * frame->linesize[1], row[1].data(),
                                row[1].size());
                    std::memcpy(frame->data[2] + (y / 2) * frame->linesize[2], row[2].data(),
                                row[2].size());
                }
            }
            frame->pts = k;
            // Forces key frames onto multiples of keyInterval, because Run sets the key flag from
            // the index alone and does not look into the packet.
            frame->pict_type =
                k % clip->keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            ok = ok && avcodec_send_frame(c, frame) >= 0;
        } else {
            // A null frame ends the input, and the loop below then collects what the encoder still
            // holds.
            avcodec_send_frame(c, nullptr);
        }
        // Ends when the encoder wants more input or is drained, and on an error too; frames lost
        // that way show up in the count check below.
        while (ok && avcodec_receive_packet(c, packet) == 0) {
            clip->frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    if (!ok || clip->frames.size() != static_cast<size_t>(count)) {
        return nullptr;
    }
    return clip;
}

} // namespace

// The bars move left by one full width per loop, so the frame after the last equals frame 0 and
// the clip repeats without a jump. Halfway through the loop at width 720 the shift is 360, and x =
// 0 shows bar 360 * 8 / 720 = 4, magenta. The width must not be 0.
uint32_t CameraPatternRgb(uint64_t frame, int framesPerSecond, int x, int y, int width,
                          int height) {
    (void)y;
    (void)height;
    const uint64_t loop = static_cast<uint64_t>(framesPerSecond) * kCameraLoopSeconds;
    // A frame rate of 0 makes the loop empty; the picture then stands still instead of dividing by
    // zero.
    const uint64_t shift = loop ? (frame % loop) * static_cast<uint64_t>(width) / loop : 0;
    const uint64_t pos = (static_cast<uint64_t>(x) + shift) % static_cast<uint64_t>(width);
    return kBars[pos * 8 / static_cast<uint64_t>(width)];
}

void CameraPictureSize(uint32_t code, int* width, int* height) {
    // An unknown code falls back to entry 0, 720x480.
    if (code >= std::size(kSizes)) {
        code = 0;
    }
    *width = kSizes[code][0];
    *height = kSizes[code][1];
}

// Codes 0 to 3 depend on the input format: code 2 is 16 fps for format 256 and 20 for others.
// Codes 4 to 11 index kLow from 0, so code 6 is 6 fps. Code 160 is tested first, as the last line
// would make it 1. The result is at least 1.
int CameraFrameRate(uint32_t code, uint32_t inputFormat) {
    static constexpr int kNtsc[] = {30, 25, 20, 15};
    static constexpr int kPal[] = {25, 20, 16, 12};
    static constexpr int kLow[] = {10, 8, 6, 5, 4, 3, 2, 1};
    if (code == 160) {
        return 60;
    }
    if (code < 4) {
        return inputFormat == 256 ? kPal[code] : kNtsc[code];
    }
    return code < 12 ? kLow[code - 4] : 1;
}

// The lock is held while encoding, so cameras that want the same clip encode it once and share it,
// while requests for other clips wait as well. A null result is cached too, so a failed format is
// not tried again. Clips stay until the program ends.
std::shared_ptr<const CameraClip> CameraClipFor(int width, int height, int framesPerSecond) {
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, std::shared_ptr<const CameraClip>> clips;
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_tuple(width, height, framesPerSecond);
    auto it = clips.find(key);
    if (it != clips.end()) {
        return it->second;
    }
    auto clip = Encode(width, height, framesPerSecond);
    clips[key] = clip;
    return clip;
}

// ---- the camera thread ----

SimCamera::SimCamera(DeviceSimulator::Impl* impl, int device) : impl_(impl), device_(device) {
    thread_ = std::thread(&SimCamera::Run, this);
}

// The thread must be joined before the descriptors are closed, because Run uses targets_ without a
// lock.
SimCamera::~SimCamera() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (auto& [number, t] : targets_) {
        close(t.fds[0]);
        close(t.fds[1]);
    }
}

void SimCamera::SetVideo(bool sending) {
    // Atomic, so no lock is needed here. The wait in Run tests stop_ alone, so the change takes
    // effect at the next due time, when Look also reports it.
    sending_.store(sending);
    wake_.notify_all();
}

// Takes the device's parameters and sessions, and reports the camera in its channel table.
SimCamera::Settings SimCamera::Look() {
    // Runs on the camera thread. The simulator's lock covers the device and its sessions; targets_
    // belongs to this thread until it is joined.
    Settings s;
    std::lock_guard<std::mutex> guard(impl_->mu);
    Device& dev = impl_->Dev(device_);
    // A missing or empty parameter reads as 0, which selects 720x480 and the first frame rate.
    const auto byte = [&dev](uint16_t id) {
        auto it = dev.params.find(id);
        return it == dev.params.end() || it->second.empty() ? 0u : it->second[0];
    };
    // Low byte first: the bytes 0x00, 0x01 give 256, the format that selects the kPal rates.
    const auto word = [&dev](uint16_t id) {
        auto it = dev.params.find(id);
        return it == dev.params.end() || it->second.size() < 2
                   ? 0u
                   : static_cast<uint32_t>(it->second[0] | it->second[1] << 8);
    };
    CameraPictureSize(byte(0x0202), &s.width, &s.height);
    s.fps = CameraFrameRate(byte(0x0203), word(0x0223));
    // Sessions that are gone or closing are dropped before new ones are added; erase returns the
    // next iterator, so the loop advances just in the other branch.
    for (auto it = targets_.begin(); it != targets_.end();) {
        auto found = dev.sessions.find(it->first);
        if (found == dev.sessions.end() || found->second->closing) {
            close(it->second.fds[0]);
            close(it->second.fds[1]);
            it = targets_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [number, session] : dev.sessions) {
        // A session is taken once it has joined and has its four connections; before that its data
        // connections may not exist.
        if (session->count < 4 || !session->joined || session->closing || targets_.count(number)) {
            continue;
        }
        Target t;
        // Own duplicates let Run send after the simulator's lock is released: if the session
        // closes its descriptors, these stay valid and cannot come to mean another connection.
        t.fds[0] = dup(session->conn[kConnVideo].fd);
        t.fds[1] = dup(session->conn[kConnAudio].fd);
        if (t.fds[0] < 0 || t.fds[1] < 0) {
            if (t.fds[0] >= 0)
                close(t.fds[0]);
            if (t.fds[1] >= 0)
                close(t.fds[1]);
            // No target was stored, so the next Look tries this session again.
            continue;
        }
        for (int fd : t.fds)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kCameraSendBuffer, sizeof kCameraSendBuffer);
        targets_[number] = t;
    }
    const int32_t state = sending_.load() ? 1 : 0;
    // Clients are notified on a change of state, not on every call.
    if (dev.cameraState != state) {
        dev.cameraState = state;
        impl_->NotifyAll(dev, kNotifyCamera, Words({0, static_cast<uint32_t>(state)}));
    }
    return s;
}

// Adds a shared packet to one stream, or drops it when that queue is full. If video frame 5 is
// dropped with a key interval of 12, frames 6 to 11 are skipped and frame 12 resumes, given room.
// The counter includes the full-queue drops but not the skipped frames. Audio packets do not
// depend on each other and need no key.
void SimCamera::Queue(Target& t, int stream, const Packet& packet, bool key) {
    if (t.failed)
        return;
    Outgoing& out = t.out[stream];
    const bool video = stream == 0;
    if (video && t.needKey && !key)
        return; // the reader lost a frame this one builds on
    if (out.queue.size() >= (video ? kCameraQueuedVideo : kCameraQueuedAudio)) {
        dropped_.fetch_add(1);
        if (video)
            t.needKey = true;
        return;
    }
    if (video)
        t.needKey = false;
    out.queue.push_back(packet);
}

// Sends what the sockets take now and returns true if one of them is full. A failure on either
// stream ends both.
bool SimCamera::Flush(Target& t) {
    bool waiting = false;
    for (int stream = 0; stream < 2 && !t.failed; ++stream) {
        Outgoing& out = t.out[stream];
        while (!out.queue.empty()) {
            const std::vector<uint8_t>& bytes = *out.queue.front();
            // MSG_DONTWAIT affects this call alone, whereas O_NONBLOCK would also change the
            // session's own descriptor, which shares its flags. MSG_NOSIGNAL turns a closed peer
            // into an error instead of a SIGPIPE that would end the program.
            const ssize_t r = send(t.fds[stream], bytes.data() + out.offset,
                                   bytes.size() - out.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waiting = true;
                break;
            }
            if (r <= 0) {
                t.failed = true;
                break;
            }
            // A send may take part of a packet. The offset keeps the place, and the packet stays
            // in front until complete, since the receiver would lose the packet boundaries
            // otherwise.
            out.offset += static_cast<size_t>(r);
            if (out.offset == bytes.size()) {
                out.queue.pop_front();
                out.offset = 0;
            }
        }
    }
    if (t.failed) {
        // The failed target stays in the map until its session goes, which keeps Look from adding
        // the same session again.
        for (Outgoing& out : t.out) {
            out.queue.clear();
            out.offset = 0;
        }
        return false;
    }
    return waiting;
}

// Until a waiting connection takes bytes again, `until`, or at most a short step so that a
// stop is seen.
void SimCamera::WaitWritable(std::chrono::steady_clock::time_point until) {
    std::vector<pollfd> fds;
    for (auto& [number, t] : targets_) {
        for (int stream = 0; stream < 2; ++stream) {
            // Streams with nothing queued are left out: their sockets are usually writable and
            // would end the poll at once.
            if (!t.failed && !t.out[stream].queue.empty())
                fds.push_back({t.fds[stream], POLLOUT, 0});
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The 1 makes up for the truncation: 0.4 ms left becomes 1 ms rather than a busy loop of zero
    // waits. An overdue time gives 0.
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 20));
    poll(fds.data(), fds.size(), ms);
}

void SimCamera::Run() {
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<const CameraClip> clip;
    size_t index = 0;
    auto next = Clock::now();
    auto audioNext = next;
    const std::vector<uint8_t> samples(kCameraAudioBytes, 0xFF); // G.711 mu-law silence
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
        // lock_ guards stop_ and the wait, so it is released while encoding and sending; the
        // destructor can then set stop_ at any time.
        guard.unlock();
        const auto now = Clock::now();
        if (now >= next || now >= audioNext) {
            const Settings s = Look();
            if (!clip || clip->width != s.width || clip->height != s.height ||
                clip->framesPerSecond != s.fps) {
                // A new format starts at its first frame, a key frame, and readers must wait for
                // one, as frames of the old clip are no base for it. If encoding failed, clip is
                // null and audio goes on alone.
                clip = CameraClipFor(s.width, s.height, s.fps);
                index = 0;
                for (auto& [number, t] : targets_)
                    t.needKey = true;
            }
            if (now >= next) {
                if (sending_.load() && clip) {
                    const bool key = index % static_cast<size_t>(clip->keyInterval) == 0;
                    MediaPacketFields f;
                    f.opaque1 = static_cast<uint32_t>(index);
                    f.opaque2 =
                        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  now.time_since_epoch())
                                                  .count());
                    f.n1 = key ? QUEVO_PACK_FLAG_KEY : 0u;
                    const std::vector<uint8_t>& data = clip->frames[index];
                    const auto packet = std::make_shared<const std::vector<uint8_t>>(
                        BuildMediaPacket(f, data.data(), data.size()));
                    for (auto& [number, t] : targets_)
                        Queue(t, 0, packet, key);
                    // The wrap leads back to frame 0, a key frame, so the last frame needs no link
                    // to the first.
                    index = (index + 1) % clip->frames.size();
                } else {
                    // Frames left out while video is off break the chain, so each reader resumes
                    // at a key frame.
                    for (auto& [number, t] : targets_)
                        t.needKey = true;
                }
                // Counted from the planned time, not from now, so small delays do not add up. At
                // 25 fps the step is 40,000 microseconds.
                next += std::chrono::microseconds(1000000 / (s.fps > 0 ? s.fps : 1));
                if (next < now - std::chrono::seconds(1))
                    next = now; // a long stall is not caught up frame by frame
            }
            if (now >= audioNext) {
                const auto packet = std::make_shared<const std::vector<uint8_t>>(
                    BuildMediaPacket({}, samples.data(), samples.size()));
                // Passed as key, although audio has no key frames, so it is not held back.
                for (auto& [number, t] : targets_)
                    Queue(t, 1, packet, true);
                audioNext += std::chrono::milliseconds(1000 / kCameraAudioPerSecond);
                if (audioNext < now - std::chrono::seconds(1))
                    audioNext = now;
            }
        }
        bool waiting = false;
        // Flush stands first because the other order would skip the remaining targets as soon as
        // one was waiting.
        for (auto& [number, t] : targets_)
            waiting = Flush(t) || waiting;
        const auto due = std::min(next, audioNext);
        // With a socket full the thread sleeps in poll, which wake_ cannot interrupt; its 20 ms
        // limit bounds the delay of a stop.
        if (waiting)
            WaitWritable(due);
        guard.lock();
        if (!waiting)
            wake_.wait_until(guard, due, [this] { return stop_; });
    }
}

// ---- the simulator's camera calls ----

void DeviceSimulator::StartCamera(int device) {
    {
        std::lock_guard<std::mutex> guard(impl_->mu);
        impl_->Dev(device); // throws for a bad index before a thread starts
    }
    std::lock_guard<std::mutex> guard(impl_->cameraMu);
    // A second call for the same device finds its camera and changes nothing.
    auto& camera = impl_->cameras[device];
    if (!camera)
        camera = std::make_shared<SimCamera>(impl_.get(), device);
}

uint64_t DeviceSimulator::CameraFramesDropped(int device) const {
    std::lock_guard<std::mutex> guard(impl_->cameraMu);
    auto it = impl_->cameras.find(device);
    // Covers audio and video over all sessions of the device; 0 without a camera.
    return it == impl_->cameras.end() ? 0 : it->second->FramesDropped();
}

void DeviceSimulator::SetCameraVideo(int device, bool sending) {
    std::lock_guard<std::mutex> guard(impl_->cameraMu);
    auto it = impl_->cameras.find(device);
    // Without a started camera the call has no effect and is not remembered.
    if (it != impl_->cameras.end())
        it->second->SetVideo(sending);
}

} // namespace devsim
