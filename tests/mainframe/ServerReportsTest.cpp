#include "mainframe/ServerReports.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

// Builds a row as the pane would show it: in a state other than "Connected" the columns from the
// fourth on are empty, so the mac argument is dropped there.
ReportRow Row(const std::string& state, const std::string& name, const std::string& mac,
              bool checked, ServerRecordPtr record = nullptr) {
    ReportRow row;
    row.columns = {state,     name,      "10.0.0.1", mac,
                   "VS-1000", "Encoder", "1.0.0",    "2026/01/02 03:04:05"};
    if (state != "Connected") {
        for (size_t i = 3; i < row.columns.size(); ++i) {
            row.columns[i].clear();
        }
    }
    row.checked = checked;
    row.record = std::move(record);
    return row;
}

// Fills just the fields the report adds to the pane's columns. With channels false no channel is
// created and the recording value is ignored.
ServerRecordPtr Record(int32_t recording, int32_t bitrate, int32_t diskKb, uint32_t resolution,
                       uint32_t settingBitrate, bool channels = true) {
    auto record = std::make_shared<ServerRecord>();
    if (channels) {
        record->channels.resize(1);
        record->channels[0].record = recording;
    }
    record->streamBitrate[0] = bitrate;
    record->diskInfo[4] = diskKb;
    record->settings.resolution1 = resolution;
    record->settings.bitrate1 = settingBitrate;
    return record;
}

TEST(ServerReports, MacListTakesCheckedConnectedRowsOnly) {
    const std::vector<ReportRow> rows = {
        Row("Connected", "a", "02:5A:3C:0A:0B:0C", true),
        Row("Trying Connection", "b", "", true),
        Row("Connected", "c", "00:1C:63:00:00:02", false),
        Row("Connected", "d", "00:1C:63:00:00:03", true),
        Row("Disconnected", "e", "", false),
    };
    // Only "a" and "d" are both checked and connected; "b" fails on the state and "c" on the check
    // mark. The colons are dropped and a line break follows the last address too.
    EXPECT_EQ(MacAddressListText(rows), "025A3C0A0B0C\r\n001C63000003\r\n");
    EXPECT_EQ(MacAddressListText({}), "");
}

TEST(ServerReports, BasicReportByteForByte) {
    const std::vector<ReportRow> rows = {
        Row("Connected", "a", "02:5A:3C:0A:0B:0C", true, Record(1, 2048, 3145728, 20, 4000)),
        Row("Disconnected", "b", "", true, Record(1, 1, 1, 1, 1)),
        Row("Connected", "c", "00:1C:63:00:00:02", false, Record(0, 512, 0, 30, 1000)),
        Row("Connected", "d", "00:1C:63:00:00:03", true, Record(7, 0, 1048576, 49, 0)),
        Row("Connected", "e", "00:1C:63:00:00:04", true, Record(1, 0, 0, 17, 0, false)),
    };
    // The rows cover the cases of the added columns. Recording 1 gives ON, 0 or no channel gives
    // nothing, and 7 gives Error. Disk sizes are in KB, so 3145728 / 1048576 is 3.00 GB, and 0
    // reads Unknown. Resolutions 20 and 17 have names, 30 and 49 give a dash. Row "b" ends after
    // its address although its record holds values, and the unchecked "c" is listed like the
    // others.
    const std::string expected =
        "State\tName\tIP/Domain Name\tMac Address\tModel\tType\tFirmwrae\tStartUp Time\tRecord\t"
        "V-E P(kbps)\tEdge Storage\tResolution\tBitrate\r\n"
        "Connected\ta\t10.0.0.1\t02:5A:3C:0A:0B:0C\tVS-1000\tEncoder\t1.0.0\t2026/01/02 "
        "03:04:05\tON\t2048\t3.00 GB\t320X288\t4000\r\n"
        "Disconnected\tb\t10.0.0.1\r\n"
        "Connected\tc\t10.0.0.1\t00:1C:63:00:00:02\tVS-1000\tEncoder\t1.0.0\t2026/01/02 "
        "03:04:05\t\t512\tUnknown\t-\t1000\r\n"
        "Connected\td\t10.0.0.1\t00:1C:63:00:00:03\tVS-1000\tEncoder\t1.0.0\t2026/01/02 "
        "03:04:05\tError\t0\t1.00 GB\t-\t0\r\n"
        "Connected\te\t10.0.0.1\t00:1C:63:00:00:04\tVS-1000\tEncoder\t1.0.0\t2026/01/02 "
        "03:04:05\t\t0\tUnknown\t1920x1080\t0\r\n";
    EXPECT_EQ(BasicReportText(rows), expected);
}

TEST(ServerReports, DisksOfTwoTebibytesAndMoreShowTheirSize) {
    const std::vector<ReportRow> rows = {
        Row("Connected", "a", "02:5A:3C:0A:0B:0C", true, Record(1, 0, INT32_MIN, 20, 0)),
        Row("Connected", "b", "02:5A:3C:0A:0B:0D", true, Record(1, 0, -1, 20, 0)),
    };
    const std::string text = BasicReportText(rows);
    EXPECT_NE(text.find("\t2048.00 GB\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\t4096.00 GB\t"), std::string::npos) << text;
}

TEST(ServerReports, EmptyPaneGivesTheHeaderOnly) {
    // An empty pane still gives the header with its line break, unlike the address list, which is
    // then an empty string.
    EXPECT_EQ(BasicReportText({}), "State\tName\tIP/Domain Name\tMac Address\tModel\tType\t"
                                   "Firmwrae\tStartUp Time\tRecord\tV-E P(kbps)\tEdge Storage\t"
                                   "Resolution\tBitrate\r\n");
}

} // namespace
