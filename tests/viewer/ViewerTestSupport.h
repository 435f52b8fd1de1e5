// Sinks that record what the viewer component reports, for the viewer suites.
#pragma once

#include "viewer/ViewerCtrl.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace viewer_test {

// Collects what the viewer reports from its own threads so that a test thread can look at it
// later. One Recorder serves as event sink and picture sink, with a single mutex over all it
// stores. Tests read it through getters that copy under the lock, usually inside a WaitFor
// condition.
struct RecordedEvent {
    int32_t stream;
    int32_t type;
    int32_t state;
    int32_t value;
};

class Recorder : public viewer::IViewerEvents, public viewer::IPictureSink {
  public:
    // The unnamed 16-bit argument is dropped; tests cannot check it through the record.
    void OnViewerEvent(int32_t stream, int32_t type, int16_t, int32_t state,
                       int32_t value) override {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back({stream, type, state, value});
        changed_.notify_all();
    }
    void OnPicture(const viewer::PicturePtr& picture) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the newest picture is kept, while the counter covers all of them.
        last_ = picture;
        ++pictures_;
        changed_.notify_all();
    }
    // Returns a copy, so callers can loop over it while new events arrive.
    std::vector<RecordedEvent> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    viewer::PicturePtr LastPicture() const {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }
    int Pictures() const {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_;
    }
    // The last video event's state, -1 before any.
    int VideoState() const {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->type == viewer::kViewerEventVideo) {
                return it->state;
            }
        }
        return -1;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    viewer::PicturePtr last_;
    int pictures_ = 0;
};

// Tests the condition before the clock, so it runs at least once even with a zero timeout. It
// polls every 10 ms on the caller's thread, and the steady clock is unaffected by changes of the
// system time.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace viewer_test
