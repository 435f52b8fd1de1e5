// Files replaced whole: written beside the target, flushed and renamed over it.
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

std::string ErrnoText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Writes the content to a new file beside `target` with `mode` and flushes it; its name, or
// empty with `fail` set.
std::string WriteBeside(const std::string& target, std::string_view content, mode_t mode,
                        std::string& fail) {
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fail = ErrnoText("cannot create a file beside", target);
        return std::string();
    }
    const char* data = content.data();
    size_t left = content.size();
    while (fail.empty() && left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail = ErrnoText("cannot write", temp);
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (fail.empty() && ::fchmod(fd, mode) != 0) {
        fail = ErrnoText("cannot set the mode of", temp);
    }
    if (fail.empty() && ::fsync(fd) != 0) {
        fail = ErrnoText("cannot flush", temp);
    }
    if (::close(fd) != 0 && fail.empty()) {
        fail = ErrnoText("cannot close", temp);
    }
    if (!fail.empty()) {
        ::unlink(temp.c_str());
        return std::string();
    }
    return temp;
}

// Makes the rename or link itself durable; the new file is complete either way.
void SyncFolderOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error,
                         mode_t mode) {
    std::string fail;
    // Replace the file a link points to, not the link.
    std::string target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    // A file we may not write in place stays as it is, as it would with a write in place:
    // the rename below would otherwise replace a read-only file.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        if (error) {
            *error = ErrnoText("cannot write", target);
        }
        return false;
    }
    const std::string temp = WriteBeside(target, content, mode, fail);
    if (fail.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
        fail = ErrnoText("cannot replace", target);
        ::unlink(temp.c_str());
    }
    if (!fail.empty()) {
        if (error) {
            *error = fail;
        }
        return false;
    }
    SyncFolderOf(target);
    return true;
}

NewFileResult WriteNewFileAtomically(const std::string& path, std::string_view content,
                                     std::string* error, mode_t mode) {
    std::string fail;
    const std::string temp = WriteBeside(path, content, mode, fail);
    if (fail.empty()) {
        // A hard link fails when the name exists, so no file is ever replaced; where the file
        // system has no hard links, a rename that refuses to replace does the same.
        bool linked = ::link(temp.c_str(), path.c_str()) == 0;
        int linkError = errno;
        if (!linked && (linkError == EPERM || linkError == EOPNOTSUPP)) {
            linked =
                ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
            linkError = errno;
        }
        ::unlink(temp.c_str());
        if (!linked) {
            errno = linkError;
            if (linkError == EEXIST) {
                return NewFileResult::Exists;
            }
            fail = ErrnoText("cannot create", path);
        }
    }
    if (!fail.empty()) {
        if (error) {
            *error = fail;
        }
        return NewFileResult::Failed;
    }
    SyncFolderOf(path);
    return NewFileResult::Written;
}

} // namespace platform
