// The viewer component against a simulated camera over loopback.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/SimCamera.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/PopupLayout.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using viewer::CViewerCtrl;
using viewer_test::Recorder;
using viewer_test::WaitFor;

// Runs the viewer control end to end against a simulated device on the loopback address. The
// fixture starts a camera and registers one Recorder for both events and pictures; a test then
// opens a stream, disturbs the device or sends commands, and checks what was recorded. Opening
// returns before login and pictures are there, so tests poll with WaitFor before they look at
// results. The address built here carries the port of the simulated device.
std::string Address(uint16_t port) {
    return "quevo://127.0.0.1:" + std::to_string(port) + "//video1+audio1";
}

// Linux lists one directory per thread of the process under /proc/self/task; the entries "." and
// ".." are skipped. If the directory cannot be opened the count is 0.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

class ViewerCtrlTest : public testing::Test {
  protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so tests may rely on a valid
    // device index and view.
    void SetUp() override {
        device_ = sim_.AddDevice();
        ASSERT_GE(device_, 0);
        sim_.StartCamera(device_);
        ctrl_.Advise(&recorder_);
        viewer::CViewerView* view = nullptr;
        ASSERT_EQ(ctrl_.GetViewObject(&view), viewer::kViewerOk);
        view->SetPictureSink(&recorder_);
        view_ = view;
    }
    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. A failed open
    // therefore still reaches AttachStream, and the test goes on with whatever handle it got.
    int32_t Open() {
        int32_t handle = 0;
        EXPECT_EQ(ctrl_.OpenStream(Address(sim_.Port(device_)), "admin", "9876", &handle),
                  viewer::kViewerOk);
        view_->AttachStream(0, 0, handle);
        return handle;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // control goes before the recorder it reports to and before the simulator it is connected to.
    devsim::DeviceSimulator sim_;
    int device_ = -1;
    Recorder recorder_;
    CViewerCtrl ctrl_;
    viewer::CViewerView* view_ = nullptr;
};

// "" when the picture shows the simulated camera's pattern of the frame it is tagged with,
// else what differs. The pattern is constant over a bar; the middle of a few bars is sampled.
std::string PatternMismatch(const viewer::Picture& p) {
    if (p.width != 720 || p.height != 480) {
        return "size " + std::to_string(p.width) + "x" + std::to_string(p.height);
    }
    // Four of the eight bars, each 90 pixels wide in a 720-pixel picture.
    for (int bar : {0, 2, 5, 7}) {
        int x = -1;
        // Bars move from frame to frame, so the bar is looked up by colour in the expected
        // pattern, never in the picture itself. The search starts at 12 to keep probe - 12 from
        // going negative.
        for (int probe = 12; probe < p.width; ++probe) {
            const uint32_t left = devsim::CameraPatternRgb(p.opaque1, 30, probe - 12, 0, 720, 480);
            const uint32_t here = devsim::CameraPatternRgb(p.opaque1, 30, probe, 0, 720, 480);
            const uint32_t right = devsim::CameraPatternRgb(p.opaque1, 30, probe + 12, 0, 720, 480);
            // The same colour 12 pixels to either side keeps the sample away from bar edges, where
            // compression and halved colour resolution mix neighbours. The bar's own colour is
            // read from frame 0 at its middle, x = 225 for bar 2.
            if (left == here && right == here &&
                here == devsim::CameraPatternRgb(0, 30, bar * 90 + 45, 0, 720, 480)) {
                x = probe;
                break;
            }
        }
        if (x < 0) {
            return "bar " + std::to_string(bar) + " not found";
        }
        const uint32_t want = devsim::CameraPatternRgb(p.opaque1, 30, x, 0, 720, 480);
        // Row 240 is the middle of the picture. The expected colour was computed for row 0, which
        // works because a bar has one colour over its full height.
        const uint8_t* px = p.pixels.data() + 240 * p.stride + x * 4;
        for (int c = 0; c < 3; ++c) {
            // Picture bytes run blue, green, red while the expected value is 0xRRGGBB: for c = 0
            // this reads px[2] against a shift of 16, for c = 2 px[0] against a shift of 0.
            const int got = px[2 - c];
            const int wanted = static_cast<int>((want >> (16 - 8 * c)) & 0xFF);
            // A wide tolerance for lossy coding, yet narrow enough to notice a bar of another
            // colour.
            if (std::abs(got - wanted) > 40) {
                return "frame " + std::to_string(p.opaque1) + ", bar " + std::to_string(bar) +
                       ", colour " + std::to_string(c) + ": " + std::to_string(got) +
                       " for " + std::to_string(wanted);
            }
        }
    }
    return "";
}

TEST_F(ViewerCtrlTest, DecodedPicturesShowThePatternSent) {
    Open();
    // Must be an ASSERT: the next line dereferences the last picture, which exists only once one
    // has arrived.
    ASSERT_TRUE(WaitFor([&] { return recorder_.Pictures() >= 5; }, 10s));
    EXPECT_EQ(PatternMismatch(*recorder_.LastPicture()), "");
}

// Holds the decoder in its picture callback while asked to, and checks every picture.
class HoldingSink : public viewer::IPictureSink {
  public:
    void OnPicture(const viewer::PicturePtr& picture) override {
        std::unique_lock<std::mutex> guard(lock_);
        // Blocks the thread that delivers the picture. The wait gives up the lock meanwhile, so
        // Hold can still get in to release it.
        released_.wait(guard, [this] { return !hold_; });
        ++checked_;
        const std::string mismatch = PatternMismatch(*picture);
        // Only the first mismatch is kept; later ones may just follow from it.
        if (!mismatch.empty() && firstMismatch_.empty()) {
            firstMismatch_ = mismatch;
        }
    }
    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            hold_ = hold;
            if (hold) {
                // Counting restarts with the hold, so Checked() afterwards covers only pictures
                // let through since then.
                checked_ = 0;
            }
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        released_.notify_all();
    }
    int Checked() const {
        std::lock_guard<std::mutex> guard(lock_);
        return checked_;
    }
    std::string FirstMismatch() const {
        std::lock_guard<std::mutex> guard(lock_);
        return firstMismatch_;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool hold_ = false;
    int checked_ = 0;
    std::string firstMismatch_;
};

// A decoder that fell behind loses frames; what it shows afterwards is never a picture decoded
// without the frame it depends on.
TEST_F(ViewerCtrlTest, ADecoderThatFellBehindShowsOnlyWholePictures) {
    HoldingSink sink;
    view_->SetPictureSink(&sink);
    Open();
    ASSERT_TRUE(WaitFor([&] { return sink.Checked() >= 3; }, 10s));
    // Pictures must be right before the hold, or a later mismatch would say nothing about falling
    // behind.
    ASSERT_EQ(sink.FirstMismatch(), "");
    sink.Hold(true);
    std::this_thread::sleep_for(700ms); // about twenty frames for a queue of five
    sink.Hold(false);
    // Thirty pictures are about a second of video, enough to see what follows the lost frames.
    ASSERT_TRUE(WaitFor([&] { return sink.Checked() >= 30; }, 10s));
    EXPECT_EQ(sink.FirstMismatch(), "");
    // The sink is local to the test while the view lives on in the fixture, so the view is pointed
    // back at the recorder before the sink goes.
    view_->SetPictureSink(&recorder_);
}

TEST_F(ViewerCtrlTest, StatisticsFollowTheSimulatedRates) {
    const int32_t h = Open();
    ASSERT_TRUE(WaitFor([&] { return recorder_.Pictures() >= 1; }, 10s));
    // Gives the rates time to be measured over steady streaming rather than the start.
    std::this_thread::sleep_for(2500ms);
    int32_t fps = 0, kbps = 0, audio = 0;
    ASSERT_EQ(ctrl_.GetStatistic(h, viewer::kStatisticVideoFps, &fps), viewer::kViewerOk);
    ASSERT_EQ(ctrl_.GetStatistic(h, viewer::kStatisticVideoKbps, &kbps), viewer::kViewerOk);
    ASSERT_EQ(ctrl_.GetStatistic(h, viewer::kStatisticAudioKbps, &audio), viewer::kViewerOk);
    EXPECT_NEAR(fps, 30, 4);
    // The clip is encoded at width x height x rate / 12 bits a second.
    EXPECT_NEAR(kbps, 720 * 480 * 30 / 12 / 1000, 500);
    // 832 bytes ten times a second are 66560 bits, which the integer division makes 66 kbit/s.
    EXPECT_NEAR(audio, 832 * 8 * 10 / 1000, 8);
}

TEST_F(ViewerCtrlTest, StoppedVideoIsLostAndComesBack) {
    Open();
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 1; }, 10s));
    sim_.SetCameraVideo(device_, false);
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 0; }, 6s));
    // Taken after the loss was reported, so passing the count later needs pictures from the
    // restarted video.
    const int before = recorder_.Pictures();
    sim_.SetCameraVideo(device_, true);
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 1; }, 6s));
    EXPECT_TRUE(WaitFor([&] { return recorder_.Pictures() > before; }, 6s));
}

