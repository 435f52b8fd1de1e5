// The poll worker: status polls, queued test requests, log, reboot, factory reset and disk.
#include "tests/connection/manager/ManagerFixture.h"

#include "platform/Clock.h"

#include <set>

namespace manager_test {
namespace {

using devsim::DeviceOptions;
using devsim::ReplyRule;

// Collects the distinct channel numbers from the first word of each channel state command.
// Repeated polls collapse into one entry, and bodies under four bytes are passed over because they
// hold no whole number.
std::set<uint32_t> ChannelsAsked(const devsim::DeviceSimulator& sim, int device) {
    std::set<uint32_t> channels;
    for (const auto& command : sim.Received(device, devsim::kCmdChannelState)) {
        if (command.body.size() >= 4) {
            channels.insert(quevo_get_u32(command.body.data()));
        }
    }
    return channels;
}

TEST_F(ManagerTest, StatusPollReadsChannelsAndCountersAboutOncePerInterval) {
    DeviceOptions options;
    options.channelCount = 4;
    // Only channel 1 gets values of its own. The checks at the end find 25 as its frame rate, 4000
    // as its bitrate and 6 as its audio bitrate.
    options.channelState[1] = {1, 2, 25, 4000, 5, 6};
    options.serialCounters = {{{10, 20}, {30, 40}}};
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));

    sim.ClearReceived(0);
    const size_t before = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    const uint32_t started = platform::TickCount();
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, before + 5));
    // The time is read before the polls are counted, so a poll may slip in between; the allowance
    // of 2 in the limit below covers that. At 200 ms per poll, 1000 ms elapsed allows 1000 / 200 +
    // 2 = 7 polls.
    const uint32_t elapsed = platform::TicksSince(started);
    const size_t polls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record) - before;

    // Never more often than the interval allows; each poll asks every channel and both ports
    // (one poll may straddle each end of the count).
    EXPECT_LE(polls, elapsed / timing.pollIntervalMs + 2);
    const size_t counterReads = sim.CountReceived(0, devsim::kCmdSerialCounters);
    // Two ports mean two reads per poll: 5 polls allow 8 to 12 reads.
    EXPECT_GE(counterReads, 2 * (polls - 1));
    EXPECT_LE(counterReads, 2 * (polls + 1));
    const size_t stateReads = sim.CountReceived(0, devsim::kCmdChannelState);
    // Four channels mean four reads per poll: 5 polls allow 16 to 24 reads.
    EXPECT_GE(stateReads, 4 * (polls - 1));
    EXPECT_LE(stateReads, 4 * (polls + 1));
    EXPECT_EQ(ChannelsAsked(sim, 0), (std::set<uint32_t>{0, 1, 2, 3}));

    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_EQ(record->channels[1].encoderFramerate, 25);
    EXPECT_EQ(record->channels[1].encoderBitrate, 4000);
    EXPECT_EQ(record->channels[1].audioEncoderBitrate, 6);
    // The stream arrays repeat the channel's own bitrate and frame rate under the same index.
    EXPECT_EQ(record->streamBitrate[1], 4000);
    EXPECT_EQ(record->streamFramerate[1], 25);
    // The counters lie flat, port after port: {10, 20} of the first port, then {30, 40} of the
    // second.
    EXPECT_EQ(record->serialCounters, (std::array<uint32_t, 4>{10, 20, 30, 40}));
}

TEST_F(ManagerTest, StatusPollOfManyChannelsAsksForTheTwoStreams) {
    DeviceOptions options;
    options.channelCount = 1030;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    const size_t polls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    // Waiting for two further polls means that at least one ran from start to end after the count
    // was taken.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, polls + 2));
    // Received commands are not cleared in this test, so a question about any other channel since
    // the device was added would show up here. Of 1030 channels only 0 and 1024 may be asked.
    EXPECT_EQ(ChannelsAsked(sim, 0), (std::set<uint32_t>{0, 1024}));
}

