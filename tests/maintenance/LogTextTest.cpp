/*
 * Checks a device log on its way from raw reply bytes to a file on disk. A reply has four leading
 * bytes, of which byte 0 tells whether a log is waiting, and then text that ends at the first zero
 * or at the end of the buffer. The lines cut from it are joined with the identity read from a
 * server record, laid out in one of two styles and written out. No device is involved, and only
 * the last test touches the file system.
 */
#include "maintenance/LogText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// A reply of `size` bytes: byte 0 as given, the text from byte 4, zero-filled after it.
std::vector<uint8_t> Reply(uint8_t first, const std::string& text, size_t size = kLogReplySize) {
    std::vector<uint8_t> reply(size, 0);
    reply[0] = first;
    // Text too long for the reply is cut to fit, and then no zero follows it. The size must be at
    // least 4, because the unsigned subtraction would wrap below that.
    std::memcpy(reply.data() + 4, text.data(), std::min(text.size(), size - 4));
    return reply;
}

using Lines = std::vector<std::string>;

TEST(LogText, RepliesSplitIntoLines) {
    const struct {
        const char* name;
        // A std::string with an explicit length can carry a zero byte inside the text. The last
        // case has seven bytes, and all that follows its zero is ignored, including the line feed.
        std::string text;
        Lines lines;
    } cases[] = {
        {"empty", "", {}},
        {"one line without end", "boot", {"boot"}},
        {"empty lines dropped", "first\n\nsecond\n", {"first", "second"}},
        {"runs of line feeds", "\n\n\na\n\n\nb\n\n", {"a", "b"}},
        {"carriage returns kept", "a\r\nb", {"a\r", "b"}},
        {"non-ASCII kept as sent",
         "caf\xe9 \xc3\xa9t\xc3\xa9\n\xff",
         {"caf\xe9 \xc3\xa9t\xc3\xa9", "\xff"}},
        {"text ends at the first zero", std::string("a\nb\0c\nd", 7), {"a", "b"}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> reply = Reply(1, c.text);
        // Only line feeds separate lines. Other bytes pass through unchanged, with no check for
        // valid UTF-8.
        EXPECT_EQ(LogLines(reply.data(), reply.size()), c.lines) << c.name;
    }
}

TEST(LogText, AFullReplyIsReadToItsEndAndNoFurther) {
    // 4092 text bytes and no terminator: the last line ends at the buffer's last byte.
    std::string text(kLogReplySize - 4, 'x');
    // Splits the text into 10 characters, the line feed and the remaining 4092 - 11 = 4081.
    text[10] = '\n';
    std::vector<uint8_t> reply = Reply(1, text);
    reply.push_back('!'); // beyond the reply as given: never read
    // The length passed is one less than the vector holds, so reading past it would add the "!" to
    // the last line.
    const Lines lines = LogLines(reply.data(), kLogReplySize);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(10, 'x'));
    EXPECT_EQ(lines[1], std::string(kLogReplySize - 4 - 11, 'x'));
}

TEST(LogText, ShortRepliesHaveNoLines) {
    for (size_t size : {0u, 1u, 4u}) {
        // At least one byte is allocated even for size 0, so the pointer is real and the result
        // depends on the size alone. Sizes up to 4 hold no text.
        const std::vector<uint8_t> reply(std::max<size_t>(size, 1), 1);
        EXPECT_TRUE(LogLines(reply.data(), size).empty()) << size;
    }
    // A null pointer gives no lines even when the length claims there are bytes.
    EXPECT_TRUE(LogLines(nullptr, 100).empty());
    // Five bytes are the smallest reply with a line: one character and no terminator.
    const std::vector<uint8_t> five = {1, 0, 0, 0, 'z'};
    EXPECT_EQ(LogLines(five.data(), five.size()), Lines{"z"});
}

TEST(LogText, WaitingByByteZeroOnly) {
    const struct {
        uint8_t first;
        bool waiting;
    } cases[] = {{0, false}, {1, true}, {0x80, true}, {0xff, true}};
    // Any nonzero value counts, not just 1 or the lowest bit, and the text plays no part.
    for (const auto& c : cases) {
        const std::vector<uint8_t> reply = Reply(c.first, "text\n");
        EXPECT_EQ(LogWaiting(reply.data(), reply.size()), c.waiting) << int(c.first);
    }
    EXPECT_FALSE(LogWaiting(nullptr, 0));
}

