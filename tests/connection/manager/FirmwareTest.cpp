// The firmware transfer: blocks, progress states, the device's end notice and the ways it fails.
#include "tests/connection/manager/ManagerFixture.h"

#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace manager_test {
namespace {

using devsim::DeviceOptions;

// A firmware file of `size` random bytes in the temporary folder, removed with the object.
class FirmwareFile {
  public:
    // The random bytes are seeded with the size, so a given size has the same content in every run
    // and a failure can be repeated. An empty file works too: the write returns 0, which equals
    // the size.
    explicit FirmwareFile(size_t size) : bytes_(size) {
        std::mt19937 random(static_cast<unsigned>(size));
        for (uint8_t& byte : bytes_) {
            byte = static_cast<uint8_t>(random());
        }
        char path[] = "/tmp/velmoor-firmware-XXXXXX";
        const int fd = ::mkstemp(path);
        // Copied after mkstemp, which puts the real name in place of the X characters in the
        // array.
        path_ = path;
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
        ::close(fd);
    }
    // Removes only the name. A descriptor that a record still has open stays usable until it is
    // closed.
    ~FirmwareFile() { ::unlink(path_.c_str()); }

    // Marks the record for the upgrade as the upgrade dialog does.
    void Select(ServerRecord& record) const {
        // The descriptor belongs to the record from here on, and this object never closes it. That
        // is why the tests check upgradeFile for -1, or close it themselves. Opening anew also
        // starts the reading at the first byte.
        record.upgradeFile = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        record.upgradeFileSize = static_cast<uint32_t>(bytes_.size());
        record.upgradeBytesSent = 0;
        record.upgradePercent = -1;
        record.upgradeState = UPGRADE_PREPARING;
        // The mark comes last, when the file, its size and the starting state are already in the
        // record.
        record.upgradeSelected = 1;
    }
    // Uses the same function as the simulated device, so the two hashes can be compared directly.
    uint64_t Hash() const { return devsim::FirmwareHash(bytes_.data(), bytes_.size()); }

  private:
    std::vector<uint8_t> bytes_;
    std::string path_;
};

// The upgrade states the record went through, one per WP_CA_UPGRADE, without repeats.
std::vector<int32_t> UpgradeStates(const RecordingSink& sink, const ServerRecordPtr& record) {
    std::vector<int32_t> states;
    for (const RecordedEvent& event : sink.Events(record)) {
        // Only a change of state is kept: downloading, downloading, updating gives two entries. A
        // state that returns after another one is listed again.
        if (event.kind == RecordedEvent::kPosted && event.code == WP_CA_UPGRADE &&
            (states.empty() || states.back() != event.upgradeState)) {
            states.push_back(event.upgradeState);
        }
    }
    return states;
}

TEST_F(ManagerTest, FirmwareIsReceivedWholeInBlocks) {
    struct Case {
        size_t size;
        std::vector<std::pair<uint32_t, uint32_t>> blocks; // blocks to follow, bytes
    };
    // A block carries at most 4088 bytes of the file, and its first number counts down to 0 at the
    // last block. 10000 bytes make 4088 + 4088 + 1824, numbered 2, 1, 0. The sizes 4088 and 4089
    // lie on either side of the step from one block to two.
    const std::vector<Case> cases = {
        {4088, {{0, 4088}}},
        {4089, {{1, 4088}, {0, 1}}},
        {10000, {{2, 4088}, {1, 4088}, {0, 1824}}},
    };
    DeviceOptions options;
    options.timing.firmwareUpdateMs = 1500; // long enough for progress polls
    options.timing.restartRefuseMs = 200;
    const std::vector<ServerRecordPtr> records =
        AddServers(static_cast<int>(cases.size()), options);
    // Held by pointer because a growing vector would otherwise copy the objects and destroy the
    // old ones, and each destructor deletes the file on disk.
    std::vector<std::unique_ptr<FirmwareFile>> files;
    for (const Case& c : cases) {
        files.push_back(std::make_unique<FirmwareFile>(c.size));
    }
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    for (size_t i = 0; i < cases.size(); ++i) {
        files[i]->Select(*records[i]);
    }
    // Switched on only after all records are marked, so the three transfers are ready together.
    manager.SetUpgradeMode(1);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        const ServerRecordPtr& record = records[i];
        ASSERT_TRUE(WaitUntil([&] { return record->upgradeState == UPGRADE_SUCCEEDED; }));
        const devsim::FirmwareStatus firmware = sim.Firmware(static_cast<int>(i));
        EXPECT_EQ(firmware.size, cases[i].size);
        EXPECT_EQ(firmware.received, cases[i].size);
        EXPECT_EQ(firmware.hash, files[i]->Hash());
        EXPECT_EQ(record->upgradeBytesSent.load(), cases[i].size);
        // The manager has closed the file by the time the upgrade counts as succeeded.
        EXPECT_EQ(record->upgradeFile.load(), -1);

        const auto blocks = sim.Received(static_cast<int>(i), devsim::kCmdFirmwareBlock);
        ASSERT_EQ(blocks.size(), cases[i].blocks.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            // Every block is sent at full length, 8 bytes of numbers and room for 4088 of data,
            // even the one that carries a single byte.
            ASSERT_EQ(blocks[b].body.size(), 4096u);
            EXPECT_EQ(quevo_get_u32(blocks[b].body.data()), cases[i].blocks[b].first);
            EXPECT_EQ(quevo_get_u32(blocks[b].body.data() + 4), cases[i].blocks[b].second);
        }
        // Downloading (reported after every block but the last), updating with its progress
        // polls, then succeeded.
        std::vector<int32_t> expected = {UPGRADE_UPDATING, UPGRADE_SUCCEEDED};
        // A file of one block has no block before its last, so the downloading state is never
        // reported for it.
        if (cases[i].blocks.size() > 1) {
            expected.insert(expected.begin(), UPGRADE_DOWNLOADING);
        }
        EXPECT_EQ(UpgradeStates(sink, record), expected);
        EXPECT_GE(sim.CountReceived(static_cast<int>(i), devsim::kCmdFirmwareProgress), 1u);
        // The device restarts with its new firmware and is connected again.
        EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, record, 2));
    }
    manager.SetUpgradeMode(0);
}

