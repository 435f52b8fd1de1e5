// Bounded reads of regular files, opened without blocking.
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileReadStatus ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
    content.clear();
    // Non-blocking so that a FIFO under the name cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileReadStatus::Missing
                                                   : FileReadStatus::Unreadable;
    }
    struct stat st {};
    FileReadStatus status = FileReadStatus::Read;
    if (::fstat(fd, &st) != 0) {
        status = FileReadStatus::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        status = FileReadStatus::NotRegular;
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        status = FileReadStatus::TooLarge;
    }
    char buffer[65536];
    while (status == FileReadStatus::Read) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            status = FileReadStatus::Failed;
        } else if (got == 0) {
            break;
        } else if (static_cast<size_t>(got) > maxBytes - content.size()) {
            status = FileReadStatus::TooLarge; // it grew while being read
        } else {
            content.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    if (status != FileReadStatus::Read) {
        content.clear();
    }
    return status;
}

} // namespace platform
