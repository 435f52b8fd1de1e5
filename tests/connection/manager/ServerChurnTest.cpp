// Servers added, changed and removed on the user interface's side while the manager's workers
// walk the list and connect to simulated devices: the adding loop of the many-servers dialogs
// and the frame's add and remove, as they run in the console.
#include "tests/connection/manager/ManagerFixture.h"

#include <algorithm>

#include "provisioning/ServerBatch.h"
#include "tests/provisioning/StandInFrame.h"
#include "tests/registry/ServerRecordSupport.h"

namespace manager_test {
namespace {

using provisioning_test::StandInFrame;

constexpr int kDevices = 4;
constexpr int kRounds = 10;

ServerRecordPtr AddConnectable(StandInFrame& frame, const std::string& name, uint16_t port) {
    ServerRecordPtr record = MakeServer(name, "127.0.0.1", 1, std::to_string(port));
    frame.AddServer(record);
    frame.AddServerRow(record);
    return record;
}

TEST(ServerChurn, AddingChangingAndRemovingServersUnderARunningManager) {
    devsim::DeviceSimulator sim;
    ASSERT_EQ(sim.AddDevices(kDevices), 0);
    RecordingSink sink;
    StandInFrame frame;
    ConnectionTiming timing;
    timing.connectSpacingMs = 20;
    timing.pollIntervalMs = 20;
    timing.loginTimeoutSeconds = 3;
    timing.commandTimeoutSeconds = 3;
    frame.ConnectionManager().SetTiming(timing);
    ASSERT_EQ(frame.ConnectionManager().Start(&sink, frame.Servers(), "ddns.example"), 1);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string tag = "r" + std::to_string(round) + "-";
        std::vector<ServerRecordPtr> connectable;
        for (int i = 0; i < kDevices; ++i) {
            connectable.push_back(AddConnectable(frame, tag + std::to_string(i), sim.Port(i)));
        }
        // Loopback addresses no device listens on: their connects are refused at once.
        std::vector<NewServerRow> rows;
        for (int i = 0; i < kDevices; ++i) {
            rows.push_back({tag + "x" + std::to_string(i), "127.0.0." + std::to_string(2 + i),
                            std::to_string(sim.Port(i)), "80", "admin", "9876"});
        }
        std::vector<std::string> reports;
        const std::vector<bool> added = AddNewServers(
            frame, rows, [&reports](const std::string& text) { reports.push_back(text); });
        EXPECT_EQ(added, std::vector<bool>(kDevices, true));
        EXPECT_TRUE(reports.empty());
        for (const NewServerRow& row : rows) {
            frame.Servers().FindByName(row.name)->connectEnabled = 1;
        }

        if (round % 2 == 0) {
            // Let them connect, then change one as the modify dialog does.
            ASSERT_TRUE(WaitUntil([&] {
                return std::all_of(
                    connectable.begin(), connectable.end(),
                    [](const ServerRecordPtr& r) { return r->state.load() == StateConnected; });
            }));
            ServerUserFields fields = GetUserFields(*connectable[0]);
            fields.basePort = std::to_string(sim.Port(1));
            SetUserFields(*connectable[0], fields);
            frame.ConnectionManager().Disconnect(connectable[0]);
        }
        // Odd rounds remove the servers while their connects are still on the way.
        for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
            frame.RemoveServerRows(record);
            frame.RemoveServer(record);
            EXPECT_TRUE(record->removed.load());
        }
        EXPECT_EQ(frame.Servers().Size(), 0u);
        EXPECT_TRUE(frame.RootGroup()->ServerNames().empty());
        EXPECT_TRUE(frame.rows.empty());
    }

    // The workers close the sessions of removed servers by themselves.
    EXPECT_TRUE(WaitUntil([&] {
        for (int i = 0; i < kDevices; ++i) {
            if (sim.OpenSessions(i) != 0) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(frame.ConnectionManager().Stop(), 1);
}

} // namespace
} // namespace manager_test
