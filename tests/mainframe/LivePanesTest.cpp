// The Channels, Peripherals and Settings panes over simulated devices: rows follow the device
// events, and "Refresh Server Information" reads the devices again.
#include "PaneTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/SimFrameTestSupport.h"

using namespace frametest;
using namespace panetest;

namespace {

class LivePanes : public testing::Test {
  protected:
    // One server per device, in device order; the first `checked` are to be connected.
    void Start(int checked, uint32_t commandTimeoutSeconds = 10) {
        CMainFrame& frame =
            simframetest::CreateFrameOverDevices(fixture, sim, sim.DeviceCount(), checked);
        // The manager starts with the posted "Connect to Servers", after these changes.
        ConnectionTiming timing = frame.ConnectionManager().GetTiming();
        timing.commandTimeoutSeconds = commandTimeoutSeconds;
        timing.loginTimeoutSeconds = commandTimeoutSeconds;
        frame.ConnectionManager().SetTiming(timing);
        panes = PanesOf(frame);
    }

    CMainFrame& Frame() { return *fixture.frame; }
    ServerRecordPtr Server(int i) { return Frame().Servers().Snapshot()[static_cast<size_t>(i)]; }
    QString Text(const ServerPane* pane, int server, int column) {
        return pane->RowText(RowOf(pane, Server(server)), column);
    }
    bool Reads(const ServerPane* pane, int server, int column, const char* text) {
        return Text(pane, server, column) == text;
    }

