// The manager's lifecycle, connect and login against simulated devices on loopback.
#include "tests/connection/manager/ManagerFixture.h"

#include <filesystem>
#include <sys/resource.h>

#include "connection/DeviceParams.h"
#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "platform/NameResolver.h"
#include "platform/ProcessLimits.h"
#include "tests/devsim/HangingListener.h"
#include "tests/registry/ServerRecordSupport.h"

#include <cstring>
#include <future>
#include <thread>

namespace manager_test {
namespace {

using devsim::DeviceFaults;
using devsim::DeviceOptions;

std::string Text(const AnsiField16& field) {
    return AnsiFieldText(field);
}

// Server i talks to device i, and all 24 devices share one set of options. The MAC address is the
// one checked value that differs per device, so it is what would show two sessions mixing up their
// replies.
TEST_F(ManagerTest, ConnectsAndLogsInManyServers) {
    DeviceOptions options;
    options.channelCount = 4;
    options.firmwareVersion = "2.5.1";
    options.model = "VS-4000";
    options.systemId = "SYS-42";
    options.sensorState = {1, 0};
    options.outputState = {0, 1, 0};
    options.channelInfo = 3;
    options.params[0x0202] = {5};          // first stream resolution
    // The bytes are read low byte first: 00 02 becomes 0x0200, which is the 0x200 expected in
    // settings.bitrate2 below.
    options.params[0x0221] = {0x00, 0x02}; // second stream bit rate, 2 bytes
    options.params[0x010A] = {9};          // time zone
    const std::vector<ServerRecordPtr> records = AddServers(24, options);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));

    for (size_t i = 0; i < records.size(); ++i) {
        const ServerRecordPtr& record = records[i];
        SCOPED_TRACE(i);
        // Exactly one of each event: a second connecting or connected event would mean that the
        // first attempt failed or the session was lost and made again.
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_CONNECTING, record), 1u);
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_CONNECTED, record), 1u);
        EXPECT_NE(record->session.load(), 0);
        EXPECT_EQ(record->timeZone.load(), 9);
        // The texts, the device information, the channel table and the settings are read under the
        // record's lock, because the manager's threads are still running. The guard lives for one
        // turn of the loop, so no two records are locked at once.
        std::lock_guard<std::mutex> guard(record->lock);
        EXPECT_EQ(Text(record->firmwareVersion), "2.5.1");
        EXPECT_EQ(Text(record->modelName), "VS-4000");
        EXPECT_EQ(Text(record->systemId), "SYS-42");
        EXPECT_EQ(Text(record->settingsModelName), "VS-4000");
        EXPECT_EQ(DeviceInfoChannelCount(record->deviceInfo), 4);
        char mac[32];
        // The last byte is the device index plus one in hexadecimal: device 0 gives 01 and device
        // 23 gives 18.
        std::snprintf(mac, sizeof mac, "00:1C:63:00:00:%02X", static_cast<unsigned>(1 + i));
        EXPECT_EQ(DeviceInfoMacText(record->deviceInfo), mac);
        // The size is asserted, not just expected, because the next line indexes channel 3 and
        // would read past a shorter table.
        ASSERT_EQ(record->channels.size(), 4u);
        EXPECT_EQ(record->channels[3].connections, 3);
        // One set element is checked in each list, the first sensor and the second output, so a
        // shifted or swapped list would fail.
        EXPECT_EQ(record->sensorState[0], 1);
        EXPECT_EQ(record->outputState[1], 1);
        EXPECT_EQ(record->settings.resolution1, 5u);
        EXPECT_EQ(record->settings.bitrate2, 0x200u);
    }

    // The login request as the device received it.
    const auto logins = sim.Received(0, devsim::kCmdLogin);
    // An empty list must end the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(logins.empty());
    const std::vector<uint8_t>& body = logins.front().body;
    // The layout checked is text at 0 and 16, two 32-bit numbers at 32 and 36, and text at 40, in
    // 56 bytes. The size check also keeps the reads below inside the body. Each text comparison
    // needs a zero byte after the text, so it checks the termination as well.
    ASSERT_EQ(body.size(), 56u);
    EXPECT_STREQ(reinterpret_cast<const char*>(body.data()), "admin");
    EXPECT_STREQ(reinterpret_cast<const char*>(body.data() + 16), "9876");
    EXPECT_EQ(quevo_get_u32(body.data() + 32), 1u);
    EXPECT_EQ(quevo_get_u32(body.data() + 36), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(body.data() + 40), "0.0.0");
}

