// Debugger output in place of the Windows debug-string channel: the traces the program writes
// for a developer go to standard error, and only when VELMOOR_TRACE is set in the environment.
#pragma once

namespace platform {

// printf-style; the text is written as formatted, without an added line end.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
