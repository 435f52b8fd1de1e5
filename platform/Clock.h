// Millisecond tick clock in place of the Windows tick count: monotonic, so a wall-clock
// jump never makes a time-out fire or a keep-alive look late.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the design's tick.
// Compare two ticks only by unsigned difference: TickCount() - then.
uint32_t TickCount();

// Milliseconds elapsed since `then`, correct across one wrap.
inline uint32_t TicksSince(uint32_t then) { return TickCount() - then; }

} // namespace platform