TEST_F(ManagerTest, LoginCarriesTheCredentialsInTheDeviceCodePage) {
    // The device keeps its password as the Windows program set it: in Windows-1252.
    DeviceOptions options;
    options.loginId = "j\xFCrgen";
    options.password = "p\xE4ssw\xF6rd";
    sim.AddDevices(1, options);
    const ServerRecordPtr record = AddServer(0, "p\u00e4ssw\u00f6rd");
    ServerUserFields fields = GetUserFields(*record);
    fields.loginId = "j\u00fcrgen";
    SetUserFields(*record, fields);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));

    const auto logins = sim.Received(0, devsim::kCmdLogin);
    ASSERT_EQ(logins.size(), 1u);
    const std::vector<uint8_t>& body = logins.front().body;
    ASSERT_EQ(body.size(), 56u);
    const std::vector<uint8_t> id(body.begin(), body.begin() + 16);
    const std::vector<uint8_t> password(body.begin() + 16, body.begin() + 32);
    EXPECT_EQ(id,
              (std::vector<uint8_t>{'j', 0xFC, 'r', 'g', 'e', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(password, (std::vector<uint8_t>{'p', 0xE4, 's', 's', 'w', 0xF6, 'r', 'd', 0, 0, 0, 0,
                                              0, 0, 0, 0}));
}

// A stand-in resolver: "device.test" is 127.0.0.1 at once; "hangs.test" keeps its lookup for
// as long as the test wants, as a resolver that gets no answer does.
struct StandInResolver {
    static bool Lookup(const std::string& host, std::string& numeric) {
        if (host == "device.test") {
            numeric = "127.0.0.1";
            return true;
        }
        std::unique_lock<std::mutex> guard(lock);
        ++hanging;
        changed.notify_all();
        changed.wait(guard, [] { return released; });
        --hanging;
        numeric = "127.0.0.1";
        return true;
    }
    static int Hanging() {
        std::lock_guard<std::mutex> guard(lock);
        return hanging;
    }
    static void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline int hanging = 0;
    static inline bool released = false;
};

TEST_F(ManagerTest, StopLeavesAHangingNameResolutionBehind) {
    const platform::NameLookup system = platform::SetNameLookup(&StandInResolver::Lookup);
    const std::vector<ServerRecordPtr> records = AddServers(2);
    const char* const names[2] = {"device.test", "hangs.test"};
    for (int i = 0; i < 2; ++i) {
        ServerUserFields fields = GetUserFields(*records[i]);
        fields.address = names[i];
        SetUserFields(*records[i], fields);
    }
    StartManager();
    ASSERT_TRUE(WaitConnected({records[0]})); // a name that resolves connects as an address does
    ASSERT_TRUE(WaitUntil([] { return StandInResolver::Hanging() == 1; }));

    // The resolution never ends while Stop runs: Stop returns without it.
    std::future<int> stopped = std::async(std::launch::async, [this] { return manager.Stop(); });
    const bool returned = stopped.wait_for(kWait) == std::future_status::ready;
    EXPECT_EQ(StandInResolver::Hanging(), 1);
    StandInResolver::Release(); // the lookup left behind ends now; its result is dropped
    EXPECT_TRUE(returned) << "Stop waited for the resolver";
    EXPECT_EQ(stopped.get(), 1);
    EXPECT_EQ(records[1]->session.load(), 0);
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_CONNECT, records[1]), 0u);
    EXPECT_EQ(sim.SessionsOpened(1), 0);
    ASSERT_TRUE(WaitUntil([] { return StandInResolver::Hanging() == 0; }));
    platform::SetNameLookup(system);
}

// The table size and the number of channel reads are checked separately because they can differ: a
// reported count of 1026 gives a table of 4 entries but only 2 reads, while 4 gives 4 of both and
// 0 gives neither.
TEST_F(ManagerTest, ChannelTableFollowsTheReportedCount) {
    struct Case {
        int32_t channelCount;
        size_t tableSize;
        size_t infoReads;
    };
    const std::vector<Case> cases = {{0, 0, 0}, {4, 4, 4}, {1026, 4, 2}};
    std::vector<ServerRecordPtr> records;
    for (const Case& c : cases) {
        DeviceOptions options;
        options.channelCount = c.channelCount;
        // One call per case, since the options hold for all servers of a call. Case i thus gets
        // device i, which the read count below relies on.
        records.push_back(AddServers(1, options).front());
    }
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].channelCount);
        {
            std::lock_guard<std::mutex> guard(records[i]->lock);
            EXPECT_EQ(records[i]->channels.size(), cases[i].tableSize);
        }
        EXPECT_EQ(sim.CountReceived(static_cast<int>(i), devsim::kCmdChannelInfo),
                  cases[i].infoReads);
    }
}

