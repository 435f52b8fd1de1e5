// The firmware file (.upq) as the upgrade dialog reads it: the header check (kind tag, header
// kind, version text), and the file read once whole into sealed memory, so that the bytes
// checked are the bytes every server receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

// The part of the file the header check reads.
constexpr size_t kFirmwareHeaderSize = 4088;
// A header of this kind carries the new version's text at kFirmwareVersionOffset.
constexpr uint32_t kFirmwareVersionHeaderKind = 59;
constexpr size_t kFirmwareVersionOffset = 12;
// The longest version text shown; longer texts are cut.
constexpr size_t kFirmwareVersionMaxLength = 64;
// Larger files are refused: no device takes them, and the image is kept in memory.
constexpr uint64_t kFirmwareMaxSize = 512ull << 20;

bool IsFirmwareKindTag(uint32_t tag);

enum class FirmwareCheck {
    Valid,
    Empty,    // no bytes at all
    TooShort, // fewer bytes than the header
    BadKind,  // the first word is none of the kind tags
};

struct FirmwareHeaderInfo {
    FirmwareCheck check = FirmwareCheck::BadKind;
    // The version text of a kind-59 header (printable characters only, up to its terminator
    // or the header's end), else the file's name; empty unless valid.
    std::string newVersion;
};

// `data` holds the file's first `size` bytes (all of them when the file is shorter than the
// header); `fileName` is the file's name without folder.
FirmwareHeaderInfo CheckFirmwareHeader(const uint8_t* data, size_t size,
                                       const std::string& fileName);

// The version text at the header's offset 12: bounded by the header, ended by the first zero,
// with every character outside printable ASCII dropped and the spaces around it trimmed.
std::string FirmwareVersionText(const uint8_t* header, size_t size);

enum class FirmwareLoad {
    Loaded,
    OpenFailed, // cannot be opened, or is not a regular file (a folder, a device)
    ReadFailed, // a read failed or the file changed its size while it was read
    TooLarge,   // above kFirmwareMaxSize
};

// The chosen file, read whole.
class FirmwareImage {
  public:
    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // Reads `path` into a sealed memory file. Null with `*result` saying why.
    static std::unique_ptr<FirmwareImage> Load(const std::string& path, FirmwareLoad* result);

    const FirmwareHeaderInfo& Header() const { return header_; }
    uint32_t Size() const { return size_; }
    uint64_t Hash() const { return hash_; } // FNV-1a 64 of the bytes

    // A descriptor of its own (own file position) over the image, for one server's transfer;
    // -1 on failure. The caller owns it.
    int OpenForTransfer() const;
    // Whether the file on disk is still the one read (same file, size and change time).
    bool SameFileOnDisk() const;

  private:
    FirmwareImage() = default;

    std::string path_;
    int memoryFile_ = -1;
    uint32_t size_ = 0;
    uint64_t hash_ = 0;
    FirmwareHeaderInfo header_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int64_t changeTimeNs_ = 0;
    int64_t modifyTimeNs_ = 0;
};