TEST_F(ManagerTest, QueuedRequestsRunOnceWithTheirEvent) {
    struct Case {
        int32_t code;
        uint32_t command;
        std::vector<uint8_t> body;
        ServerEventCode event;
    };
    // Every request code, with the body the device must receive byte for byte.
    // The set request sends the targets the get request before it read from the device.
    // An address is a little-endian word whose most significant byte is the first octet, so
    // 127.0.0.1 goes as 1, 0, 0, 127.
    const std::vector<uint8_t> targets = {1, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> net = {1, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 127, 0x0F, 0x27, 0, 0};
    const std::vector<Case> cases = {
        {REQ_TESTPING_GETPARAM, devsim::kCmdPingGetParam, {}, WP_CA_TESTPING_GETPARAM},
        {REQ_TESTPING_SETPARAM, devsim::kCmdPingSetParam, targets, WP_CA_TESTPING_SETPARAM},
        {REQ_TESTPING_START, devsim::kCmdPingRun, devsim::Words({1, 5}), WP_CA_TESTPING_START},
        {REQ_TESTPING_STOP, devsim::kCmdPingRun, devsim::Words({0}), WP_CA_TESTPING_STOP},
        {REQ_TESTHW, devsim::kCmdHwTest, {}, WP_CA_TESTHW_START},
        {REQ_TESTVIDEOOUT_START, devsim::kCmdVideoOutTest, devsim::Words({0, 1}),
         WP_CA_TESTVIDEOOUT_START},
        {REQ_TESTVIDEOOUT_STOP, devsim::kCmdVideoOutTest, devsim::Words({0, 0}),
         WP_CA_TESTVIDEOOUT_STOP},
        {REQ_TESTAUDIOOUT_START, devsim::kCmdAudioOutTest, devsim::Words({0, 1}),
         WP_CA_TESTAUDIOOUT_START},
        {REQ_TESTAUDIOOUT_STOP, devsim::kCmdAudioOutTest, devsim::Words({0, 0}),
         WP_CA_TESTAUDIOOUT_STOP},
        {REQ_TESTSERIAL_START, devsim::kCmdSerialTest, devsim::Words({1, 2}),
         WP_CA_TESTSERIAL_START},
        {REQ_TESTSERIAL_STOP, devsim::kCmdSerialTest, devsim::Words({0, 2}), WP_CA_TESTSERIAL_STOP},
        {REQ_TESTNETWORKTX_START, devsim::kCmdNetTxStart, net, WP_CA_TESTNETWORKTX_START},
        {REQ_TESTNETWORKTX_STOP, devsim::kCmdNetTxStop, {}, WP_CA_TESTNETWORKTX_STOP},
        {REQ_TESTNETWORKRX_START, devsim::kCmdNetRxStart, net, WP_CA_TESTNETWORKRX_START},
        {REQ_TESTNETWORKRX_STOP, devsim::kCmdNetRxStop, {}, WP_CA_TESTNETWORKRX_STOP},
        {REQ_TESTNETWORKRX_SETBAND, devsim::kCmdNetRxSetBand, devsim::Words({512}),
         WP_CA_TESTNETWORKRX_SETBAND},
    };
    const ServerRecordPtr record = AddServers(1).front();
    record->pingInterval = 5;
    record->serialTestPort = 2;
    record->netTestProtocol = 1;
    record->netTestBitrate = 512;
    record->netTestPcAddress = 0x7F000001;
    record->netTestPcPort = 9999;
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    record->testDialogOpen = 1;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const size_t sent = sim.CountReceived(0, c.command);
        record->requestCode = c.code;
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, c.event, record));
        EXPECT_EQ(record->requestCode.load(), 0);
        // A request whose reply is not awaited may reach the device after its event.
        ASSERT_TRUE(sim.WaitForCommand(0, c.command, kWait, sent + 1));
        const auto received = sim.Received(0, c.command);
        ASSERT_EQ(received.size(), sent + 1);
        EXPECT_EQ(received.back().body, c.body);
    }
    // The ping targets as the device gave them: 127.0.0.1.
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_EQ(record->pingTargets[0], 0x7F000001u);
}