// Three devices refuse the login with different statuses. The test follows each through its error,
// its disconnect and a second attempt, then lifts the refusal and expects all three to connect
// without a restart of the manager.
TEST_F(ManagerTest, RefusedLoginIsReportedAndRetried) {
    struct Case {
        int32_t status;
        bool mismatch; // 2 and 4 mean ID/Password Mismatch; any other refusal just disconnects
    };
    const std::vector<Case> cases = {{2, true}, {4, true}, {1, false}};
    std::vector<ServerRecordPtr> records = AddServers(static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        DeviceFaults faults;
        faults.loginStatus = cases[i].status;
        // The faults are in place before the manager starts, so even the first login is refused.
        sim.SetFaults(static_cast<int>(i), faults);
    }
    StartManager();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].status);
        const ServerRecordPtr& record = records[i];
        ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
        // A second login attempt at the device is the proof of a retry; the events alone could all
        // come from the first refusal.
        ASSERT_TRUE(WaitUntil([&] { return sim.LoginAttempts(static_cast<int>(i)) >= 2; }));
        // The retries go on while the test looks, so only a lower bound holds for the error count.
        EXPECT_GE(sink.Count(RecordedEvent::kError, ERR_LOGIN, record), 1u);
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_LOGINFAIL, record), 0u);
        if (cases[i].mismatch) {
            // A retry may be changing the state at this very moment, so the mismatch is waited for
            // instead of being read once.
            EXPECT_TRUE(WaitUntil([&] { return record->state == StateIdPasswordMismatch; }));
        } else {
            EXPECT_NE(record->state.load(), StateIdPasswordMismatch);
        }
        // Each refusal: the error first, then the disconnect.
        bool error = false;
        // The flag is cleared at each disconnect, so every disconnect needs an error of its own.
        // Error, disconnect, error, disconnect passes; error, disconnect, disconnect fails at the
        // last one.
        for (const RecordedEvent& event : sink.Events(record)) {
            if (event.kind == RecordedEvent::kError && event.code == ERR_LOGIN) {
                error = true;
            } else if (event.kind == RecordedEvent::kPosted && event.code == WP_CA_DISCONNECTED) {
                EXPECT_TRUE(error);
                error = false;
            }
        }
        sim.SetFaults(static_cast<int>(i), DeviceFaults{});
    }
    EXPECT_TRUE(WaitConnected(records));
}

// The password is corrected while the manager runs. Nothing restarts or wakes it, so the connect
// at the end shows that a later attempt takes the new password from the record.
TEST_F(ManagerTest, WrongPasswordIsMismatchUntilCorrected) {
    sim.AddDevices(1);
    const ServerRecordPtr record = AddServer(0, "wrong");
    StartManager();
    ASSERT_TRUE(WaitUntil([&] { return record->state == StateIdPasswordMismatch; }));
    // The fields are read, changed and written back as a set, so that all but the password keep
    // their values.
    ServerUserFields fields = GetUserFields(*record);
    fields.password = "9876";
    SetUserFields(*record, fields);
    EXPECT_TRUE(WaitConnected({record}));
}

TEST_F(ManagerTest, ClearedCheckBoxDisconnectsOnce) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));

    // Clearing the flag is all the test does; the running manager has to notice it by itself.
    records[0]->connectEnabled = 0;
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, records[0]));
    // The session is expected to be gone as soon as the disconnect event is seen, without a wait.
    // The device sees the close later, so its side is waited for in the next line.
    EXPECT_EQ(records[0]->session.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 0; }));

    // Several more passes over the list (the other server's polls tell them).
    const size_t polls = sink.Count(RecordedEvent::kPosted, WP_CA_STATUS, records[1]);
    // WaitFor takes a total, not a number of further events: with 2 polls counted so far it waits
    // for the fifth. Without this wait, a repeated disconnect could arrive after the count below
    // was taken.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_STATUS, records[1], polls + 3));
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, records[0]), 1u);
    EXPECT_EQ(records[0]->state.load(), StateDisconnected);
    EXPECT_EQ(records[1]->state.load(), StateConnected);

    // Setting the flag again must be enough to bring the server back, and the other one has to be
    // connected still.
    records[0]->connectEnabled = 1;
    EXPECT_TRUE(WaitConnected(records));
}

