// The poll worker's order of branches for one record, and what pause and upgrade mode hold.
#include "tests/connection/manager/ManagerFixture.h"

#include <thread>

namespace manager_test {
namespace {

using devsim::DeviceOptions;

// The sequence number of the first command with `id` the device received; 0 when none.
uint64_t FirstSeq(const devsim::DeviceSimulator& sim, uint32_t id) {
    const auto received = sim.Received(0, id);
    return received.empty() ? 0 : received.front().seq;
}

// Waits for two more disk reads of the record: proof that the worker served it twice since.
void WaitTwoTurns(RecordingSink& sink, const ServerRecordPtr& record) {
    for (int i = 0; i < 2; ++i) {
        const size_t reads = sink.Count(RecordedEvent::kPosted, WP_CA_DISKINFO, record);
        record->diskInfoRequest = 1;
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKINFO, record, reads + 1));
    }
}

TEST_F(ManagerTest, OpenLogDialogSuppressesEveryOtherBranch) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    manager.SetPause(1);
    record->logDialogOpen = 1;
    record->rebootRequest = 1;
    record->factoryResetRequest = 1;
    record->testDialogOpen = 1;
    record->requestCode = REQ_TESTHW;
    ASSERT_TRUE(WaitUntil([&] { return !record->pollTurnBusy; })); // a poll under way ends
    sim.ClearReceived(0);
    manager.SetPause(0);

    WaitTwoTurns(sink, record); // disk requests run beside the branches
    for (uint32_t id : {devsim::kCmdReboot, devsim::kCmdFactoryReset, devsim::kCmdHwTest,
                        devsim::kCmdChannelState, devsim::kCmdLog}) {
        EXPECT_EQ(sim.CountReceived(0, id), 0u) << id;
    }
    record->logFetchRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_LOG, record));
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdReboot), 0u);
    EXPECT_EQ(record->rebootRequest.load(), 1);
    EXPECT_EQ(record->requestCode.load(), REQ_TESTHW);
}

TEST_F(ManagerTest, RebootComesBeforeFactoryResetBeforeTheQueuedTestBeforeThePoll) {
    DeviceOptions options;
    options.timing.restartRefuseMs = 100;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    manager.SetPause(1);
    sim.ClearReceived(0);
    record->rebootRequest = 1;
    record->factoryResetRequest = 1;
    record->testDialogOpen = 1;
    record->requestCode = REQ_TESTHW;
    manager.SetPause(0);

    // Each restart of the device drops the session; the next branch runs once it is back.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_TESTHW_START, record));
    const uint64_t reboot = FirstSeq(sim, devsim::kCmdReboot);
    const uint64_t reset = FirstSeq(sim, devsim::kCmdFactoryReset);
    const uint64_t test = FirstSeq(sim, devsim::kCmdHwTest);
    ASSERT_NE(reboot, 0u);
    ASSERT_NE(reset, 0u);
    EXPECT_LT(reboot, reset);
    EXPECT_LT(reset, test);
    // No status poll of a session went out while a request was pending in it.
    for (const auto& poll : sim.Received(0, devsim::kCmdChannelState)) {
        EXPECT_TRUE(poll.seq > test || (poll.seq < reboot)) << poll.seq;
    }
}

TEST_F(ManagerTest, UpgradeModeStopsPollsButNotDiskRequests) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    manager.SetUpgradeMode(1);
    // A poll under way when the mode changed may still finish: wait for a turn, then count.
    WaitTwoTurns(sink, record);
    const size_t polls = sim.CountReceived(0, devsim::kCmdChannelState);
    record->rebootRequest = 1;
    WaitTwoTurns(sink, record);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdChannelState), polls);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdReboot), 0u);
    record->rebootRequest = 0;

    manager.SetUpgradeMode(0);
    const size_t statuses = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, statuses + 1));
}

TEST_F(ManagerTest, PauseHoldsEveryWorker) {
    const ServerRecordPtr first = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({first}));
    manager.SetPause(1);
    std::this_thread::sleep_for(timing.pollIntervalMs * 2ms); // a turn under way ends
    const size_t polls = sim.CountReceived(0, devsim::kCmdChannelState);
    const size_t reads = sink.Count(RecordedEvent::kPosted, WP_CA_DISKINFO, first);
    first->diskInfoRequest = 1;
    const ServerRecordPtr second = AddServers(1).front(); // checked, not connected yet
    std::this_thread::sleep_for(timing.pollIntervalMs * 3ms);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdChannelState), polls);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISKINFO, first), reads);
    EXPECT_EQ(second->state.load(), StateDisconnected);
    EXPECT_EQ(sim.SessionsOpened(1), 0);

    manager.SetPause(0);
    EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKINFO, first, reads + 1));
    EXPECT_TRUE(WaitConnected({second}));
}

// Many servers shared by several poll workers: each device's polls come whole and one after the
// other (never two polls of one record at once), about once per interval each.
TEST_F(ManagerTest, PollWorkersShareTheListAndNeverServeARecordTwiceAtOnce) {
    timing.serversPerPollWorker = 5;
    const std::vector<ServerRecordPtr> records = AddServers(40);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    for (size_t i = 0; i < records.size(); ++i) {
        sim.ClearReceived(static_cast<int>(i));
    }
    const auto polls = [&](size_t i) {
        return sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, records[i]);
    };
    std::vector<size_t> before;
    for (size_t i = 0; i < records.size(); ++i) {
        before.push_back(polls(i));
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, records[i], before[i] + 4));
    }
    manager.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // One channel, two serial ports: a poll is 321, 322, 322; an overlap would mix them.
        std::vector<uint32_t> ids;
        for (const auto& command : sim.Received(static_cast<int>(i))) {
            if (command.id == devsim::kCmdChannelState ||
                command.id == devsim::kCmdSerialCounters) {
                ids.push_back(command.id);
            }
        }
        ASSERT_GE(ids.size(), 9u);
        size_t start = 0;
        while (start < ids.size() && ids[start] != devsim::kCmdChannelState) {
            ++start; // the tail of a poll that began before the recording was cleared
        }
        for (size_t k = start; k + 3 <= ids.size(); k += 3) {
            EXPECT_EQ(ids[k], devsim::kCmdChannelState) << k;
            EXPECT_EQ(ids[k + 1], devsim::kCmdSerialCounters) << k;
            EXPECT_EQ(ids[k + 2], devsim::kCmdSerialCounters) << k;
        }
    }
}

} // namespace
} // namespace manager_test