// The network test names the PC by the address its session to the device uses.
TEST_F(ManagerTest, SessionLocalAddressIsTheSessionsOwn) {
    const ServerRecordPtr record = AddServers(1).front();
    uint32_t address = 0;
    // Without a session there is no local address, and the call returns 0.
    EXPECT_EQ(manager.GetSessionLocalAddress(record, &address), 0);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    EXPECT_EQ(manager.GetSessionLocalAddress(record, &address), 1);
    EXPECT_EQ(address, 0x7F000001u);
    manager.Disconnect(record);
    // Checked without a wait, so the session address must be gone by the time Disconnect returns.
    EXPECT_EQ(manager.GetSessionLocalAddress(record, &address), 0);
}

TEST_F(ManagerTest, FailedQueuedRequestKeepsItsCodeForTheNextTurn) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    // A reply too large for the request's buffer fails the command; the session stays usable.
    ReplyRule rule;
    rule.id = devsim::kCmdPingRun;
    rule.kind = ReplyRule::kResize;
    rule.size = 2000;
    // Only the first reply is resized; the retry gets a normal one.
    rule.times = 1;
    sim.AddReplyRule(0, rule);
    record->testDialogOpen = 1;
    record->requestCode = REQ_TESTPING_START;

    // Trace: the first send gets the oversized reply, an error is posted and the code stays set.
    // The next turn sends again, succeeds, posts this event and clears the code. That makes one
    // error and two commands received.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_TESTPING_START, record));
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_TESTPING_RUN, record), 1u);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdPingRun), 2u);
    EXPECT_EQ(record->requestCode.load(), 0);
    EXPECT_EQ(record->state.load(), StateConnected);
}

TEST_F(ManagerTest, RequestCodeOutsideTheTableSendsNothing) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    record->testDialogOpen = 1;
    record->requestCode = 17;
    // A flag request on the same record tells that the worker has served it since.
    record->diskFormatRequest = 1;
    const size_t formats = sink.Count(RecordedEvent::kPosted, WP_CA_DISKFORMAT, record);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKFORMAT, record, formats + 1));
    // The first format may be served by a turn that was already past the request code when the
    // code was set. A second one makes sure that a later turn has seen it.
    record->diskFormatRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKFORMAT, record, formats + 2));
    // The code is left as it was, while a request that was carried out goes back to 0.
    EXPECT_EQ(record->requestCode.load(), 17);
    // The range is inclusive, so twelve command ids are checked.
    for (uint32_t command = 323; command <= 334; ++command) {
        EXPECT_EQ(sim.CountReceived(0, command), 0u) << command;
    }
}

TEST_F(ManagerTest, RebootAndFactoryResetAreSentOnceAndTheServerComesBack) {
    struct Case {
        // A pointer to the member lets one loop drive either flag of a record.
        std::atomic<int32_t> ServerRecord::*flag;
        uint32_t command;
        ServerEventCode event;
    };
    const std::vector<Case> cases = {
        {&ServerRecord::rebootRequest, devsim::kCmdReboot, WP_CA_REBOOT},
        {&ServerRecord::factoryResetRequest, devsim::kCmdFactoryReset, WP_CA_FACTORYRESET},
    };
    DeviceOptions options;
    options.timing.restartRefuseMs = 200;
    // One device for each case, so the restart caused by the first cannot disturb the counts of
    // the second.
    const std::vector<ServerRecordPtr> records = AddServers(2, options);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        // The simulator was empty before, so record i belongs to device i and the index serves for
        // both.
        const ServerRecordPtr& record = records[i];
        (record.get()->*cases[i].flag) = 1;
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, cases[i].event, record));
        // The flag must already be down when the event arrives; left up, it would send the command
        // again after the reconnect.
        EXPECT_EQ((record.get()->*cases[i].flag).load(), 0);
        // Sent without waiting for a reply: the device may record it after the event.
        EXPECT_TRUE(sim.WaitForCommand(static_cast<int>(i), cases[i].command, kWait));
        // Counted only after the command has arrived, so that 1 means sent once and not still on
        // its way.
        EXPECT_EQ(sim.CountReceived(static_cast<int>(i), cases[i].command), 1u);
        // The device restarts: its session is lost and the server is connected again.
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
        // The first connected event came from the initial connection, so the second is the
        // reconnect after the restart.
        EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, record, 2));
    }
}