TEST_F(ViewerCtrlTest, ResolutionChangeRaisesTheResizeEvent) {
    const int32_t h = Open();
    ASSERT_TRUE(WaitFor([&] { return recorder_.Pictures() >= 1; }, 10s));
    // Starts at -1 so that the expected 0 can only come from the call.
    int32_t code = -1;
    ASSERT_EQ(ctrl_.GetStreamInfo(h, viewer::kInfoResolution, &code), viewer::kViewerOk);
    EXPECT_EQ(code, 0);
    sim_.SetParam(device_, 0x0202, {17});
    ASSERT_TRUE(WaitFor(
        [&] {
            // Searches the whole record, because other events may have followed the resize.
            for (const auto& e : recorder_.Events()) {
                if (e.type == viewer::kViewerEventResolution && e.value == 17) {
                    return true;
                }
            }
            return false;
        },
        15s));
    ctrl_.GetStreamInfo(h, viewer::kInfoResolution, &code);
    EXPECT_EQ(code, 17);
    // Checked without another wait: by the time the event is seen, a picture of the new size must
    // have been delivered.
    EXPECT_EQ(recorder_.LastPicture()->width, 1920);
}

TEST_F(ViewerCtrlTest, DroppedSessionIsLostAndReopened) {
    viewer::ViewerTiming timing;
    // A short reconnect delay, set before the stream is opened, keeps the test quick.
    timing.reconnectMs = 300;
    ctrl_.SetTiming(timing);
    const int32_t h = Open();
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 1; }, 10s));
    const intptr_t first = ctrl_.StreamSession(h);
    sim_.DropSessions(device_);
    // The loss has to be seen first; otherwise the state 1 from before the drop would satisfy the
    // next wait at once.
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 0; }, 15s));
    ASSERT_TRUE(WaitFor([&] { return recorder_.VideoState() == 1; }, 15s));
    // A different session value shows that a new login took place.
    EXPECT_NE(ctrl_.StreamSession(h), first);
}

