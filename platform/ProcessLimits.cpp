// Raising the open-file limit.
#include "platform/ProcessLimits.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace platform {

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

namespace {

// The descriptors open now; -1 when unknown. Newer kernels give the count as the size of
// /proc/self/fd, which costs no descriptor and no walk; older ones give 0 there.
int64_t OpenDescriptors() {
    struct stat folder {};
    if (::stat("/proc/self/fd", &folder) != 0) {
        return -1;
    }
    if (folder.st_size > 0) {
        return static_cast<int64_t>(folder.st_size);
    }
    DIR* entries = ::opendir("/proc/self/fd");
    if (entries == nullptr) {
        return errno == EMFILE || errno == ENFILE ? INT64_MAX : -1;
    }
    int64_t count = -1; // the walk's own descriptor
    while (const dirent* entry = ::readdir(entries)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(entries);
    return count;
}

} // namespace

int64_t FreeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    const int64_t open = OpenDescriptors();
    if (open < 0) {
        return -1;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT64_MAX / 2)) {
        return INT64_MAX / 2;
    }
    const int64_t soft = static_cast<int64_t>(limit.rlim_cur);
    return open >= soft ? 0 : soft - open;
}

} // namespace platform