TEST_F(ManagerTest, DiskRequestsAreCarriedOutAndCleared) {
    DeviceOptions options;
    options.diskInfo = {5, 2, 10, 20, 1000, 400};
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record})); // the connect has read the disk once

    // The connect has already posted reads, so later waits build on this count.
    const size_t reads = sink.Count(RecordedEvent::kPosted, WP_CA_DISKINFO, record);
    EXPECT_GE(reads, 1u);
    record->diskInfoRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKINFO, record, reads + 1));
    EXPECT_EQ(record->diskInfoRequest.load(), 0);
    {
        // The inner block gives the lock back before the waits that follow, during which the
        // worker needs the record.
        std::lock_guard<std::mutex> guard(record->lock);
        EXPECT_EQ(record->diskInfo, (std::array<int32_t, 6>{5, 2, 10, 20, 1000, 400}));
    }

    // A reply of 20 bytes is an error, reported once, and the request is cleared all the same.
    ReplyRule shortReply;
    shortReply.id = devsim::kCmdDiskInfo;
    shortReply.kind = ReplyRule::kResize;
    // Six values of four bytes need 24 bytes, so 20 cuts off the last one. No `times` is set, so
    // the rule stays in force for later reads too.
    shortReply.size = 20;
    sim.AddReplyRule(0, shortReply);
    record->diskInfoRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_DISKINFO, record));
    // The flag may fall only after the error is posted, so it is polled here and not read once.
    EXPECT_TRUE(WaitUntil([&] { return record->diskInfoRequest == 0; }));
    // Counted after the flag has fallen: had the worker kept the request and tried again, the
    // lasting short reply would have produced more errors.
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_DISKINFO, record), 1u);

    record->diskFormatRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKFORMAT, record));
    EXPECT_EQ(record->diskFormatRequest.load(), 0);
    // Read without waiting, so the command has to reach the device before the event is posted.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdDiskFormat), 1u);
}

// A format asked of a session that is lost goes with it: the next session never gets it.
TEST_F(ManagerTest, ALostSessionDropsItsDiskFormat) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    manager.SetPause(1); // the workers hold the request until the session is gone
    record->diskFormatRequest = 1;
    sim.DropSessions(0);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
    EXPECT_EQ(record->diskFormatRequest.load(), 0);
    manager.SetPause(0);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, record, 2));
    const size_t polls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, polls + 2));
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdDiskFormat), 0u);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISKFORMAT, record), 0u);
}

// With the next status poll a minute away the worker sleeps, yet requests that dialogs leave
// meanwhile are still carried out at once.
TEST_F(ManagerTest, RequestsLeftWhileNoPollIsDueAreNotHeldBack) {
    // Set before StartManager, which hands the timing to the manager.
    timing.pollIntervalMs = 60000;
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    // Lets the first poll pass, so that the next one is a full 60000 ms away when the requests are
    // made.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record));

    const size_t reads = sink.Count(RecordedEvent::kPosted, WP_CA_DISKINFO, record);
    record->diskInfoRequest = 1;
    EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISKINFO, record, reads + 1));
    record->logDialogOpen = 1;
    record->logFetchRequest = 1;
    EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_LOG, record));
    // Still the one poll from the start: the requests were served without bringing the next poll
    // forward.
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record), 1u);
}

TEST_F(ManagerTest, LogFetchFillsTheBufferOnlyWhenAsked) {
    DeviceOptions options;
    options.logText = "line one\nline two\n";
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    // The dialog flag goes up before the fetch is asked for, so the worker never sees the request
    // without an open dialog.
    record->logDialogOpen = 1;
    record->logFetchRequest = 1;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_LOG, record));
    EXPECT_EQ(record->logFetchRequest.load(), 0);
    // The dialog is still open, yet there has been a single fetch for the single request.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdLog), 1u);
    std::lock_guard<std::mutex> guard(record->lock);
    // The text starts four bytes into the buffer and must end with a zero byte, because it is
    // compared as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(record->logBuffer.data() + 4),
                 "line one\nline two\n");
}