TEST_F(ViewerCtrlTest, CloseDuringALoginToASilentDeviceDoesNotWaitForIt) {
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim_.SetFaults(device_, silent);
    viewer::ViewerTiming timing;
    // The login limit of 600 seconds is far above the 60 allowed for closing, so a close in time
    // cannot be owed to the login giving up.
    timing.loginSeconds = 600;
    ctrl_.SetTiming(timing);
    const int32_t h = Open();
    // Waits until the device has received the login, so the close really falls in the middle of
    // it.
    ASSERT_TRUE(sim_.WaitForCommand(device_, devsim::kCmdLogin, 10s));
    // Closing runs on another thread so that this one can put a time limit on it.
    auto closed = std::async(std::launch::async, [&] { return ctrl_.CloseStream(h); });
    ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(closed.get(), viewer::kViewerOk);
}

TEST_F(ViewerCtrlTest, WheelCommandsZoomAroundTheCentre) {
    const int32_t h = Open();
    int32_t result = -1;
    ASSERT_EQ(ctrl_.CameraCommand(h, viewer::kCameraZoomIn, &result), viewer::kViewerOk);
    EXPECT_FLOAT_EQ(ctrl_.StreamZoom(h), 1.25f);
    ctrl_.CameraCommand(h, viewer::kCameraStop, &result);
    EXPECT_FLOAT_EQ(ctrl_.StreamZoom(h), 1.25f);
    // Two steps out from 1.25: the first reaches 1.0 and the second must stay there.
    ctrl_.CameraCommand(h, viewer::kCameraZoomOut, &result);
    ctrl_.CameraCommand(h, viewer::kCameraZoomOut, &result);
    EXPECT_FLOAT_EQ(ctrl_.StreamZoom(h), 1.0f);
    // Zooms in again so that the whole-picture option has something to reset.
    ctrl_.CameraCommand(h, viewer::kCameraZoomIn, &result);
    ASSERT_EQ(ctrl_.SetStreamOption(h, viewer::kStreamOptionWholePicture), viewer::kViewerOk);
    EXPECT_FLOAT_EQ(ctrl_.StreamZoom(h), 1.0f);
}

TEST_F(ViewerCtrlTest, UnknownHandlesAndBadAddressesAreRefused) {
    int32_t value = 0;
    EXPECT_EQ(ctrl_.GetStatistic(99, viewer::kStatisticVideoFps, &value), viewer::kViewerErrHandle);
    EXPECT_EQ(ctrl_.CloseStream(99), viewer::kViewerErrHandle);
    int32_t handle = 0;
    // Refused for having no host; the next address is refused for its scheme.
    EXPECT_EQ(ctrl_.OpenStream("quevo://", "admin", "9876", &handle), viewer::kViewerErrAddress);
    EXPECT_EQ(ctrl_.OpenStream("rtsp://10.0.0.1/x", "admin", "9876", &handle),
              viewer::kViewerErrAddress);
}

TEST_F(ViewerCtrlTest, ClosedStreamsLeaveNoThreadOrSessionBehind) {
    // The camera's clip made first: its encoder's threads are not the viewer's.
    ASSERT_NE(devsim::CameraClipFor(720, 480, 30), nullptr);
    // Counted with the simulator already running, so its standing threads are part of the
    // baseline.
    const int threads = ThreadCount();
    for (int i = 0; i < 20; ++i) {
        const int32_t h = Open();
        if (i % 4 == 0) {
            // Every fourth round waits for a session and the others close at once, so closing is
            // tried both after login and while connecting. The result is ignored because only the
            // timing matters.
            WaitFor([&] { return ctrl_.StreamSession(h) != 0; }, 5s);
        }
        EXPECT_EQ(ctrl_.CloseStream(h), viewer::kViewerOk);
    }
    // A joined thread leaves the process's task list a moment after the join returns.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }, 5s)) << ThreadCount();
    // The device must see the sessions end too, not just the viewer's threads.
    EXPECT_TRUE(WaitFor([&] { return sim_.OpenSessions(device_) == 0; }, 10s));
}

} // namespace
