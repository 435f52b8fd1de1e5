#include "platform/LiveThreadCount.h"

namespace platform {

void LiveThreadCount::Started() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
}

void LiveThreadCount::Ended() {
    std::lock_guard<std::mutex> guard(mutex_);
    --count_;
    ended_.notify_all();
}

bool LiveThreadCount::WaitForNone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

} // namespace platform
