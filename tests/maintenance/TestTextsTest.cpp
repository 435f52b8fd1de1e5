// Rows, statistics and report files of the device test dialogs.
#include "maintenance/TestTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The splitter drops blank lines wherever they stand and takes the CR off a CR LF ending, so a row
// is never empty. "first\n\nsecond" gives two rows, and empty text gives an empty list rather than
// one empty row.
TEST(TestTexts, HardwareResultHasOneRowPerLine) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"CPU OK\nMEMORY OK\n", {"CPU OK", "MEMORY OK"}},
        {"first\n\nsecond", {"first", "second"}},
        {"\n\n\nonly\n\n", {"only"}},
        {"dos\r\nlines\r\n", {"dos", "lines"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HwTestResultRows(c.text), c.rows) << c.text;
    }
    EXPECT_EQ(SerialTestResultRows(1024, 1000),
              (std::vector<std::string>{"send : 1024 bytes", "receive : 1000 bytes"}));
}

// Zero and -1 are special values that must be told apart before the number is read as a duration.
// Other values below 1000 share one text, and from there whole milliseconds are shown with the
// rest cut off: 1500 gives "1ms", not "2ms".
TEST(TestTexts, PingResultTexts) {
    const struct {
        int32_t microseconds;
        const char* text;
    } cases[] = {{0, "not set"}, {-1, "time out"}, {500, "time < 1ms"}, {999, "time < 1ms"},
                 {1000, "1ms"},  {1500, "1ms"},    {250000, "250ms"}};
    for (const auto& c : cases) {
        EXPECT_EQ(PingResultText(c.microseconds), c.text) << c.microseconds;
    }
    // One-digit parts show that each field of the clock is padded to two digits.
    LocalDateTime time;
    time.hour = 7;
    time.minute = 5;
    time.second = 9;
    EXPECT_EQ(ClockText(time), "07:05:09");
}

