#include "platform/DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// Read once: the environment does not change while the program runs.
const bool kTraceOn = std::getenv("VELMOOR_TRACE") != nullptr;
} // namespace

void DebugTrace(const char* format, ...) {
    if (!kTraceOn) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace platform
