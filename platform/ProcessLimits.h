// Limits of the process that the console raises at start.
#pragma once

#include <cstdint>

namespace platform {

// Raises the soft limit of open files to the hard limit: at about six per connected server, a
// desktop's usual 1024 runs out before 200 servers. Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

// How many more descriptors the process may open now: the soft open-file limit less those
// open. -1 when it cannot be told (no /proc); 0 when not even the count could be opened.
int64_t FreeDescriptors();

} // namespace platform