// A target is the address's number, its first octet the most significant byte.
TEST(TestTexts, PingTargetsAreAddressNumbers) {
    EXPECT_EQ(ParsePingTarget("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(ParsePingTarget("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(ParsePingTarget(""), 0u);
    EXPECT_EQ(PingTargetText(0x7F000001), "127.0.0.1");
    EXPECT_EQ(PingTargetText(0), "");
    EXPECT_EQ(PingTargetText(*ParsePingTarget("192.168.10.254")), "192.168.10.254");
    for (const char* bad : {"1.2.3", "256.1.1.1", "host.example", "1.2.3.4 ", " "}) {
        EXPECT_FALSE(ParsePingTarget(bad)) << bad;
    }
}

// Step is called once per second with that second's counts and returns a row only when an interval
// is complete. The 100 and 100 of the first call are dropped; had they been added, the figures of
// the first row would be higher.
TEST(NetworkTestStatistics, FirstCountsStartTheClockAndRowsSumTheInterval) {
    NetworkTestStatistics statistics;
    LocalDateTime time;
    time.hour = 12;
    time.minute = 30;
    // Interval 5: the first second only starts the clock; five seconds make one row.
    EXPECT_FALSE(statistics.Step(100, 100, 5, 512, time));
    for (uint32_t second = 1; second < 5; ++second) {
        EXPECT_FALSE(statistics.Step(60, 4, 5, 512, time)) << second;
    }
    time.second = 5;
    // This call completes the interval, and its time stamps the row. Received: 300 datagrams × 8
    // kbit / 5 s = 480. Lost: 20 × 8 / 5 = 32. The loss rate is 20 of 320, or 6.25 percent, shown
    // without its fraction.
    const auto row = statistics.Step(60, 4, 5, 512, time);
    ASSERT_TRUE(row);
    // 5 × 60 datagrams of 8 kbit in 5 s; 5 × 4 lost.
    EXPECT_EQ(*row, (NetworkResultRow{"12:30:05", "512", "480", "32", "6 %"}));
    // An interval without any datagram shows dashes.
    for (uint32_t second = 6; second < 10; ++second) {
        EXPECT_FALSE(statistics.Step(0, 0, 5, 512, time));
    }
    // The second interval needs five calls, not six, because the clock is already running. The
    // sums were cleared with the first row, and the dashes avoid a division by zero datagrams.
    const auto empty = statistics.Step(0, 0, 5, 512, time);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (NetworkResultRow{"12:30:05", "-", "-", "-", "-"}));
    // Reset brings back the starting state, so even with an interval of 1 the next call only
    // starts the clock and the one after it yields a row.
    statistics.Reset();
    EXPECT_FALSE(statistics.Step(1, 1, 1, 8, time));
    EXPECT_TRUE(statistics.Step(1, 0, 1, 8, time));
}

// Fixed values let the report tests compare whole texts. The month, day and time parts have one
// digit to show the zero padding, and the mode is a parameter because it decides the "Type" line.
TestReportHeader Header(uint32_t mode) {
    TestReportHeader header;
    header.resultTime.year = 2026;
    header.resultTime.month = 3;
    header.resultTime.day = 4;
    header.resultTime.hour = 5;
    header.resultTime.minute = 6;
    header.resultTime.second = 7;
    header.serverName = "cam-1";
    header.address = "10.0.0.5";
    header.systemId = "SYS-9";
    header.modelName = "VS-1000";
    header.systemMode = mode;
    header.firmwareVersion = "1.2.3";
    return header;
}

TEST(TestReports, PingReportWithoutRows) {
    const std::string text =
        PingTestReportText(Header(1), 3, {0x7F000001, 0, 0, 0}, std::vector<PingResultRow>{});
    EXPECT_EQ(text, "*********************\n* PING TEST RESULT *\n*********************\n\n"
                    "Last Result Time : 2026/03/04 05:06:07\n\n"
                    "Name : cam-1\nIP Address : 10.0.0.5\nSystem ID : SYS-9\nModel : VS-1000\n"
                    "Type : Decoder\nFirmware Version : 1.2.3\n\n"
                    "Interval : 3 sec.\n"
                    "IP 1 : 127.0.0.1\nIP 2 : 0.0.0.0\nIP 3 : 0.0.0.0\nIP 4 : 0.0.0.0\n"
                    "\n   Time    \t   IP 1   \t\t   IP 2   \t\t   IP 3   \t\t   IP 4   \n");
}

// Mode 7 has no type name, so the whole "Type" line is left out instead of being printed empty.
// The row's values are right-aligned in fields of 10, 20, 10 and 20 characters with tabs between
// them.
TEST(TestReports, NetworkReportRowsAndNoTypeForAnUnknownMode) {
    const std::string text =
        NetworkTestReportText(Header(7), false, {{"05:06:07", "512", "480", "32", "6 %"}});
    EXPECT_EQ(text, "*************************\n* NETWORK TEST RESULT *\n"
                    "*************************\n\n"
                    "Last Result Time : 2026/03/04 05:06:07\n\n"
                    "Name : cam-1\nAddress : 10.0.0.5\nSystem ID : SYS-9\nModel : VS-1000\n"
                    "Firmware Version : 1.2.3\n\n"
                    "Direction : Device -> PC\nProtocol : UDP\n"
                    "\nTime\t\t     Send \t   Receive   \t     Loss\tLoss Rate\n"
                    "05:06:07\t       512\t                 480\t\t        32\t"
                    "                 6 %\n");
}

// Each test gets a folder named after the process ID, so test processes running side by side don't
// touch each other's files. TearDown removes it with all it holds.
class TestReportFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmoor-report-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
};

TEST_F(TestReportFile, LinesEndInCrLfAndTheFileIsReplacedWhole) {
    const auto path = dir_ / "result.ptr";
    // The unnamed stream is closed at the end of this statement, so the old text is on disk before
    // the report is written. It is longer than the new text, so a write that failed to shorten the
    // file would leave a visible tail.
    std::ofstream(path) << "an older, longer report that must go entirely";
    std::string error;
    // Each LF becomes CR LF, also on the blank line, and a last line without an ending gets none
    // added.
    ASSERT_TRUE(WriteTestReport(path.string(), "a\nb\n\nc", &error)) << error;
    EXPECT_EQ(Read(path), "a\r\nb\r\n\r\nc");
}

TEST_F(TestReportFile, AFileThatCannotBeCreatedSaysWhy) {
    std::string error;
    // The folder "missing" doesn't exist and the writer doesn't create it, so opening the file
    // fails and the reason must reach the caller.
    EXPECT_FALSE(WriteTestReport((dir_ / "missing" / "r.ntr").string(), "x\n", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(TestReportFile, AReadOnlyFileIsKept) {
    const auto path = dir_ / "locked.ntr";
    std::ofstream(path) << "old";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // Root may write a file whatever its mode says, and then the refusal can't be provoked. Asking
    // access() covers this without looking at the user ID.
    if (::access(path.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running with the right to write any file";
    }
    std::string error;
    EXPECT_FALSE(WriteTestReport(path.string(), "new\n", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Read(path), "old");
}

} // namespace
