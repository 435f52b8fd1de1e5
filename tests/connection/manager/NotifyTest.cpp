// Notifications a device sends on its own, as they reach the record.
#include "tests/connection/manager/ManagerFixture.h"

#include <cstring>
#include <thread>

namespace manager_test {
namespace {

using devsim::Words;

// Builds a length word followed by the text without a terminator. The claimed length is
// independent of the real one: 5 with "CPU OK" must store "CPU O", and a huge claim with "short"
// must store just the five characters that are there.
std::vector<uint8_t> TextBody(uint32_t claimedLength, const std::string& text) {
    std::vector<uint8_t> body = Words({claimedLength});
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

TEST_F(ManagerTest, NotificationsUpdateTheRecord) {
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> body;
        ServerEventCode event;
        std::function<bool(const ServerRecord&)> stored; // called under the record's lock
    };
    // The cases run in this order against one record and nothing is reset between them, so the
    // second hardware check really does overwrite the text of the first.
    const std::vector<Case> cases = {
        {"relay 2 on", 518, Words({2, 1}), WP_CA_STATUS,
         [](const ServerRecord& r) { return r.outputState[2] == 1; }},
        {"sensor 2 on", 519, Words({1, 1}), WP_CA_STATUS,
         [](const ServerRecord& r) { return r.sensorState[1] == 1; }},
        {"camera of channel 2", 521, Words({2, 1}), WP_CA_STATUS,
         [](const ServerRecord& r) { return r.channels[2].camera == 1; }},
        {"motion", 522, Words({0, 1}), WP_CA_STATUS,
         [](const ServerRecord& r) { return r.channels[0].motion == 1; }},
        {"recording", 528, Words({0, 1}), WP_CA_STATUS,
         [](const ServerRecord& r) { return r.channels[0].record == 1; }},
        {"connections as a signed byte",
         576,
         {0xFF},
         WP_CA_STATUS,
         [](const ServerRecord& r) { return r.channels[0].connections == -1; }},
        {"ping results", 577, Words({100, 200, 300, 400}), WP_CA_TESTPING_RESULT,
         [](const ServerRecord& r) {
             // The year shows that the time of the result was stored along with the four values.
             return r.pingResults == std::array<int32_t, 4>{100, 200, 300, 400} &&
                    r.testResultTime.year >= 2000;
         }},
        {"hardware check", 578, TextBody(5, "CPU OK"), WP_CA_TESTHW_RESULT,
         [](const ServerRecord& r) { return r.hwTestResult == "CPU O"; }},
        {"second hardware check replaces the first", 578, TextBody(6, "FLASH!"),
         WP_CA_TESTHW_RESULT, [](const ServerRecord& r) { return r.hwTestResult == "FLASH!"; }},
        {"claimed text length beyond the body", 578, TextBody(0xFFFFFFF0u, "short"),
         WP_CA_TESTHW_RESULT, [](const ServerRecord& r) { return r.hwTestResult == "short"; }},
        {"network counts", 579, Words({50, 2}), WP_CA_TESTNETWORKTX_RESULT,
         [](const ServerRecord& r) { return r.netTestReceived == 50 && r.netTestLost == 2; }},
        {"serial loopback", 580, Words({7, 8}), WP_CA_TESTSERIAL_RESULT,
         [](const ServerRecord& r) {
             return r.serialTestResult == std::array<int32_t, 2>{7, 8};
         }},
    };
    devsim::DeviceOptions options;
    // Bodies above address channel 2, so the device needs at least three channels.
    options.channelCount = 4;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases share the status event, so the wait below asks for one more than were
        // there before this notification was sent.
        const size_t before = sink.Count(RecordedEvent::kPosted, c.event, record);
        ASSERT_TRUE(sim.Notify(0, c.id, c.body));
        // The notification is handled on another thread. The lock is taken afresh for each check
        // and released between checks, so the handler can get in to write.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(record->lock);
            return c.stored(*record);
        }));
        EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, c.event, record, before + 1));
    }
}

TEST_F(ManagerTest, ShortOrUnknownNotificationsChangeNothing) {
    devsim::DeviceOptions options;
    options.channelCount = 2;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));

    ASSERT_TRUE(sim.Notify(0, 518, Words({2})));    // shorter than its two words
    ASSERT_TRUE(sim.Notify(0, 521, Words({7, 1}))); // no channel 7
    ASSERT_TRUE(sim.Notify(0, 600, Words({1, 2, 3})));
    // A notification sent after them arrives after them on the same connection.
    ASSERT_TRUE(sim.Notify(0, 580, Words({1, 1})));
    // This event proves that the three notifications before it have been dealt with. Without the
    // wait, the zeros below could be read before anything had been handled.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_TESTSERIAL_RESULT, record));
    std::lock_guard<std::mutex> guard(record->lock);
    // The short body named output 2 but carried no value for it.
    EXPECT_EQ(record->outputState[2], 0);
    EXPECT_EQ(record->channels[0].camera, 0);
    // With two channels the valid indexes are 0 and 1, so a notification for channel 7 must leave
    // both as they were.
    EXPECT_EQ(record->channels[1].camera, 0);
    EXPECT_EQ(record->state.load(), StateConnected);
}

// Output index 3 names no output: nothing is stored, and the status event still goes out.
TEST_F(ManagerTest, OutputNotificationBeyondTheOutputsStillPosts) {
    const ServerRecordPtr record = AddServers(1).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    ASSERT_TRUE(sim.Notify(0, 580, Words({1, 1})));
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_TESTSERIAL_RESULT, record));
    // Counts posted status events whatever caused them; an event does not say which notification
    // it came from. That is why polling has to be quiet while the count is compared.
    const auto statusEventsOf518 = [&] {
        size_t count = 0;
        for (const RecordedEvent& event : sink.Events(record)) {
            count += event.kind == RecordedEvent::kPosted && event.code == WP_CA_STATUS ? 1 : 0;
        }
        return count;
    };
    manager.SetPause(1); // no status poll posts beside it
    // Two intervals, 400 ms with the fixture's 200, give a poll already under way time to end
    // before the count is taken.
    std::this_thread::sleep_for(timing.pollIntervalMs * 2ms);
    const size_t before = statusEventsOf518();
    ASSERT_TRUE(sim.Notify(0, 518, Words({3, 1})));
    // Asks for equality, so a second status event arriving before the check makes this fail as
    // well as a missing one.
    EXPECT_TRUE(WaitUntil([&] { return statusEventsOf518() == before + 1; }));
    manager.SetPause(0);
    std::lock_guard<std::mutex> guard(record->lock);
    // The outputs are 0 to 2, so index 3 is the first one past the end.
    EXPECT_EQ(record->outputState, (std::array<int32_t, 3>{0, 0, 0}));
}

} // namespace
} // namespace manager_test
