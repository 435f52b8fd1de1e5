/*
 * Checks the starting values of a ServerRecord, its ownership of the upgrade file descriptor, and
 * the helpers that turn raw device data into numbers and text. The descriptor tests open /dev/null
 * and then ask the system whether the number is still open. The decoding tests fill blocks by
 * hand, so they also record byte offsets, byte order and the results for out-of-range values.
 */
#include "registry/ServerRecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(ServerRecord, NewRecordHasItsInitialValues) {
    ServerRecord r;
    EXPECT_EQ(r.diskInfo, (std::array<int32_t, 6>{-2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.diskFormatResult, -1);
    EXPECT_EQ(r.pingInterval, 1);
    EXPECT_EQ(r.netTestInterval, 1);
    EXPECT_EQ(r.netTestBitrate, 256);
    // The mark for "no file" is -1 because 0 is a valid descriptor.
    EXPECT_EQ(r.upgradeFile, -1);
    EXPECT_EQ(r.state, StateDisconnected);
    EXPECT_EQ(r.session, 0);
    EXPECT_EQ(r.connectEnabled, 0);
    EXPECT_FALSE(r.removed);
    EXPECT_TRUE(r.serverName.empty() && r.password.empty() && r.hwTestResult.empty());
    EXPECT_TRUE(r.channels.empty());
    EXPECT_EQ(r.deviceInfo, DeviceInfoBlock{});
    EXPECT_EQ(r.settings.rtspPort, 0u);
    EXPECT_TRUE(r.settings.modelText.empty());
    EXPECT_EQ(r.upgradePercent, 0);
    EXPECT_EQ(r.requestCode, 0);
}

TEST(ServerRecord, DeletingClosesAnOpenUpgradeFile) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends the record's life before the checks below, so its destructor has
        // already run.
        ServerRecord r;
        r.upgradeFile = fd;
    }
    errno = 0;
    // Asking for the flags of a closed descriptor fails with EBADF, which shows that the record
    // closed it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ServerRecord, DeletingWithoutUpgradeFileClosesNothing) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    { ServerRecord r; }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

TEST(ServerRecord, UpgradeFileIsClosedOnce) {
    ServerRecord r;
    r.upgradeFile = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    CloseUpgradeFile(r);
    EXPECT_EQ(r.upgradeFile, -1);
    // The first call reset the field to -1, so this one has nothing to close. Closing the old
    // number again could hit a file opened since.
    CloseUpgradeFile(r);
    EXPECT_EQ(r.upgradeFile, -1);
}

TEST(ServerRecord, StateAndModeTexts) {
    EXPECT_STREQ(ServerStateText(0), "Disconnected");
    EXPECT_STREQ(ServerStateText(1), "Trying Connection");
    EXPECT_STREQ(ServerStateText(2), "Connected");
    EXPECT_STREQ(ServerStateText(3), "ID/Password Mismatch");
    EXPECT_STREQ(ServerStateText(4), "");
    EXPECT_STREQ(SystemModeText(0), "Encoder");
    EXPECT_STREQ(SystemModeText(1), "Decoder");
    EXPECT_STREQ(SystemModeText(2), "Duplex");
    EXPECT_STREQ(SystemModeText(3), "?????");
    // The low byte of 0x100 is 0, yet the text is not "Encoder": the whole value is compared.
    EXPECT_STREQ(SystemModeText(0x100), "?????");
}