TEST(LogText, TypeLineByMode) {
    EXPECT_EQ(LogTypeLine(0), "Type : Encoder");
    EXPECT_EQ(LogTypeLine(1), "Type : Decoder");
    EXPECT_EQ(LogTypeLine(2), "Type : Duplex");
    // Modes outside 0 to 2 give an empty string, which the file layout takes as a line to leave
    // out.
    EXPECT_EQ(LogTypeLine(3), "");
    EXPECT_EQ(LogTypeLine(0xffffffffu), "");
}

// Fixes everything but the mode, so the layout cases differ only in type line, rows and style.
LogFileIdentity Identity(uint32_t mode) {
    return {"cam-1", "10.0.0.5", "SYS-7", "VS-1000", mode, "1.2.3"};
}

// The styles differ only in how the banner's lines end; identity and rows end in carriage return
// and line feed in both. An unknown mode drops the type line without leaving a gap, and the blank
// line after the identity stays even when no rows follow.
TEST(LogText, FileLayoutByStyle) {
    const struct {
        const char* name;
        LogFileStyle style;
        uint32_t mode;
        Lines lines;
        std::string text;
    } cases[] = {
        {"single, decoder, two rows",
         LogFileStyle::Single,
         1,
         {"first", "second"},
         "****************\r\n* LOG MESSAGES *\r\n****************\r\n\r\n"
         "Name : cam-1\r\nAddress : 10.0.0.5\r\nSystem ID : SYS-7\r\nModel : VS-1000\r\n"
         "Type : Decoder\r\nFirmware Version : 1.2.3\r\n\r\nfirst\r\nsecond\r\n"},
        {"single, empty list: banner and identity only",
         LogFileStyle::Single,
         0,
         {},
         "****************\r\n* LOG MESSAGES *\r\n****************\r\n\r\n"
         "Name : cam-1\r\nAddress : 10.0.0.5\r\nSystem ID : SYS-7\r\nModel : VS-1000\r\n"
         "Type : Encoder\r\nFirmware Version : 1.2.3\r\n\r\n"},
        {"save all: banner ends with line feeds, no type line for mode 7",
         LogFileStyle::SaveAll,
         7,
         {"x"},
         "****************\n* LOG MESSAGES *\n****************\n\n"
         "Name : cam-1\r\nAddress : 10.0.0.5\r\nSystem ID : SYS-7\r\nModel : VS-1000\r\n"
         "Firmware Version : 1.2.3\r\n\r\nx\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFileText(Identity(c.mode), c.lines, c.style), c.text) << c.name;
    }
}

TEST(LogText, IdentityFromTheRecord) {
    // Each field gets a different value, so two that were swapped while copying would show.
    ServerRecord record;
    record.serverName = "north gate";
    record.address = "cam.example";
    SetAnsiField(record.systemId, "ID-42");
    SetAnsiField(record.modelName, "VS-2000");
    SetAnsiField(record.firmwareVersion, "3.0");
    // Goes through the setter because the mode occupies only the low byte of a device info field.
    SetDeviceInfoSystemModeLowByte(record.deviceInfo, 2);
    const LogFileIdentity identity = ReadLogFileIdentity(record);
    EXPECT_EQ(identity.serverName, "north gate");
    EXPECT_EQ(identity.address, "cam.example");
    EXPECT_EQ(identity.systemId, "ID-42");
    EXPECT_EQ(identity.modelName, "VS-2000");
    EXPECT_EQ(identity.systemMode, 2u);
    EXPECT_EQ(identity.firmwareVersion, "3.0");
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LogText, FilesAreReplacedWholeOrLeftAlone) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("logtext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "a.log").string();
    std::string error;
    ASSERT_TRUE(WriteLogFile(path, "old", &error)) << error;
    // The second write must replace the first, not append to it: the file holds "new text" and
    // nothing of "old".
    ASSERT_TRUE(WriteLogFile(path, "new text", &error)) << error;
    EXPECT_EQ(ReadAll(path), "new text");

    // A file that may not be written stays as it was, and the failure is told.
    ::chmod(path.c_str(), S_IRUSR);
    if (::access(path.c_str(), W_OK) != 0) { // root may write anyway
        EXPECT_FALSE(WriteLogFile(path, "lost", &error));
        EXPECT_EQ(ReadAll(path), "new text");
    }
    // A missing parent folder fails for root as well, so the error text is checked on every run,
    // even where the read-only case above is skipped.
    EXPECT_FALSE(WriteLogFile((folder / "missing" / "b.log").string(), "x", &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder);
}

} // namespace
