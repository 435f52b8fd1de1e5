/*
 * Feeds hand-made sets of six disk words to DiskDisplayFor and compares the texts and the button
 * state it returns, then checks which states DiskFormatting counts as a format in progress. The
 * functions are called with plain values, so no window, device or event loop is involved. A new
 * state or phase needs a row in the table and, if the disk is being formatted in it, a change to
 * the last test.
 */
#include "maintenance/DiskTexts.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(DiskTexts, DisplayByState) {
    const char* unknown = "Unknown";
    // Word 0 selects the text. Word 1 refines it for states 3 and 5, words 2 and 3 are the
    // counters of "37/120", and words 4 and 5 are size and free space, 1048576 to one G. Read as
    // unsigned, -1 is 4294967295, which rounds to 4096.00. The 9 in the formatting rows shows that
    // free space stays "Unknown" there even when its word is set.
    const struct {
        std::array<int32_t, 6> disk;
        const char* status;
        std::string size;
        std::string freeSpace;
        bool format;
    } cases[] = {
        {{-2, 0, 0, 0, 0, 0}, "Unknown", unknown, unknown, false},
        {{-1, 0, 0, 0, 1048576, 0}, "Disk error detected", unknown, unknown, false},
        {{0, 0, 0, 0, 0, 0}, "No disk", unknown, unknown, false},
        {{1, 0, 0, 0, 2097152, 0}, "Disk format needed", "      2.00 G", unknown, true},
        {{2, 0, 0, 0, 1048576, 0}, "Disk format needed", "      1.00 G", unknown, true},
        {{3, 1, 0, 0, 1048576, 524288},
         "USB Disk available (Using FAT32 file system, format is recommanded)",
         "      1.00 G",
         "      0.50 G",
         true},
        {{3, 3, 0, 0, 1048576000, 524288000},
         "USB Disk available",
         "   1000.00 G",
         "    500.00 G",
         true},
        {{3, 7, 0, 0, 0, 0}, "Unknown disk type detected", "      0.00 G", "      0.00 G", true},
        // The size words are unsigned: 2 TiB and more have the top bit set.
        {{3, 3, 0, 0, INT32_MIN, -1}, "USB Disk available", "   2048.00 G", "   4096.00 G", true},
        {{2, 0, 0, 0, -2097152, 0}, "Disk format needed", "   4094.00 G", unknown, true},
        {{4, 0, 0, 0, 1048576, 9},
         "Disk formatting : Progressing...",
         "      1.00 G",
         unknown,
         false},
        {{5, 0, 0, 0, 1048576, 9}, "Disk formatting : Starting...", "      1.00 G", unknown, false},
        {{5, 1, 0, 0, 1048576, 9},
         "Disk formatting : Progressing...",
         "      1.00 G",
         unknown,
         false},
        {{5, 2, 37, 120, 1048576, 9},
         "Disk formatting : Writing inode tables 37/120",
         "      1.00 G",
         unknown,
         false},
        {{5, 3, 0, 0, 1048576, 9},
         "Disk formatting : Creating journal...",
         "      1.00 G",
         unknown,
         false},
        {{5, 4, 0, 0, 1048576, 9},
         "Disk formatting : Writing Superblocks",
         "      1.00 G",
         unknown,
         false},
        {{5, 5, 0, 0, 1048576, 9},
         "Disk format done, please wait for reboot",
         "      1.00 G",
         unknown,
         false},
        {{6, 0, 0, 0, 1048576, 0}, "Searching Disk information", unknown, unknown, false},
        {{7, 0, 0, 0, 1048576, 0}, "Disk removed or in abnormal state", unknown, unknown, true},
        {{8, 0, 0, 0, 1048576, 0},
         "Recording is supported only in encoder mode",
         unknown,
         unknown,
         true},
        {{9, 0, 0, 0, 1048576, 0},
         "Mounting and Recovering Disk...",
         "      1.00 G",
         unknown,
         true},
        {{10, 0, 0, 0, 1048576, 1048576}, "Unknown", unknown, unknown, false},
    };
    for (const auto& c : cases) {
        const DiskDisplay show = DiskDisplayFor(c.disk);
        EXPECT_TRUE(show.statusChanged) << c.disk[0];
        EXPECT_EQ(show.status, c.status) << c.disk[0] << "/" << c.disk[1];
        EXPECT_EQ(show.size, c.size) << c.disk[0];
        EXPECT_EQ(show.freeSpace, c.freeSpace) << c.disk[0];
        EXPECT_EQ(show.formatEnabled, c.format) << c.disk[0];
    }
}

TEST(DiskTexts, UnknownFormatPhaseKeepsTheStatus) {
    // Phase 9 is outside the 0 to 5 of the table. The caller is told to leave its status text
    // alone, but the size and the disabled button still apply.
    const DiskDisplay show = DiskDisplayFor({5, 9, 0, 0, 1048576, 0});
    EXPECT_FALSE(show.statusChanged);
    EXPECT_EQ(show.size, "      1.00 G");
    EXPECT_FALSE(show.formatEnabled);
}

TEST(DiskTexts, FormattingStates) {
    // The range goes one past the known states at both ends, so the unknown values -2 and 10 are
    // covered too.
    for (int32_t state = -2; state <= 10; ++state) {
        EXPECT_EQ(DiskFormatting(state), state == 4 || state == 5) << state;
    }
}

} // namespace