// The scheduler goes through unchecked servers in runs of turns without a wait each; a server
// checked among them, or one whose device goes silent, still gets its connect.
TEST_F(ManagerTest, ServersAmongManyUncheckedOnesAreConnectedAndReconnected) {
    // The device sends a keep-alive every 300 ms, so about six fit into the two seconds the
    // manager allows. A healthy session is not lost by chance, yet a silent one is noticed
    // quickly.
    timing.keepAliveSeconds = 2;
    timing.connectSpacingMs = 300;
    DeviceOptions options;
    options.timing.keepAliveMs = 300;
    const std::vector<ServerRecordPtr> records = AddServers(2, options);
    // Unchecked before the start, so its first connect can come only from the flag being set
    // later, among the 300 others.
    records[1]->connectEnabled = 0;
    std::vector<ServerRecordPtr> unchecked;
    for (int i = 0; i < 300; ++i) {
        unchecked.push_back(MakeServer("unchecked " + std::to_string(i), "127.0.0.1"));
        servers.Add(unchecked.back());
    }
    StartManager();
    // Only the first server can be waited for here; the second is still unchecked.
    ASSERT_TRUE(WaitConnected({records[0]}));

    records[1]->connectEnabled = 1;
    ASSERT_TRUE(WaitConnected(records));

    DeviceFaults silent;
    // The device stays reachable and only its keep-alives stop, so the loss must be found by their
    // absence and not by a closed connection.
    silent.stopKeepAlives = true;
    sim.SetFaults(0, silent);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, records[0]));
    // The keep-alives must be back before the reconnect, or the new session would be lost in the
    // same way.
    sim.SetFaults(0, DeviceFaults{});
    // The count of 2 includes the first connect of this server, so the wait ends at the reconnect.
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, records[0], 2));

    EXPECT_EQ(records[1]->state.load(), StateConnected);
    for (const ServerRecordPtr& record : unchecked) {
        EXPECT_EQ(record->state.load(), StateDisconnected);
        // The state alone would not show an attempt that had begun and ended already; the missing
        // connecting event does.
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_CONNECTING, record), 0u);
    }
}

TEST_F(ManagerTest, SilentDeviceIsLostAndReconnectedAfterTheSpacing) {
    timing.keepAliveSeconds = 2;
    timing.connectSpacingMs = 4000; // longer than the loss takes, so the spacing decides
    DeviceOptions options;
    options.timing.keepAliveMs = 300;
    const ServerRecordPtr record = AddServers(1, options).front();
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    // The tick of the first attempt is kept because the reconnect overwrites it in the record.
    const uint32_t firstAttempt = record->lastConnectTick;

    DeviceFaults silent;
    silent.stopKeepAlives = true;
    sim.SetFaults(0, silent);
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
    sim.SetFaults(0, DeviceFaults{});

    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_CONNECTED, record, 2));
    // The subtraction is unsigned and so stays right when the tick counter wraps: from 0xFFFFFF00
    // to 0x00000EA0 it gives 0xFA0, which is 4000.
    EXPECT_GE(record->lastConnectTick - firstAttempt, timing.connectSpacingMs);
    // Waiting out the spacing is no failure, so the time between loss and reconnect must leave no
    // connect error.
    EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_CONNECT, record), 0u);
}

TEST_F(ManagerTest, UnreachableServerIsTriedOncePerSpacing) {
    timing.connectSpacingMs = 300;
    const ServerRecordPtr record = AddServers(1).front();
    DeviceFaults refuse;
    refuse.refuseConnections = true;
    sim.SetFaults(0, refuse);
    // Taken before the start, so that the elapsed time covers every attempt.
    const uint32_t started = platform::TickCount();
    StartManager();

    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_CONNECT, record, 4));
    const uint32_t elapsed = platform::TicksSince(started);
    // One attempt per full spacing, plus the one made at the start. With errors at about 0, 300,
    // 600 and 900 ms, the elapsed 900 ms allow 900 / 300 + 1 = 4. Faster retries would exceed the
    // bound.
    EXPECT_LE(sink.Count(RecordedEvent::kError, ERR_CONNECT, record),
              elapsed / timing.connectSpacingMs + 1);
    EXPECT_EQ(record->state.load(), StateTryingConnection);
    // A server that was never connected has nothing to disconnect from, and the repeated attempts
    // count as one long try: four or more errors, but a single connecting event.
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record), 0u);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_CONNECTING, record), 1u);
}

