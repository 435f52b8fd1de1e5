/*
 * Cuts a steady millisecond count to 32 bits, so it wraps after about 49.7 days.
 */
#include "platform/Clock.h"

#include <chrono>

namespace platform {

uint32_t TickCount() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

} // namespace platform