TEST_F(ManagerTest, RefusedFirmwareStartSendsNoBlock) {
    DeviceOptions options;
    // Smaller than the file of 5000 bytes, so the device turns down the start of the transfer.
    options.maxFirmwareSize = 1000;
    const ServerRecordPtr record = AddServers(1, options).front();
    FirmwareFile file(5000);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    file.Select(*record);
    manager.SetUpgradeMode(1);

    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_UPGRADE_START, record));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_START_FAILED);
    // The file is closed on this path too, although none of it was sent.
    EXPECT_EQ(record->upgradeFile.load(), -1);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), 0u);
    // A refused start is reported once and not tried again by itself.
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_UPGRADE_START, record), 1u);
}

// An empty file starts nothing: the server stays as prepared, its file stays with it (the
// upgrade dialog closes it), and no event goes out.
TEST_F(ManagerTest, EmptyFirmwareFileSendsNothing) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    FirmwareFile empty(0);
    FirmwareFile small(100); // the second server shows the worker's turns went on
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    empty.Select(*records[0]);
    small.Select(*records[1]);
    manager.SetUpgradeMode(1);

    // The other server's success shows that the worker has had time to deal with the empty file,
    // so the zero counts below mean something.
    ASSERT_TRUE(WaitUntil([&] { return records[1]->upgradeState == UPGRADE_SUCCEEDED; }));
    EXPECT_EQ(records[0]->upgradeState.load(), UPGRADE_PREPARING);
    EXPECT_GE(records[0]->upgradeFile.load(), 0);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareStart), 0u);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), 0u);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_UPGRADE, records[0]), 0u);
    manager.SetUpgradeMode(0);
    // The manager left the descriptor open, so the test has to close it in place of the dialog.
    CloseUpgradeFile(*records[0]);
}

TEST_F(ManagerTest, DeviceThatNeverReportsTheEndTimesOut) {
    timing.upgradeEndTimeoutMs = 1500;
    DeviceOptions options;
    options.firmwareReportsEnd = false;
    // The device is done after 100 ms but sends no end notice, so only the time-out of 1500 ms can
    // end the wait.
    options.timing.firmwareUpdateMs = 100;
    const ServerRecordPtr record = AddServers(1, options).front();
    FirmwareFile file(6000);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    file.Select(*record);
    manager.SetUpgradeMode(1);

    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_UPGRADE_TIMEOUT, record));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_STATE_TIMEOUT);
    // The percentage stops at 99 here: without the end notice the upgrade is not shown as
    // complete.
    EXPECT_EQ(record->upgradePercent.load(), 99);
    EXPECT_GE(sim.CountReceived(0, devsim::kCmdFirmwareProgress), 1u);
    // The end state is final: no further progress polls are sent.
    const size_t polls = sim.CountReceived(0, devsim::kCmdFirmwareProgress);
    // Status polls serve as the clock: three more of them show that the worker has gone on with
    // this server, so a further progress poll would have had its chance.
    const size_t statusPolls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    manager.SetUpgradeMode(0);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, statusPolls + 3));
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareProgress), polls);
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_UPGRADE_TIMEOUT, record), 1u);
}