// Stop is called with servers in three situations at once: connected, waiting for a login reply,
// and refused. The devices are numbered in the order they are added, so 0 to 5 connect, 6 to 8
// stall and 9 refuses.
TEST_F(ManagerTest, StopClosesSessionsAndEndsConnectsInFlight) {
    const std::vector<ServerRecordPtr> connected = AddServers(6);
    const std::vector<ServerRecordPtr> stalled = AddServers(3); // the login is never answered
    const std::vector<ServerRecordPtr> refused = AddServers(1);
    DeviceFaults stall;
    stall.stall = true;
    for (int device = 6; device < 9; ++device) {
        sim.SetFaults(device, stall);
    }
    DeviceFaults refuse;
    refuse.refuseConnections = true;
    sim.SetFaults(9, refuse);
    StartManager();
    ASSERT_TRUE(WaitConnected(connected));
    // The login has to have reached each stalled device before Stop is called; otherwise Stop
    // might come before these connects began and the test would prove nothing about them.
    ASSERT_TRUE(WaitUntil([&] {
        for (int device = 6; device < 9; ++device) {
            if (sim.CountReceived(device, devsim::kCmdLogin) == 0) {
                return false;
            }
        }
        return true;
    }));

    EXPECT_EQ(manager.Stop(), 1);
    // Called straight after Stop returns, so that an event from a thread that outlived Stop is
    // marked as late and found by the loop below.
    sink.MarkStopped();
    EXPECT_EQ(manager.IsRunning(), 0);
    EXPECT_EQ(manager.GetInstance(), nullptr);
    for (const auto* group : {&connected, &stalled, &refused}) {
        for (const ServerRecordPtr& record : *group) {
            EXPECT_EQ(record->state.load(), StateDisconnected);
            EXPECT_EQ(record->session.load(), 0);
            // The disconnects made by Stop are recorded as kSent, where those in the running
            // manager are kPosted. Each server gets exactly one, even those that never connected.
            EXPECT_EQ(sink.Count(RecordedEvent::kSent, WP_CA_DISCONNECTED, record), 1u);
        }
    }
    // Device 9 is left out because it refused every connection and so had no session to close.
    for (int device = 0; device < 9; ++device) {
        EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(device) == 0; }));
    }
    for (const RecordedEvent& event : sink.Events()) {
        EXPECT_FALSE(event.afterStop) << "event " << event.code << " after Stop returned";
    }

    // A stopped manager starts again and serves the same list.
    for (int device = 6; device < 10; ++device) {
        // The devices must answer again, or the second run could not connect the stalled and
        // refused servers.
        sim.SetFaults(device, DeviceFaults{});
    }
    StartManager();
    // A second Start returns 0 and must leave the running manager as it is, which the connects
    // below confirm.
    EXPECT_EQ(manager.Start(&sink, servers, "ddns.example"), 0); // already running
    EXPECT_TRUE(WaitConnected(connected));
    EXPECT_TRUE(WaitConnected(stalled));
    EXPECT_TRUE(WaitConnected(refused));
}

// Connects to one device are made one after another; left alone, each queued one would wait
// out the long time-out in turn, holding Stop (and the window closing) for many minutes.
TEST_F(ManagerTest, StopEndsEveryConnectQueuedOnOneHangingDevice) {
    devsim::HangingListener device;
    // Long enough that waiting would be plain to see: 40 connects of 60 seconds, one after
    // another, would take 40 minutes.
    timing.protocolTimeoutSeconds = 60;
    std::vector<ServerRecordPtr> records;
    for (int i = 0; i < 40; ++i) {
        // All 40 records point at the same port, which makes them one device to the manager and
        // puts their connects in a queue.
        ServerRecordPtr record = MakeServer("hanging " + std::to_string(i), "127.0.0.1", 1,
                                            std::to_string(device.Port()));
        servers.Add(record);
        records.push_back(record);
    }
    StartManager();
    // Stop is called only when all 40 connects are under way, so it has to end the queued ones as
    // well as the one at the device.
    ASSERT_TRUE(WaitUntil([&] {
        for (const ServerRecordPtr& record : records) {
            if (record->connectThreadRunning.load() == 0) {
                return false;
            }
        }
        return true;
    }));

    EXPECT_EQ(manager.Stop(), 1);
    sink.MarkStopped();
    for (const ServerRecordPtr& record : records) {
        // Read without a wait: the connect threads must have ended by the time Stop returns, not
        // some time after.
        EXPECT_EQ(record->connectThreadRunning.load(), 0);
        EXPECT_EQ(record->state.load(), StateDisconnected);
        EXPECT_EQ(sink.Count(RecordedEvent::kSent, WP_CA_DISCONNECTED, record), 1u);
        // A connect cut short by Stop is no failed connect, so it reports no error.
        EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_CONNECT, record), 0u);
    }
    for (const RecordedEvent& event : sink.Events()) {
        EXPECT_FALSE(event.afterStop) << "event " << event.code << " after Stop returned";
    }
}

// Stop returns 1 here as well. The server in the list gets no disconnect event, although Stop on a
// started manager sends one even to servers that never connected.
TEST_F(ManagerTest, StopOfAManagerNeverStartedSendsNothing) {
    sim.AddDevices(1);
    AddServer(0);
    EXPECT_EQ(manager.Stop(), 1);
    EXPECT_TRUE(sink.Events().empty());
}

