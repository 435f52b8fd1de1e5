// A count of the threads of one kind still running in the process, so that the main window can
// wait for them, for a bounded time, at its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class LiveThreadCount {
  public:
    void Started();
    void Ended();
    // True once none is left; false after `timeout`.
    bool WaitForNone(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;
};

} // namespace platform