    devsim::DeviceSimulator sim;
    FrameFixture fixture;
    FramePanes panes;
};

TEST_F(LivePanes, RowsFollowTheDevices) {
    devsim::DeviceOptions encoder;
    encoder.serialCounters = {{{5, 6}, {7, 8}}};
    encoder.outputState = {1, 0, 0};
    encoder.params[0x0203] = {3}; // first-stream frame rate: "15" outside PAL
    ASSERT_EQ(sim.AddDevice(encoder), 0);
    devsim::DeviceOptions decoder;
    decoder.systemMode = 1;
    ASSERT_EQ(sim.AddDevice(decoder), 1);
    Start(2);

    // The status poll fills the channel figures and the serial counters.
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.channels, 0, 7, "2048"); }));
    EXPECT_EQ(Text(panes.channels, 0, 0), "Connected");
    EXPECT_EQ(Text(panes.channels, 0, 2), "1");
    EXPECT_EQ(Text(panes.channels, 0, 8), "30");
    EXPECT_EQ(Text(panes.channels, 0, 13), "64");
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.peripherals, 0, 5, "8"); }));
    EXPECT_EQ(Text(panes.peripherals, 0, 2), "5");
    EXPECT_EQ(Text(panes.peripherals, 0, 8), "On");
    EXPECT_EQ(Text(panes.peripherals, 0, 7), "Off");
    EXPECT_EQ(Text(panes.settings, 0, 2), "Encoder");
    EXPECT_EQ(Text(panes.settings, 0, 6), "15");
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.settings, 1, 0, "Connected"); }));
    EXPECT_EQ(Text(panes.settings, 1, 2), "Decoder");
    EXPECT_EQ(Text(panes.settings, 1, 6), "-");
    EXPECT_EQ(Text(panes.settings, 1, 14), "-");

    // A sensor notification and a disk-information read reach their columns.
    ASSERT_TRUE(sim.NotifySensor(0, 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.peripherals, 0, 7, "On"); }));
    Server(0)->diskInfoRequest = 1;
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.peripherals, 0, 11, "1000.00 GB"); }));

    // Unchecked in the Channels pane: the server disconnects and every figure goes.
    ClickCheck(panes.channels, Server(0), false);
    for (ServerPane* pane : panes.All()) {
        EXPECT_FALSE(pane->IsRowChecked(RowOf(pane, Server(0))));
    }
    // The device event that follows rewrites the rows of every pane.
    ASSERT_TRUE(WaitUntil([&] {
        for (ServerPane* pane : panes.All()) {
            if (!Reads(pane, 0, 0, "Disconnected")) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(sim.OpenSessions(0), 0);
    for (ServerPane* pane :
         {static_cast<ServerPane*>(panes.channels), static_cast<ServerPane*>(panes.peripherals),
          static_cast<ServerPane*>(panes.settings)}) {
        EXPECT_EQ(Text(pane, 0, 0), "Disconnected");
        for (int column = 2; column < pane->List()->columnCount(); ++column) {
            EXPECT_TRUE(Text(pane, 0, column).isEmpty()) << column;
        }
    }
    EXPECT_EQ(Text(panes.settings, 1, 2), "Decoder");
}

TEST_F(LivePanes, RefreshReadsTheChangedSettingsAndSkipsSilentAndIdleServers) {
    ASSERT_EQ(sim.AddDevices(3), 0);
    Start(2, 1);
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.settings, 0, 0, "Connected"); }));
    ASSERT_TRUE(WaitUntil([&] { return Reads(panes.settings, 1, 0, "Connected"); }));
    EXPECT_EQ(Text(panes.settings, 0, 5), "720x480");
    EXPECT_EQ(Text(panes.settings, 0, 15), "Quality");

    // New settings on device 0; device 1 stops answering.
    sim.SetParam(0, 0x0202, {17});      // resolution 1920x1080
    sim.SetParam(0, 0x0223, {0x08, 3}); // input format HDMI 1080p25
    sim.SetParam(0, 0x021D, {1});       // second stream by bit rate
    sim.SetParam(0, 0x0221, {0x00, 0x02});
    // A status poll under way on the device about to fall silent would, its reply stalled,
    // end the session before the refresh asks: hold the poll workers and wait it out.
    Frame().ConnectionManager().SetPause(1);
    ASSERT_TRUE(WaitUntil([&] { return !Server(1)->pollTurnBusy; }));
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim.SetFaults(1, silent);
    for (int i = 0; i < 3; ++i) {
        sim.ClearReceived(i);
    }

    Frame().TabView()->setCurrentWidget(panes.settings);
    panes.settings->OnCommand(ID_VIEW_REFRESH);

    EXPECT_EQ(Text(panes.settings, 0, 5), "1920x1080");
    EXPECT_EQ(Text(panes.settings, 0, 4), "HDMI 1080p25");
    EXPECT_EQ(Text(panes.settings, 0, 15), "Bitrate");
    EXPECT_EQ(Text(panes.settings, 0, 17), "512");
    EXPECT_EQ(Text(panes.settings, 0, 16), "-");
    // The silent device was asked once; its failed read disconnected it, so no more.
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdParamRead), 1u);
    Frame().ConnectionManager().SetPause(0);
    const CLogListDlg* log = Frame().LogPane();
    EXPECT_TRUE(WaitUntil([&] {
        const int last = log->RowCount() - 1;
        return last >= 0 && log->Text(last, 1) == "Disconnected" && log->Text(last, 2) == "cam-1";
    }));
    EXPECT_EQ(sim.CountReceived(2, devsim::kCmdParamRead), 0u);
    EXPECT_EQ(panes.settings->RowCount(), 3);
    EXPECT_TRUE(Reads(panes.settings, 2, 0, "Disconnected"));
    EXPECT_EQ(Frame().ConnectionManager().IsRunning(), 1);

    // The View menu's "Refresh Settings" reads them again too.
    sim.SetParam(0, 0x0202, {16});
    Frame().OnCommand(ID_VIEW_REFRESH);
    EXPECT_TRUE(Reads(panes.settings, 0, 0, "Connected"));
    EXPECT_EQ(Text(panes.settings, 0, 5), "1280x720");
}

} // namespace

namespace {

// "Reboot all servers" flags a server that is not connected yet; it reboots once it connects.
TEST_F(LivePanes, RebootAllReachesAServerThatConnectsLater) {
    devsim::DeviceOptions options;
    options.timing.restartRefuseMs = 200;
    sim.AddDevices(2, options);
    sim.SetFaults(1, {.refuseConnections = true});
    Start(2);
    ASSERT_TRUE(WaitUntil([&] { return Server(0)->state.load() == StateConnected; }));
    MessageBoxLog boxes(QMessageBox::Yes);
    Frame().OnCommand(ID_REBOOT_ALL);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(sim.WaitForCommand(0, devsim::kCmdReboot, std::chrono::seconds(20)));
    EXPECT_EQ(Server(1)->rebootRequest.load(), 1);
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdReboot), 0u);
    sim.SetFaults(1, {});
    EXPECT_TRUE(sim.WaitForCommand(1, devsim::kCmdReboot, std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return Server(1)->rebootRequest.load() == 0; }));
}

} // namespace
