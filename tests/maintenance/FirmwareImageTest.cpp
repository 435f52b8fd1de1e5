// The firmware file's header check, its image, and the upgrade dialog's row texts.
#include "maintenance/FirmwareImage.h"
#include "maintenance/UpgradeSteps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds a header with the tag in bytes 0 to 3, the kind in bytes 4 to 7 and the version from
// kFirmwareVersionOffset; the other bytes stay zero, which also ends the version. A size below 8
// gets neither tag nor kind, and a version that does not fit is cut at the size.
std::vector<uint8_t> Header(uint32_t tag, uint32_t kind, const std::string& version,
                            size_t size = kFirmwareHeaderSize) {
    std::vector<uint8_t> bytes(size, 0);
    for (int i = 0; i < 4 && size >= 8; ++i) {
        // Lowest byte first: 0x20120315 is stored as 15 03 12 20.
        bytes[i] = static_cast<uint8_t>(tag >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(kind >> (8 * i));
    }
    for (size_t i = 0; i < version.size() && kFirmwareVersionOffset + i < size; ++i) {
        bytes[kFirmwareVersionOffset + i] = static_cast<uint8_t>(version[i]);
    }
    return bytes;
}

// Holds a file on disk for as long as the object lives, so it must outlive each load or comparison
// made through its path.
class TempFile {
  public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        // mkstemp writes the chosen name over the X characters, so this has to be a writable
        // array, and path_ can only be taken after the call.
        char path[] = "/tmp/velmoor-upq-XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        path_ = path;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Reads from the descriptor's current position, so a partly read descriptor yields just the rest.
// A read error ends the loop like the end of the file does; callers notice it by comparing the
// bytes. The descriptor stays open and belongs to the caller.
std::vector<uint8_t> ReadAllFrom(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

} // namespace

TEST(FirmwareHeader, KindTagsHeaderKindAndLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FirmwareCheck check;
        std::string version;
    };
    // The version comes from the header only for kind 59 with some text; otherwise the file name
    // passed in stands for it. Refused headers give an empty version. In the control character
    // row, the tab, 0x01, 0x7F and 0xE9 are dropped and the space left at the end is trimmed,
    // which leaves "1.2.3". The wrong tag differs from tag 7 by one, so the whole value must be
    // compared.
    std::vector<Case> cases = {
        {"tag 1", Header(0x8C35E827u, 59, "2.5.0"), FirmwareCheck::Valid, "2.5.0"},
        {"tag 2", Header(0x8C2F8827u, 59, "2.5.1"), FirmwareCheck::Valid, "2.5.1"},
        {"tag 3", Header(0x8A36F9C3u, 59, "3.0"), FirmwareCheck::Valid, "3.0"},
        {"tag 4", Header(0x9A34C3E1u, 59, "4.1"), FirmwareCheck::Valid, "4.1"},
        {"tag 5", Header(0x04240630u, 59, "5.2"), FirmwareCheck::Valid, "5.2"},
        {"tag 6", Header(0x20120315u, 59, "6.3"), FirmwareCheck::Valid, "6.3"},
        {"tag 7", Header(0x35465170u, 59, "7.4"), FirmwareCheck::Valid, "7.4"},
        {"wrong tag", Header(0x35465171u, 59, "7.4"), FirmwareCheck::BadKind, ""},
        {"zero tag", Header(0, 59, "1.0"), FirmwareCheck::BadKind, ""},
        {"kind 58 names the file", Header(0x20120315u, 58, "6.3"), FirmwareCheck::Valid, "fw.upq"},
        {"kind 59 without text names the file", Header(0x20120315u, 59, ""), FirmwareCheck::Valid,
         "fw.upq"},
        {"control characters dropped", Header(0x20120315u, 59, "\t1.2\x01.3\x7f \xe9"),
         FirmwareCheck::Valid, "1.2.3"},
        {"bigger file, header only read", Header(0x20120315u, 59, "9.9", 20000),
         FirmwareCheck::Valid, "9.9"},
        {"one byte short", Header(0x20120315u, 59, "6.3", kFirmwareHeaderSize - 1),
         FirmwareCheck::TooShort, ""},
        {"eight bytes", Header(0x20120315u, 59, "", 8), FirmwareCheck::TooShort, ""},
        {"empty", {}, FirmwareCheck::Empty, ""},
    };
    // A version that runs to the end of the header without a terminator.
    std::vector<uint8_t> unterminated = Header(0x20120315u, 59, "");
    // With no zero byte up to the header's end, only the length limit can stop the text.
    std::fill(unterminated.begin() + kFirmwareVersionOffset, unterminated.end(), '7');
    cases.push_back({"no terminator", unterminated, FirmwareCheck::Valid,
                     std::string(kFirmwareVersionMaxLength, '7')});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FirmwareHeaderInfo info =
            CheckFirmwareHeader(c.bytes.data(), c.bytes.size(), "fw.upq");
        EXPECT_EQ(info.check, c.check);
        EXPECT_EQ(info.newVersion, c.version);
    }
}