// A close that must first let a dialog's commands end begins the stop: the dialog's command
// waiting on a silent device fails at once, no worker or connect runs from then on (a server
// whose login is refused is tried no more), and Stop ends the rest as usual.
TEST_F(ManagerTest, BeginStopCutsADialogsCommandAndStartsNoConnect) {
    timing.connectSpacingMs = 100;
    const std::vector<ServerRecordPtr> records = AddServers(2);
    const ServerRecordPtr refused = AddServers(1).front();
    DeviceFaults refuse;
    refuse.loginStatus = 4;
    sim.SetFaults(2, refuse);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    ASSERT_TRUE(WaitUntil([&] { return sim.LoginAttempts(2) >= 2; })); // retried while running

    records[0]->logDialogOpen = 1; // keeps the poll worker from sending to the device
    ASSERT_TRUE(WaitUntil([&] { return !records[0]->pollTurnBusy; }));
    DeviceFaults silent;
    silent.stall = true;
    silent.stopKeepAlives = true;
    sim.SetFaults(0, silent);
    const size_t reads = sim.CountReceived(0, devsim::kCmdParamRead);
    quevo_instance_t* instance = manager.GetInstance();
    const intptr_t session = records[0]->session;
    // Sent as a dialog sends it, from a thread of its own; only a cut ends its wait.
    std::future<int> command = std::async(std::launch::async, [instance, session] {
        uint32_t port = 0;
        return DevGetHttpPort(instance, session, -1, &port, 600);
    });
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamRead, kWait, reads + 1));

    manager.BeginStop();
    ASSERT_EQ(command.wait_for(kWait), std::future_status::ready);
    EXPECT_NE(command.get(), 0);
    EXPECT_EQ(records[0]->session.load(), 0);
    EXPECT_EQ(manager.IsRunning(), 1);  // until Stop
    std::this_thread::sleep_for(300ms); // what was on its way before reaches the devices
    const int logins = sim.LoginAttempts(2);
    std::vector<int> opened;
    for (int device = 0; device < 3; ++device) {
        opened.push_back(sim.SessionsOpened(device));
    }
    std::this_thread::sleep_for(1s); // ten connect spacings
    EXPECT_EQ(sim.LoginAttempts(2), logins);
    for (int device = 0; device < 3; ++device) {
        EXPECT_EQ(sim.SessionsOpened(device), opened[static_cast<size_t>(device)]) << device;
    }

    EXPECT_EQ(manager.Stop(), 1);
    sink.MarkStopped();
    EXPECT_EQ(manager.IsRunning(), 0);
    for (const ServerRecordPtr& record : {records[0], records[1], refused}) {
        EXPECT_EQ(record->state.load(), StateDisconnected);
        EXPECT_EQ(record->connectThreadRunning.load(), 0);
        EXPECT_EQ(sink.Count(RecordedEvent::kSent, WP_CA_DISCONNECTED, record), 1u);
    }
    for (const RecordedEvent& event : sink.Events()) {
        EXPECT_FALSE(event.afterStop) << "event " << event.code << " after Stop returned";
    }
    for (int device = 0; device < 3; ++device) {
        EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(device) == 0; }));
    }
}

TEST_F(ManagerTest, RemovedServerIsDisconnectedAndForgotten) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    // The test still holds its own pointer to the record, so it can watch the session end after
    // the list has let go of it.
    servers.Remove(records[0]);
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return records[0]->session == 0; }));
    // Removing one server must not disturb the session of its neighbour.
    EXPECT_EQ(sim.OpenSessions(1), 1);
}

TEST_F(ManagerTest, ShortIdentityReplyConnectsWithTheValuesItHolds) {
    struct Case {
        size_t size; // bytes of the cut identity reply
        const char* systemId;
        const char* firmware;
        const char* model;
    };
    // The values sit at bytes 13 (system id), 31 (firmware), 49 (start-up time), 59 (model).
    const std::vector<Case> cases = {
        {0, "", "", ""},
        {20, "VELMOOR", "", ""},
        {34, "VELMOOR-SIM", "3.1", ""},
        {74, "VELMOOR-SIM", "3.1.4", "VS-1000"},
    };
    DeviceOptions options;
    options.firmwareVersion = "3.1.4";
    options.systemMode = 2;
    std::vector<ServerRecordPtr> records;
    for (size_t i = 0; i < cases.size(); ++i) {
        records.push_back(AddServers(1, options).front());
        {
            // What an earlier session left must not stay.
            std::lock_guard<std::mutex> guard(records[i]->lock);
            records[i]->modelName.fill('x');
            records[i]->firmwareVersion.fill('x');
        }
        // The first parameter read of a session is the identity read.
        devsim::ReplyRule cut;
        cut.id = devsim::kCmdParamRead;
        cut.kind = devsim::ReplyRule::kResize;
        cut.size = cases[i].size;
        cut.times = 1;
        sim.AddReplyRule(static_cast<int>(i), cut);
    }
    StartManager();
    ASSERT_TRUE(WaitConnected(records));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].size);
        const ServerRecordPtr& record = records[i];
        EXPECT_EQ(sink.Count(RecordedEvent::kError, ERR_DEVICEINFO, record), 0u);
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record), 0u);
        EXPECT_EQ(sim.SessionsOpened(static_cast<int>(i)), 1);
        std::lock_guard<std::mutex> guard(record->lock);
        EXPECT_EQ(Text(record->systemId), cases[i].systemId);
        EXPECT_EQ(Text(record->firmwareVersion), cases[i].firmware);
        EXPECT_EQ(Text(record->modelName), cases[i].model);
        EXPECT_EQ(DeviceInfoSystemMode(record->deviceInfo), 2u); // from the login either way
    }
}

