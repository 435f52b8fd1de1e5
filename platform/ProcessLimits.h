// Limits of the process that the console raises at start.
#pragma once

#include <cstdint>

namespace platform {

// Raises the soft limit of open files to the hard limit: at about six per connected server, a
// desktop's usual 1024 runs out before 200 servers. Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

} // namespace platform