TEST(FirmwareHeader, VersionTextStopsAtTheHeaderEnd) {
    // The bytes after the header are never part of the version.
    std::vector<uint8_t> bytes = Header(0x20120315u, 59, "", kFirmwareHeaderSize + 16);
    // Three A bytes close the header and B bytes follow at once, so a read that runs too far shows
    // up as a B in the text.
    std::fill(bytes.begin() + kFirmwareHeaderSize - 3, bytes.begin() + kFirmwareHeaderSize, 'A');
    std::fill(bytes.begin() + kFirmwareHeaderSize, bytes.end(), 'B');
    // A zero in the first position ends the text there, and the A bytes further on must not be
    // found.
    bytes[kFirmwareVersionOffset] = 0;
    EXPECT_EQ(FirmwareVersionText(bytes.data(), bytes.size()), "");
    bytes[kFirmwareVersionOffset] = ' ';
    // Spaces now fill the gap up to the A bytes, so no zero stops the reader early. Trimming the
    // leading spaces leaves "AAA".
    std::fill(bytes.begin() + kFirmwareVersionOffset + 1, bytes.begin() + kFirmwareHeaderSize - 3,
              ' ');
    EXPECT_EQ(FirmwareVersionText(bytes.data(), bytes.size()), "AAA");
}

TEST(FirmwareImage, LoadsCheckedBytesAndRefusesWhatIsNoFile) {
    std::vector<uint8_t> bytes = Header(0x20120315u, 59, "2.0.1", 10000);
    for (size_t i = kFirmwareHeaderSize; i < bytes.size(); ++i) {
        // A changing pattern makes shifted or missing bytes visible, which a body of zeros would
        // hide.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    TempFile file(bytes);
    // Starts with the opposite of the expected result, so the check below proves that Load sets
    // it.
    FirmwareLoad load = FirmwareLoad::OpenFailed;
    const auto image = FirmwareImage::Load(file.Path(), &load);
    ASSERT_TRUE(image);
    EXPECT_EQ(load, FirmwareLoad::Loaded);
    EXPECT_EQ(image->Size(), bytes.size());
    EXPECT_EQ(image->Header().newVersion, "2.0.1");
    EXPECT_TRUE(image->SameFileOnDisk());

    // Each transfer reads the whole image from its own position.
    const int first = image->OpenForTransfer();
    const int second = image->OpenForTransfer();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    uint8_t skip[100];
    // Moves the first descriptor on by 100 bytes before the second is read. If the two shared one
    // file position, the second would lack its first 100 bytes.
    ASSERT_EQ(::read(first, skip, sizeof skip), 100);
    EXPECT_EQ(ReadAllFrom(second), bytes);
    EXPECT_EQ(ReadAllFrom(first).size(), bytes.size() - 100);
    // The image cannot be written through a transfer's descriptor.
    EXPECT_LT(::write(first, "x", 1), 0);
    ::close(first);
    ::close(second);

    // Rewriting the file on disk is noticed; the image keeps what was checked.
    std::ofstream(file.Path(), std::ios::binary | std::ios::app) << "more";
    // The file on disk has grown from 10000 to 10004 bytes, while a descriptor opened afterwards
    // still delivers the 10000 that were loaded.
    EXPECT_FALSE(image->SameFileOnDisk());
    const int third = image->OpenForTransfer();
    EXPECT_EQ(ReadAllFrom(third), bytes);
    ::close(third);

    struct Case {
        const char* what;
        std::string path;
        FirmwareLoad load;
    };
    // A folder can be opened for reading and /dev/zero never reaches an end, so a successful open
    // alone does not make a path usable.
    const std::vector<Case> refused = {
        {"folder", "/tmp", FirmwareLoad::OpenFailed},
        {"missing", "/tmp/velmoor-no-such-firmware.upq", FirmwareLoad::OpenFailed},
        {"device", "/dev/zero", FirmwareLoad::OpenFailed},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        FirmwareLoad result = FirmwareLoad::Loaded;
        EXPECT_FALSE(FirmwareImage::Load(c.path, &result));
        EXPECT_EQ(result, c.load);
    }
}

// A file that is too short is not a load failure: Load returns an image, and the header check
// carries the refusal. Callers therefore have to look at both values before they use the image.
TEST(FirmwareImage, ShortAndEmptyFilesLoadButAreRefused) {
    for (size_t size : {size_t{0}, size_t{100}, kFirmwareHeaderSize - 1}) {
        SCOPED_TRACE(size);
        TempFile file(Header(0x20120315u, 59, "1.0", size));
        FirmwareLoad load = FirmwareLoad::OpenFailed;
        const auto image = FirmwareImage::Load(file.Path(), &load);
        ASSERT_TRUE(image);
        EXPECT_NE(FirmwareRefusalText(load, image->Header().check), "");
    }
}

// A failed load decides the text even when the check reads Valid. An empty text means that there
// is no reason to refuse the file.
TEST(UpgradeTexts, RefusalMessages) {
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::OpenFailed, FirmwareCheck::Valid),
              "File Open Error");
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::ReadFailed, FirmwareCheck::Valid),
              "File Read Error");
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::Loaded, FirmwareCheck::BadKind),
              "Invalid Firmware File");
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::Loaded, FirmwareCheck::TooShort),
              "Invalid Firmware File\nThe file is shorter than 4088 bytes.");
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::Loaded, FirmwareCheck::Empty),
              "Invalid Firmware File\nThe file is empty.");
    EXPECT_EQ(FirmwareRefusalText(FirmwareLoad::Loaded, FirmwareCheck::Valid), "");
}