TEST_F(ManagerTest, ConnectFailingAfterLoginKeepsNoOldChannelTable) {
    DeviceOptions options;
    options.channelCount = 2;
    const ServerRecordPtr record = AddServers(1, options).front();
    {
        // What an earlier session of a four-channel device left.
        std::lock_guard<std::mutex> guard(record->lock);
        record->channels.assign(4, ChannelInfo{});
        for (ChannelInfo& channel : record->channels) {
            channel.connections = 7;
            channel.camera = 1;
        }
    }
    devsim::ReplyRule cut;
    cut.id = devsim::kCmdParamRead;
    cut.kind = devsim::ReplyRule::kResize;
    cut.size = 2000; // beyond the reply buffer: every identity read fails
    sim.AddReplyRule(0, cut);
    StartManager();

    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kError, ERR_DEVICEINFO, record));
    ASSERT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
    std::lock_guard<std::mutex> guard(record->lock);
    ASSERT_EQ(record->channels.size(), 2u);
    for (const ChannelInfo& channel : record->channels) {
        EXPECT_EQ(channel.connections, 0);
        EXPECT_EQ(channel.camera, 0);
    }
}

TEST_F(ManagerTest, SettingsReadWithABoundEndsAgainstASilentDevice) {
    using Read =
        int (CConnectionManager::*)(const ServerRecordPtr&, int, CConnectionManager::OnReadFailure);
    struct Case {
        const char* what;
        Read read;
        bool silent;
        int expected;
    };
    const std::vector<Case> cases = {
        {"device settings, silent", &CConnectionManager::ReadDeviceSettings, true, 0},
        {"stream settings, silent", &CConnectionManager::ReadStreamSettings, true, 0},
        {"device settings, answering", &CConnectionManager::ReadDeviceSettings, false, 1},
    };
    // Far beyond the test's run time: only the bound can end a read of a silent device.
    timing.commandTimeoutSeconds = 600;
    const std::vector<ServerRecordPtr> records = AddServers(static_cast<int>(cases.size()));
    StartManager();
    ASSERT_TRUE(WaitConnected(records));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const int device = static_cast<int>(i);
        const ServerRecordPtr& record = records[i];
        record->logDialogOpen = 1; // keeps the poll worker from sending to the device
        // A status poll already under way would hold the session's command channel and, its
        // reply stalled, end the session before the read below is sent.
        ASSERT_TRUE(WaitUntil([&] { return !record->pollTurnBusy; }));
        sim.SetParam(device, 0x0202, {7});
        if (cases[i].silent) {
            DeviceFaults stall;
            stall.stall = true;
            sim.SetFaults(device, stall);
        }
        const size_t reads = sim.CountReceived(device, devsim::kCmdParamRead);
        const int result =
            (manager.*cases[i].read)(record, 1, CConnectionManager::OnReadFailure::Disconnect);
        EXPECT_EQ(result, cases[i].expected);
        EXPECT_GT(sim.CountReceived(device, devsim::kCmdParamRead), reads);
        if (cases[i].silent) {
            EXPECT_TRUE(sink.WaitFor(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record));
        } else {
            std::lock_guard<std::mutex> guard(record->lock);
            EXPECT_EQ(record->settings.resolution1, 7u);
        }
    }
}