TEST(DeviceInfo, DecodesModeChannelsAndMac) {
    // Bytes 16 to 19 are 02 00 00 01, giving 0x01000002; bytes 20 and 21 are 01 04, giving 0x0401,
    // or 1025. The MAC address starts at byte 64.
    DeviceInfoBlock info{};
    info[16] = 0x02; // system mode, little-endian
    info[19] = 0x01;
    info[20] = 0x01; // channel count 1025
    info[21] = 0x04;
    const uint8_t mac[] = {0x00, 0x1A, 0xBE, 0x0F, 0xA0, 0xFF};
    std::copy(std::begin(mac), std::end(mac), info.begin() + 64);
    EXPECT_EQ(DeviceInfoSystemMode(info), 0x01000002u);
    EXPECT_EQ(DeviceInfoChannelCount(info), 1025);
    EXPECT_EQ(DeviceInfoMacText(info), "00:1A:BE:0F:A0:FF");

    // Parameter 0x0101 replaces only the low byte.
    SetDeviceInfoSystemModeLowByte(info, 1);
    EXPECT_EQ(DeviceInfoSystemMode(info), 0x01000001u);
    EXPECT_STREQ(SystemModeText(DeviceInfoSystemMode(info)), "?????");

    info[20] = 0xFF;
    info[21] = 0xFF;
    info[22] = 0xFF;
    info[23] = 0xFF;
    // The count is signed, so four 0xFF bytes read as -1.
    EXPECT_EQ(DeviceInfoChannelCount(info), -1);
}

TEST(ChannelTable, SizeFollowsTheChannelCountRule) {
    struct Case {
        int32_t count;
        int64_t entries;
        int64_t used;
    };
    // Up to 1024 there is one entry per channel. Beyond that the table has twice the excess over
    // 1024, with two entries used: 1026 gives 4, and 1024 + 32768 gives 65536. One channel more
    // would need 65538 and is refused with -1, as a negative count is, and then no entries are
    // used.
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {16, 16, 16},
        {1024, 1024, 1024},
        {1025, 2, 2},
        {1026, 4, 2},
        {-1, -1, 0},
        {INT32_MAX, -1, 0},
        {1024 + 32768, 65536, 2},
        {1024 + 32769, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChannelTableEntries(c.count), c.entries) << c.count;
        EXPECT_EQ(ChannelEntriesUsed(c.count), c.used) << c.count;
    }
}

TEST(DeviceDateTime, FormatsYearMonthDayTime) {
    // The values run from seconds upwards; the month counts from 0, and the year is split into 26
    // and a leading 20. That is why a zeroed value prints month 01 but day 00.
    const DeviceDateTime t{5, 4, 3, 0, 9, 0, 26, 20}; // 2026/01/09 03:04:05
    EXPECT_EQ(DeviceDateTimeText(t), "2026/01/09 03:04:05");
    EXPECT_EQ(DeviceDateTimeText(DeviceDateTime{}), "0000/01/00 00:00:00");
}

TEST(AnsiField, ReadsUpToZeroOrEndAndWritesAtMost15Bytes) {
    AnsiField16 field{};
    field.fill('x');
    EXPECT_EQ(AnsiFieldText(field), std::string(16, 'x'));
    SetAnsiField(field, "V1.2.3");
    EXPECT_EQ(AnsiFieldText(field), "V1.2.3");
    // This text is 16 bytes long, one more than fits. Cutting at 15 would split the two-byte
    // character at the end, so it is dropped whole and 14 bytes remain.
    SetAnsiField(field, std::string(14, 'a') + "\xC3\xA4");
    EXPECT_EQ(AnsiFieldText(field), std::string(14, 'a'));
    EXPECT_EQ(field[15], 0);
}

TEST(ServerRecord, UserFieldsCopyBothWays) {
    ServerRecord r;
    // The initialiser fills the fields by position, and each value is different, so two swapped
    // fields would show up below.
    SetUserFields(r, ServerUserFields{"cam", "10.0.0.1", "2222", "80", "admin", "pw", 1});
    const ServerUserFields f = GetUserFields(r);
    EXPECT_EQ(f.serverName, "cam");
    EXPECT_EQ(f.address, "10.0.0.1");
    EXPECT_EQ(f.basePort, "2222");
    EXPECT_EQ(f.httpPort, "80");
    EXPECT_EQ(f.loginId, "admin");
    EXPECT_EQ(f.password, "pw");
    EXPECT_EQ(f.connectEnabled, 1);
}

} // namespace