TEST_F(ManagerTest, ProgressByteFFIsUnknown) {
    DeviceOptions options;
    options.firmwareReportsEnd = false;
    const ServerRecordPtr record = AddServers(1, options).front();
    devsim::ReplyRule progress;
    progress.id = devsim::kCmdFirmwareProgress;
    progress.kind = devsim::ReplyRule::kBody;
    progress.body = {0xFF, 0, 0, 0};
    sim.AddReplyRule(0, progress);
    FirmwareFile file(100);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    file.Select(*record);
    // Select leaves -1 in this field, the very value expected below. Another value has to be set
    // first, or the check would pass before any reply came.
    record->upgradePercent = 0;
    manager.SetUpgradeMode(1);
    // Waits for the second poll, so the device has been asked again after its first unknown reply;
    // such a reply does not end the upgrade.
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdFirmwareProgress, kWait, 2));
    EXPECT_TRUE(WaitUntil([&] { return record->upgradePercent == -1; }));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_UPDATING);
}

TEST_F(ManagerTest, StopEndsAFirmwareTransferInProgress) {
    const ServerRecordPtr record = AddServers(1).front();
    // 400 blocks. With each reply held back by 5 ms the transfer takes at least two seconds, long
    // enough for Stop to meet it midway.
    FirmwareFile file(4088 * 400);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    devsim::DeviceFaults slow;
    slow.replyDelayMs = 5;
    sim.SetFaults(0, slow);
    file.Select(*record);
    manager.SetUpgradeMode(1);
    // Three blocks at the device prove that the transfer is under way and not just starting.
    ASSERT_TRUE(WaitUntil([&] { return sim.Firmware(0).blocks >= 3; }));

    manager.Stop();
    sink.MarkStopped();
    // Stop ends the transfer as a failed download, and the state is final when Stop returns.
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_DOWNLOAD_FAILED);
    EXPECT_EQ(sink.Count(RecordedEvent::kSent, WP_CA_DISCONNECTED, record), 1u);
    for (const RecordedEvent& event : sink.Events()) {
        EXPECT_FALSE(event.afterStop);
    }
}

TEST_F(ManagerTest, StoppedFirmwareTransferEndsAndClosesItsFile) {
    const ServerRecordPtr record = AddServers(1).front();
    FirmwareFile file(4088 * 400);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    devsim::DeviceFaults slow;
    slow.replyDelayMs = 5; // keeps the transfer going while the test stops it
    sim.SetFaults(0, slow);
    file.Select(*record);
    manager.SetUpgradeMode(1);
    ASSERT_TRUE(WaitUntil([&] { return sim.Firmware(0).blocks >= 3; }));

    // Ends this one transfer while the manager runs on. Unlike Stop, it shows up as a failed file
    // read, with the error and state checked below.
    manager.StopFirmwareTransfer(record);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_UPGRADE_FILEREAD, record));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_FILEREAD_FAILED);
    // Fewer than the 400 blocks of the file, so the transfer was cut short and did not simply
    // finish.
    EXPECT_LT(sim.Firmware(0).blocks, 400u);
    EXPECT_EQ(record->upgradeFile.load(), -1);
}

TEST_F(ManagerTest, EmptyProgressReplyIsUnknown) {
    DeviceOptions options;
    options.firmwareReportsEnd = false;
    const ServerRecordPtr record = AddServers(1, options).front();
    devsim::ReplyRule progress;
    progress.id = devsim::kCmdFirmwareProgress;
    // The body is left empty, so the reply arrives but has nothing to read the percentage from.
    progress.kind = devsim::ReplyRule::kBody; // a reply without the progress byte
    sim.AddReplyRule(0, progress);
    FirmwareFile file(100);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    file.Select(*record);
    // Any value other than -1 would do; it must differ from the result the test waits for.
    record->upgradePercent = 50;
    manager.SetUpgradeMode(1);
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdFirmwareProgress, kWait, 2));
    EXPECT_TRUE(WaitUntil([&] { return record->upgradePercent == -1; }));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_UPDATING);
}

TEST_F(ManagerTest, EndNoticeDuringABlockIsNoFailedSend) {
    const ServerRecordPtr record = AddServers(1).front();
    devsim::ReplyRule hold; // the first block stays unanswered until the session closes
    hold.id = devsim::kCmdFirmwareBlock;
    hold.kind = devsim::ReplyRule::kNoReply;
    sim.AddReplyRule(0, hold);
    FirmwareFile file(4088 * 4);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    file.Select(*record);
    manager.SetUpgradeMode(1);
    // The block must be at the device before the notice goes out, so that the sender is caught
    // waiting for its reply.
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdFirmwareBlock, kWait));

    // The notice sets the result to succeeded and the session closes. The sender's block then
    // fails with the session, and that failure must not replace the result.
    ASSERT_TRUE(sim.Notify(0, devsim::kNotifyUpgradeDone, {}));
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
    manager.Stop(); // joins the sender, whose block failed with the closed session
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_SUCCEEDED);
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_UPGRADE_SEND, record), 0u);
    // No downloading state appears because the first block was never answered, and no updating
    // state because the last block was never sent.
    EXPECT_EQ(UpgradeStates(sink, record), std::vector<int32_t>{UPGRADE_SUCCEEDED});
    EXPECT_EQ(record->upgradeFile.load(), -1);
}

} // namespace
} // namespace manager_test