TEST_F(ManagerTest, ShortQueuedRequestReplyGivesWhatItHolds) {
    struct Case {
        int32_t code;
        uint32_t command;
        size_t size; // bytes of the cut reply
        ServerEventCode event;
        ServerErrorCode error;
    };
    const std::vector<Case> cases = {
        {REQ_TESTPING_GETPARAM, devsim::kCmdPingGetParam, 8, WP_CA_TESTPING_GETPARAM,
         ERR_TESTPING_GETPARAM},
        {REQ_TESTNETWORKTX_START, devsim::kCmdNetTxStart, 8, WP_CA_TESTNETWORKTX_START,
         ERR_TESTNETWORKTX_START},
        {REQ_TESTNETWORKRX_START, devsim::kCmdNetRxStart, 0, WP_CA_TESTNETWORKRX_START,
         ERR_TESTNETWORKRX_START},
    };
    DeviceOptions options;
    options.pingTargets = {0x7F000001u, 0x7F000002u, 0x7F000003u, 0x7F000004u};
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->pingTargets.fill(0xFFFFFFFFu); // what an earlier read left
    }
    record->netTestDeviceAddress = 0xFFFFFFFFu;
    record->netTestDevicePort = -1;
    record->testDialogOpen = 1;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ReplyRule cut;
        cut.id = c.command;
        cut.kind = ReplyRule::kResize;
        cut.size = c.size;
        sim.AddReplyRule(0, cut);
        record->requestCode = c.code;
        // The step is done with what came: one command, its event, no error.
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, c.event, record));
        EXPECT_EQ(record->requestCode.load(), 0);
        EXPECT_EQ(sink.Count(RecordedEvent::kError, c.error, record), 0u);
        EXPECT_EQ(sim.CountReceived(0, c.command), 1u);
        if (c.command == devsim::kCmdNetTxStart) {
            // Word 1 (the device's address) came; word 2 (its port) did not.
            EXPECT_EQ(record->netTestDeviceAddress.load(), 0x7F000001u);
            EXPECT_EQ(record->netTestDevicePort.load(), 0);
        }
        if (c.command == devsim::kCmdNetRxStart) {
            EXPECT_EQ(record->netTestDeviceAddress.load(), 0u);
            EXPECT_EQ(record->netTestDevicePort.load(), 0);
        }
        sim.ClearReplyRules(0);
    }
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_EQ(record->pingTargets, (std::array<uint32_t, 4>{0x7F000001u, 0x7F000002u, 0, 0}));
}

TEST_F(ManagerTest, ShortSerialCounterReplyKeepsTheCountersItLacks) {
    DeviceOptions options;
    options.serialCounters = {{{10, 20}, {30, 40}}};
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    // Copies the four counters under the lock, so that a comparison never sees a half-written set.
    const auto counters = [&] {
        std::lock_guard<std::mutex> guard(record->lock);
        return record->serialCounters;
    };
    // The full set must be in first: the 20 and 40 expected at the end are values left over from
    // it.
    ASSERT_TRUE(WaitUntil([&] { return counters() == std::array<uint32_t, 4>{10, 20, 30, 40}; }));

    // From now on each reply carries the transmit count only.
    sim.Configure(0, [](DeviceOptions& o) { o.serialCounters = {{{11, 21}, {31, 41}}}; });
    ReplyRule cut;
    cut.id = devsim::kCmdSerialCounters;
    cut.kind = ReplyRule::kResize;
    // Four of the eight bytes for a port: the first count arrives and the second is missing.
    cut.size = 4;
    sim.AddReplyRule(0, cut);
    const size_t polls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, record);
    // The first further poll may have begun before the rule applied; the second lies wholly after
    // it.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, record, polls + 2));
    // The first port goes from {10, 20} to {11, 20} and the second from {30, 40} to {31, 40}. The
    // device's new 21 and 41 never arrive, and the missing values must not turn into zeros.
    EXPECT_EQ(counters(), (std::array<uint32_t, 4>{11, 20, 31, 40}));
}

} // namespace
} // namespace manager_test
