// The simulator's session: four connections, CMD_ACCEPT_ME, keep-alives, connection faults,
// restarts and many devices in one process.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/tests/TestClient.h"

#include "quevo/include/quevo_wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using namespace std::chrono_literals;

namespace devsim {
namespace {

// The keep-alive comes soon enough for a test to wait for it, while the 400 ms refusal leaves time
// to try a connection during it.
DeviceOptions FastOptions() {
    DeviceOptions o;
    o.timing.keepAliveMs = 50;
    o.timing.restartDelayMs = 10;
    o.timing.restartRefuseMs = 400;
    return o;
}

TEST(DevsimSession, AcceptMeOpensTheSessionAndIsRecordedFirst) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    ASSERT_GE(dev, 0);
    ASSERT_NE(sim.Port(dev), 0);
    TestClient client;
    ASSERT_TRUE(client.Open(sim.Port(dev), 0xABCD1234));
    // The simulator handles the message on its own time, so its records are read only after the
    // session is counted.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, 5s));

    std::vector<ReceivedCommand> got = sim.Received(dev);
    // Exactly one entry shows that the opening message is recorded and nothing comes before it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].start, QUEVO_CMD_START);
    EXPECT_EQ(got[0].id, CMD_ACCEPT_ME);
    EXPECT_EQ(got[0].connection, 0);
    // The two words Open sends: the caller's number and a fixed 0xFFFFFFFF.
    EXPECT_EQ(got[0].body, Words({0xABCD1234, 0xFFFFFFFF}));
    EXPECT_EQ(sim.LastPeerUni(dev), 0xABCD1234u);
}

TEST(DevsimSession, KeepAliveIsTheBareHeaderOnTheDeviceConnection) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    TestClient client;
    ASSERT_TRUE(client.Open(sim.Port(dev)));
    TestClient::Message m;
    // Connection 1 carries what the device sends unasked; nothing was requested here.
    ASSERT_TRUE(client.Read(1, &m));
    EXPECT_EQ(m.start, QUEVO_CMD_START);
    EXPECT_EQ(m.id, CMD_KEEP_ALIVE);
    EXPECT_TRUE(m.body.empty());
}

TEST(DevsimSession, FirstMessageOtherThanAcceptMeEndsTheSession) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    TestClient client;
    // Connect makes the four connections without sending anything, so the login below is the first
    // message.
    ASSERT_EQ(client.Connect(sim.Port(dev)), 4);
    ASSERT_TRUE(client.Send(0, kCmdLogin, std::vector<uint8_t>(56, 0)));
    EXPECT_TRUE(client.WaitClosed());
    // Four connections alone do not count as a session.
    EXPECT_EQ(sim.SessionsOpened(dev), 0);
}

TEST(DevsimSession, RefusedConnectionsFailAtOnce) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    DeviceFaults faults;
    faults.refuseConnections = true;
    sim.SetFaults(dev, faults);
    TestClient client;
    // 0 is the number of connections made. ECONNREFUSED, not ETIMEDOUT, shows that the port
    // rejects the attempt instead of leaving it unanswered.
    EXPECT_EQ(client.Connect(sim.Port(dev), 1), 0);
    EXPECT_EQ(client.lastError, ECONNREFUSED);

    // Default faults lift the refusal on the same device and port.
    sim.SetFaults(dev, DeviceFaults{});
    EXPECT_TRUE(client.Open(sim.Port(dev)));
}

TEST(DevsimSession, AcceptLimitLetsOnlyThatManyConnectionsComplete) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    DeviceFaults faults;
    faults.acceptConnections = 2;
    sim.SetFaults(dev, faults);
    TestClient client;
    // The third attempt runs into its 2500 ms limit and Connect stops there, so the fourth is not
    // tried and the result is 2.
    EXPECT_EQ(client.Connect(sim.Port(dev), 4, 2500), 2);
    EXPECT_EQ(client.lastError, ETIMEDOUT);
    EXPECT_EQ(sim.OpenSessions(dev), 0);

    // The connection left queued by the failed attempt must not join the next session.
    client.Close();
    sim.SetFaults(dev, DeviceFaults{});
    TestClient next;
    ASSERT_TRUE(next.Open(sim.Port(dev)));
    std::vector<uint8_t> reply;
    // A command that gets its reply proves the four new connections belong together.
    EXPECT_TRUE(next.Command(kCmdChannelInfo, {}, &reply));
}

TEST(DevsimSession, DroppedSessionClosesTheConsoleSide) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    TestClient client;
    ASSERT_TRUE(client.Open(sim.Port(dev)));
    // Dropping before the session is open would leave nothing to close.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, 5s));
    sim.DropSessions(dev);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(sim.SessionsClosed(dev), 1);
    // Unlike a reboot, a drop leaves the port accepting connections.
    EXPECT_FALSE(sim.Refusing(dev));
}

TEST(DevsimSession, RebootDropsTheSessionAndRefusesUntilRestarted) {
    DeviceSimulator sim;
    int dev = sim.AddDevice(FastOptions());
    // Kept from before the reboot, to check that the device returns on the same port.
    uint16_t port = sim.Port(dev);
    TestClient client;
    ASSERT_TRUE(client.Open(port));
    std::vector<uint8_t> reply;
    // The reply must arrive before the restart closes the connection.
    ASSERT_TRUE(client.Command(kCmdReboot, {}, &reply));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.Restarts(dev) == 1; }, 5s));

    TestClient late;
    int connected = late.Connect(port, 1);
    // The window may end between the attempt and this check. If the device still refuses now, it
    // also did during the attempt, so only then is the outcome certain.
    if (sim.Refusing(dev)) { // still inside the refusal window
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(late.lastError, ECONNREFUSED);
    }
    // Only after the window must the same client succeed.
    ASSERT_TRUE(sim.WaitUntil([&] { return !sim.Refusing(dev); }, 5s));
    EXPECT_EQ(sim.Port(dev), port);
    EXPECT_TRUE(late.Open(port));
    EXPECT_TRUE(late.Command(kCmdChannelInfo, {}, &reply));
}

TEST(DevsimSession, ThousandDevicesCarrySessionsInOneProcess) {
    DeviceSimulator sim;
    DeviceOptions o;
    constexpr int kDevices = 1000;
    int first = sim.AddDevices(kDevices, o);
    ASSERT_EQ(first, 0);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int d = 0; d < kDevices; ++d) {
        // Every client stays in the list, so all sessions are open together.
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->Open(sim.Port(d), static_cast<uint32_t>(d))) << d;
    }
    // One shared wait of up to 60 s covers all devices, and it passes only when each has exactly
    // one session at the same check.
    ASSERT_TRUE(sim.WaitUntil(
        [&] {
            for (int d = 0; d < kDevices; ++d)
                if (sim.OpenSessions(d) != 1)
                    return false;
            return true;
        },
        60s));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(clients[kDevices - 1]->Command(kCmdChannelInfo, {}, &reply));
    // The last MAC byte is the index plus one, cut to a byte: 999 + 1 = 1000 gives 232.
    EXPECT_EQ(sim.Options(kDevices - 1).mac[5], static_cast<uint8_t>(1 + kDevices - 1));
}

} // namespace
} // namespace devsim