// The background read keeps the session when a read fails, and Stop waits for a read in flight,
// which ends once the sessions are closed.
TEST_F(ManagerTest, BackgroundSettingsReadKeepsTheSessionAndStopWaitsForIt) {
    timing.commandTimeoutSeconds = 600; // only the closed session can end a stalled read
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    std::mutex mutex;
    std::vector<std::pair<int, int>> done; // server, result
    auto reader = [&](int server) {
        return [&, server](int read) {
            std::lock_guard<std::mutex> guard(mutex);
            done.emplace_back(server, read);
        };
    };
    auto results = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return done;
    };

    sim.SetParam(0, 0x0202, {9});
    ASSERT_EQ(manager.ReadSettingsInBackground(records[0], reader(0)), 1);
    ASSERT_TRUE(WaitUntil([&] { return results().size() == 1; }));
    EXPECT_EQ(results()[0], std::make_pair(0, 1));
    {
        std::lock_guard<std::mutex> guard(records[0]->lock);
        EXPECT_EQ(records[0]->settings.resolution1, 9u);
    }

    devsim::ReplyRule tooLong;
    tooLong.id = devsim::kCmdParamRead;
    tooLong.kind = devsim::ReplyRule::kBody;
    tooLong.body.assign(600, 0); // beyond the read's buffer: that read fails alone
    tooLong.times = 1;
    sim.AddReplyRule(0, tooLong);
    ASSERT_EQ(manager.ReadSettingsInBackground(records[0], reader(0)), 1);
    ASSERT_TRUE(WaitUntil([&] { return results().size() == 2; }));
    EXPECT_EQ(results()[1], std::make_pair(0, 0));
    EXPECT_EQ(records[0]->state.load(), StateConnected);
    EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, records[0]), 0u);

    records[1]->logDialogOpen = 1; // keeps the poll worker from sending to the device
    ASSERT_TRUE(WaitUntil([&] { return !records[1]->pollTurnBusy; }));
    DeviceFaults stall;
    stall.stall = true;
    sim.SetFaults(1, stall);
    const size_t reads = sim.CountReceived(1, devsim::kCmdParamRead);
    ASSERT_EQ(manager.ReadSettingsInBackground(records[1], reader(1)), 1);
    ASSERT_TRUE(sim.WaitForCommand(1, devsim::kCmdParamRead, kWait, reads + 1));
    EXPECT_EQ(results().size(), 2u);
    manager.Stop();
    ASSERT_EQ(results().size(), 3u);
    EXPECT_EQ(results()[2], std::make_pair(1, 0));
    // A stopped manager starts none.
    EXPECT_EQ(manager.ReadSettingsInBackground(records[0], reader(0)), 0);
}

} // namespace
} // namespace manager_test

namespace manager_test {
namespace {

// Counts the entries of /proc/self/fd. The iterator has that folder open while it counts, so its
// own descriptor is included: with 10 open before the call the result is 11.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Out of descriptors, connects fail as any failed connect does; the notice comes once.
TEST_F(ManagerTest, ConnectsFailCleanlyWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker opens descriptors for its own checks: with none left it
    // reports faults that are not there.
    GTEST_SKIP() << "needs a build without the address and undefined-behaviour checkers";
#endif
    const std::vector<ServerRecordPtr> records = AddServers(6);
    timing.descriptorReserve = 0; // the sockets themselves fail, not the reserve check
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = OpenDescriptors() + 4; // the manager's own pipes, then nothing more
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    StartManager();
    const bool failedAll = sink.WaitFor(RecordedEvent::kError, ERR_CONNECT, nullptr, 12);
    manager.Stop();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(failedAll);
    const std::vector<std::string> notices = sink.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("no more"), std::string::npos) << notices[0];
    for (const ServerRecordPtr& record : records) {
        EXPECT_EQ(record->state.load(), StateDisconnected);
    }
}

// A site larger than the descriptors allow: connects that would eat into the reserve are not
// started and fail as failed connects do, the notice comes once, and the reserve stays free
// for the rest of the program.
TEST_F(ManagerTest, ConnectsLeaveTheDescriptorReserveFree) {
    constexpr int kServers = 24;
    constexpr uint32_t kReserve = 64;
    const std::vector<ServerRecordPtr> records = AddServers(kServers);
    timing.descriptorReserve = kReserve;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Room beyond the reserve for a few sessions, each with the simulator's end in this
    // process too: far fewer than the servers.
    tight.rlim_cur = OpenDescriptors() + kReserve + 80;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    StartManager();
    // Every server has had its connect attempt, most of them refused, some twice.
    const bool refused = sink.WaitFor(RecordedEvent::kError, ERR_CONNECT, nullptr, kServers);
    const int64_t free = platform::FreeDescriptors();
    int connected = 0;
    for (const ServerRecordPtr& record : records) {
        connected += record->state == StateConnected ? 1 : 0;
    }
    manager.Stop();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(refused);
    EXPECT_GE(free, static_cast<int64_t>(kReserve / 2));
    EXPECT_GE(connected, 1);
    EXPECT_LT(connected, kServers);
    const std::vector<std::string> notices = sink.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("fewer than 64 file descriptors"), std::string::npos) << notices[0];
}

} // namespace
} // namespace manager_test