TEST(UpgradeTexts, ProgressByState) {
    struct Case {
        int32_t state;
        uint32_t sent;
        uint32_t size;
        int32_t percent;
        bool connected;
        const char* text;
    };
    // The download figure is sent * 100 / size, held at 100 when more was sent than the size (200
    // of 100) and 0 when the size is 0. The update figure is the percent argument instead, where
    // -1 means that none is known and gives "Updating ...". State 8 reads as succeeded only while
    // connected. States outside 0 to 8 give a single space.
    const std::vector<Case> cases = {
        {0, 0, 100, -1, true, "Preparing to upgrade"},
        {1, 0, 100, -1, true, "Fail to start"},
        {2, 50, 100, -1, true, "Downloading 50 %"},
        {2, 0, 0, -1, true, "Downloading 0 %"},
        {2, 200, 100, -1, true, "Downloading 100 %"},
        {3, 0, 100, -1, true, "Fail to download"},
        {4, 0, 100, -1, true, "Fail to read file"},
        {5, 100, 100, 42, true, "Updating 42 %"},
        {5, 100, 100, 0, true, "Updating 0 %"},
        {5, 100, 100, -1, true, "Updating ..."},
        {6, 0, 100, -1, true, "Fail to update"},
        {7, 0, 100, -1, true, "Fail to get upgrade state"},
        {8, 100, 100, 100, true, "Upgrade succeeded"},
        {8, 100, 100, 100, false, "Rebooting"},
        {9, 0, 0, 0, true, " "},
        {-1, 0, 0, 0, true, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpgradeProgressText(c.state, c.sent, c.size, c.percent, c.connected), c.text);
    }
}

TEST(UpgradeTexts, LargeFilePercentagesStayInRange) {
    // At 64 MiB, sent * 100 no longer fits in 32 bits: it wraps once sent passes 42949672. The
    // percentage would then fall back, which the comparison with the previous value catches.
    const uint32_t size = 64u << 20;
    int previous = 0;
    for (uint32_t sent = 0; sent <= size; sent += 4088 * 97) {
        const std::string text = UpgradeProgressText(UPGRADE_DOWNLOADING, sent, size, -1, true);
        int shown = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "Downloading %d %%", &shown), 1) << text;
        EXPECT_GE(shown, previous);
        EXPECT_LE(shown, 100);
        EXPECT_EQ(shown, static_cast<int>(static_cast<uint64_t>(sent) * 100 / size));
        previous = shown;
    }
    EXPECT_EQ(UpgradeProgressText(UPGRADE_DOWNLOADING, size, size, -1, true), "Downloading 100 %");
    // The largest 32-bit values must also give 100, so the product has to be formed in 64 bits.
    EXPECT_EQ(UpgradeProgressText(UPGRADE_DOWNLOADING, 0xFFFFFFFFu, 0xFFFFFFFFu, -1, true),
              "Downloading 100 %");
}

TEST(UpgradeTexts, RowOfAnUnselectedServerShowsNoProgress) {
    ServerRecord record;
    record.upgradeState = UPGRADE_DOWNLOADING;
    record.upgradeFileSize = 100;
    record.upgradeBytesSent = 30;
    // The record already holds 30 of 100 bytes, but the row stays blank until the server is
    // selected for the upgrade.
    EXPECT_EQ(UpgradeProgressText(record, false), " ");
    record.upgradeSelected = 1;
    EXPECT_EQ(UpgradeProgressText(record, false), "Downloading 30 %");
    // The end notice comes before the device restarts: connected still, but rebooting.
    record.state = StateConnected;
    record.upgradeState = UPGRADE_SUCCEEDED;
    EXPECT_EQ(UpgradeProgressText(record, false), "Rebooting");
    // Success needs both the flag and a connected record; if either is missing, the row says
    // "Rebooting".
    EXPECT_EQ(UpgradeProgressText(record, true), "Upgrade succeeded");
    record.state = StateTryingConnection;
    EXPECT_EQ(UpgradeProgressText(record, true), "Rebooting");
    EXPECT_EQ(UpgradeStateText(StateConnected), "Connected");
    EXPECT_EQ(UpgradeStateText(StateTryingConnection), "Trying Connection");
    EXPECT_EQ(UpgradeStateText(StateIdPasswordMismatch), "ID/Password Mismatch");
    EXPECT_EQ(UpgradeStateText(StateDisconnected), "Disconnected");
    // A state value without a text of its own falls back to "Disconnected".
    EXPECT_EQ(UpgradeStateText(7), "Disconnected");
}
