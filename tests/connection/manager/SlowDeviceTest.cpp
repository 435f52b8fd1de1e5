// A device that answers one command after its time-out: that command fails and posts its
// error once, and the server stays Connected on its one session.
#include "tests/connection/manager/ManagerFixture.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace manager_test {
namespace {

using devsim::DeviceOptions;

// The server's one session stayed up: connected once, never disconnected.
void ExpectOneSession(const devsim::DeviceSimulator& sim, const RecordingSink& sink,
                      const ServerRecordPtr& record) {
    EXPECT_EQ(record->state.load(), StateConnected);
    EXPECT_EQ(sim.SessionsOpened(0), 1);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_CONNECTED, record), 1u);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record), 0u);
}

// The disk read at connect times out; its outcome does not affect the connect.
TEST_F(ManagerTest, DiskInfoReplyAfterItsTimeOutStillConnects) {
    const ServerRecordPtr record = AddServers(1).front();
    sim.AddReplyRule(0, devsim::DelayRule(devsim::kCmdDiskInfo, 1500));
    StartManager();
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, record, 1, 20s));
    std::this_thread::sleep_for(2s); // the late reply arrives meanwhile

    ExpectOneSession(sim, sink, record);
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_DISKINFO, record), 1u);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdDiskInfo), 1u);
    for (uint32_t error : {ERR_CHANNELINFO, ERR_SENSORSTATE, ERR_OUTPUTSTATE, ERR_DEVICEINFO}) {
        EXPECT_EQ(sink.Count(RecordedEvent::kError, error, record), 0u) << error;
    }
}

// Every channel-state read of a two-channel device times out. Each posts its error once; the
// serial counters read between them are not disturbed by the late replies, and neither the
// poll's next channel nor the next poll takes a late reply for its own answer.
TEST_F(ManagerTest, ChannelStateRepliesAfterTheirTimeOutKeepTheServerConnected) {
    timing.pollIntervalMs = 1000;
    DeviceOptions options;
    options.channelCount = 2;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    sim.AddReplyRule(0, devsim::DelayRule(devsim::kCmdChannelState, 1500));
    const size_t before = sim.CountReceived(0, devsim::kCmdChannelState);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_CHANNELSTATE, record, 3, 30s));
    std::this_thread::sleep_for(2s); // the last one's late reply arrives

    ExpectOneSession(sim, sink, record);
    const size_t asked = sim.CountReceived(0, devsim::kCmdChannelState) - before;
    const size_t errors = sink.Count(RecordedEvent::kError, ERR_CHANNELSTATE, record);
    EXPECT_LE(errors, asked);
    EXPECT_GE(errors + 1, asked); // a poll may be under way
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_SERIALCOUNTER, record), 0u);
}

// The progress polls of an upgrade time out; the device's end notice still ends it.
TEST_F(ManagerTest, ProgressRepliesAfterTheirTimeOutStillSeeTheUpgradeEnd) {
    timing.pollIntervalMs = 1000;
    timing.upgradeEndTimeoutMs = 15000;
    DeviceOptions options;
    options.timing.firmwareUpdateMs = 4000;
    options.timing.restartRefuseMs = 200;
    const ServerRecordPtr record = AddServers(1, options).front();
    sim.AddReplyRule(0, devsim::DelayRule(devsim::kCmdFirmwareProgress, 1500));
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    const std::vector<uint8_t> firmware(5000, 0x42);
    char path[] = "/tmp/velmoor-late-progress-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, firmware.data(), firmware.size()), static_cast<ssize_t>(firmware.size()));
    ::close(fd);
    record->upgradeFile = ::open(path, O_RDONLY | O_CLOEXEC);
    ::unlink(path);
    record->upgradeFileSize = static_cast<uint32_t>(firmware.size());
    record->upgradePercent = 0;
    record->upgradeState = UPGRADE_PREPARING;
    record->upgradeSelected = 1;
    manager.SetUpgradeMode(1);

    ASSERT_TRUE(WaitUntil([&] {
        const int32_t state = record->upgradeState;
        return state != UPGRADE_PREPARING && state != UPGRADE_DOWNLOADING &&
               state != UPGRADE_UPDATING;
    }));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_SUCCEEDED);
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_UPGRADE_TIMEOUT, record), 0u);
    EXPECT_GE(sim.CountReceived(0, devsim::kCmdFirmwareProgress), 2u);
    EXPECT_EQ(sim.Firmware(0).upgrades, 1);
    EXPECT_EQ(sim.SessionsClosed(0), 1); // only the restart with the new firmware
    manager.SetUpgradeMode(0);
}

} // namespace
} // namespace manager_test
