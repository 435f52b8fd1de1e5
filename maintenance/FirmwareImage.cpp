// The firmware file's header check and its image in sealed memory.
#include "maintenance/FirmwareImage.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kKindTags[] = {0x8C35E827u, 0x8C2F8827u, 0x8A36F9C3u, 0x9A34C3E1u,
                                  0x04240630u, 0x20120315u, 0x35465170u};

// Assembles a little-endian word whatever the host's byte order: 3B 00 00 00 gives 59. The casts
// come before the shifts so that a high top byte does not shift into the sign bit of an int. Needs
// four readable bytes.
uint32_t ReadU32(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Continues after short writes and retries interrupted ones. A write of zero bytes counts as a
// failure, otherwise the loop might never end.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool IsFirmwareKindTag(uint32_t tag) {
    for (uint32_t known : kKindTags) {
        if (tag == known) {
            return true;
        }
    }
    return false;
}

// Bytes "  V1.2  " followed by zero give "V1.2". Leading spaces are skipped while the text is
// empty; trailing ones can only be cut at the end, since inner spaces are kept.
std::string FirmwareVersionText(const uint8_t* header, size_t size) {
    std::string text;
    for (size_t i = kFirmwareVersionOffset; i < size && i < kFirmwareHeaderSize; ++i) {
        const uint8_t c = header[i];
        if (c == 0) {
            break;
        }
        const bool leadingSpace = c == ' ' && text.empty();
        if (c >= 0x20 && c < 0x7F && !leadingSpace && text.size() < kFirmwareVersionMaxLength) {
            text.push_back(static_cast<char>(c));
        }
    }
    // For an empty text find_last_not_of returns npos, and npos + 1 wraps to 0, so the erase is
    // valid and removes nothing.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The size tests must come first: ReadU32 reads the first eight bytes without any bounds check of
// its own.
FirmwareHeaderInfo CheckFirmwareHeader(const uint8_t* data, size_t size,
                                       const std::string& fileName) {
    FirmwareHeaderInfo info;
    if (size == 0) {
        info.check = FirmwareCheck::Empty;
        return info;
    }
    if (size < kFirmwareHeaderSize) {
        info.check = FirmwareCheck::TooShort;
        return info;
    }
    if (!IsFirmwareKindTag(ReadU32(data))) {
        info.check = FirmwareCheck::BadKind;
        return info;
    }
    info.check = FirmwareCheck::Valid;
    if (ReadU32(data + 4) == kFirmwareVersionHeaderKind) {
        info.newVersion = FirmwareVersionText(data, size);
    }
    // A kind-59 header without a readable version names the file instead, like any other.
    if (info.newVersion.empty()) {
        info.newVersion = fileName;
    }
    return info;
}

// Closes only the image's own descriptor. Those handed out by OpenForTransfer stay usable, since
// each keeps the memory file alive.
FirmwareImage::~FirmwareImage() {
    if (memoryFile_ >= 0) {
        ::close(memoryFile_);
    }
}

// The result is set before each stage to that stage's failure, so the early returns need only
// return null. A new stage must set its own value first.
std::unique_ptr<FirmwareImage> FirmwareImage::Load(const std::string& path, FirmwareLoad* result) {
    *result = FirmwareLoad::OpenFailed;
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the regular-file test
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        return nullptr;
    }
    // Tested before the buffer is allocated. The limit of 512 MiB also keeps the size within the
    // 32 bits of size_.
    if (static_cast<uint64_t>(before.st_size) > kFirmwareMaxSize) {
        *result = FirmwareLoad::TooLarge;
        return nullptr;
    }
    *result = FirmwareLoad::ReadFailed;
    const size_t size = static_cast<size_t>(before.st_size);
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return nullptr; // an error, or the file became shorter
        }
        done += static_cast<size_t>(n);
    }
    // One more read must report the end of the file, which catches growth. Comparing size and
    // modification time with the first fstat catches a rewrite in place.
    uint8_t extra = 0;
    struct stat after {};
    if (::read(fd, &extra, 1) != 0 || ::fstat(fd, &after) != 0 || after.st_size != before.st_size ||
        Nanoseconds(after.st_mtim) != Nanoseconds(before.st_mtim)) {
        return nullptr; // written to while it was read
    }

    std::unique_ptr<FirmwareImage> image(new FirmwareImage());
    image->memoryFile_ = ::memfd_create("velmoor-firmware", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The seals come after the write because F_SEAL_WRITE would make it fail. F_SEAL_SEAL then
    // fixes the set of seals. On failure the image's destructor closes the memory file.
    if (image->memoryFile_ < 0 || !WriteAll(image->memoryFile_, bytes.data(), size) ||
        ::fcntl(image->memoryFile_, F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return nullptr;
    }
    image->path_ = path;
    image->size_ = static_cast<uint32_t>(size);
    // FNV-1a: XOR the byte in first, then multiply, wrapping at 64 bits. An empty file keeps the
    // starting value.
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    image->hash_ = hash;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A bad header does not fail the load: even an empty file ends as Loaded, so callers must look
    // at Header().check before using the image.
    image->header_ = CheckFirmwareHeader(bytes.data(), size, name);
    image->device_ = after.st_dev;
    image->inode_ = after.st_ino;
    image->changeTimeNs_ = Nanoseconds(after.st_ctim);
    image->modifyTimeNs_ = Nanoseconds(after.st_mtim);
    *result = FirmwareLoad::Loaded;
    return image;
}

int FirmwareImage::OpenForTransfer() const {
    if (memoryFile_ < 0) {
        return -1;
    }
    // A new open file description of the same memory: its own position, read only.
    const std::string self = "/proc/self/fd/" + std::to_string(memoryFile_);
    return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

// A file replaced by renaming has another inode, and an edit in place changes the modification
// time. The change time also catches an edit whose modification time was set back, but a mere
// permission change makes this false too.
bool FirmwareImage::SameFileOnDisk() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device_ &&
           now.st_ino == inode_ && static_cast<uint64_t>(now.st_size) == size_ &&
           Nanoseconds(now.st_mtim) == modifyTimeNs_ && Nanoseconds(now.st_ctim) == changeTimeNs_;
}
