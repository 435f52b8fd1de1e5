/*
 * Checks the rows of the Servers pane from three sides: texts built straight from a record, rows
 * updated by calls the test makes itself, and rows that follow sessions with simulated devices.
 * The middle group stops the connection manager first, so that the records change only when the
 * test edits them. The last group goes through a fixture that adds the devices before it creates
 * the window, then drives check boxes, sorts and commands. It waits for most outcomes, because the
 * workers change a server's state some time after the click.
 */
#include "mainframe/ServerListDlg.h"

#include <QHeaderView>
#include <gtest/gtest.h>

#include "FrameTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/SimFrameTestSupport.h"
#include "uikit/ListSort.h"

using namespace frametest;

namespace {

TEST(ServerRowTexts, DisconnectedShowsStateNameAndAddressOnly) {
    ServerRecordPtr record = MakeServer("cam", "10.0.0.9");
    record->state = StateTryingConnection;
    // The second argument selects the wording: for the same state, false gives "Trying Connection"
    // and true gives "Trying connection".
    EXPECT_EQ(MakeServerRowTexts(*record, false).columns[0], "Trying Connection");
    ServerRowTexts texts = MakeServerRowTexts(*record, true);
    EXPECT_EQ(texts.columns[0], "Trying connection");
    EXPECT_EQ(texts.columns[1], "cam");
    EXPECT_EQ(texts.columns[2], "10.0.0.9");
    EXPECT_TRUE(texts.columns[3].isEmpty());
    EXPECT_TRUE(texts.columns[7].isEmpty());
    record->state = StateIdPasswordMismatch;
    EXPECT_EQ(MakeServerRowTexts(*record, true).columns[0], "ID/Password Mismatch");
}

TEST(ServerRowTexts, ConnectedShowsTheDeviceColumns) {
    ServerRecordPtr record = MakeServer("cam", "10.0.0.9");
    record->state = StateConnected;
    {
        // The device fields are written under the record's lock, and the block releases it before
        // the row texts are made.
        std::lock_guard<std::mutex> guard(record->lock);
        record->deviceInfo[16] = 7; // an unknown system mode
        const uint8_t mac[6] = {0x00, 0x1C, 0x63, 0xAB, 0x0C, 0x01};
        // The address sits in bytes 64 to 69 of deviceInfo and is shown as two upper-case hex
        // digits per byte, so 0x0C must read "0C" and not "C".
        std::copy(mac, mac + 6, record->deviceInfo.begin() + 64);
        SetAnsiField(record->modelName, "VS-1000");
        SetAnsiField(record->firmwareVersion, "1.2.3");
        // The values run from seconds upwards: 5, 4 and 3 become 03:04:05, the 0 after them is not
        // shown, 9 is the day, 11 is a month counted from zero and so December, and 26 with 20
        // makes 2026.
        record->startupTime = {5, 4, 3, 0, 9, 11, 26, 20};
    }
    const ServerRowTexts texts = MakeServerRowTexts(*record, true);
    EXPECT_EQ(texts.columns[3], "00:1C:63:AB:0C:01");
    EXPECT_EQ(texts.columns[4], "VS-1000");
    EXPECT_EQ(texts.columns[5], "?????");
    EXPECT_EQ(texts.columns[6], "1.2.3");
    EXPECT_EQ(texts.columns[7], "2026/12/09 03:04:05");
}

// An update writes every column: a renamed server and one of unknown type show no old text.
TEST(ServerRows, AnUpdateRewritesNameAndType) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    // The toggle stops a running manager but starts a stopped one, so it must not be called before
    // the manager is known to run.
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    frame.OnConnectToggle(); // only the test changes the record
    const ServerRecordPtr record = MakeServer("cam", "10.0.0.9");
    frame.AddServer(record);
    frame.RefreshPanes();
    record->state = StateConnected;
    // The manager is stopped, so the test hands the window the event that a worker would otherwise
    // have caused.
    frame.OnServerState(WP_CA_STATUS, record);
    CServerListDlg& pane = *frame.ServerPaneDlg();
    EXPECT_EQ(pane.RowText(0, 5), "Encoder");

    ServerUserFields fields = GetUserFields(*record);
    fields.serverName = "cam-renamed";
    SetUserFields(*record, fields);
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->deviceInfo[16] = 7;
    }
    // No refresh follows the two changes; this one event has to bring both the name and the type
    // column up to date.
    frame.OnServerState(WP_CA_STATUS, record);
    EXPECT_EQ(pane.RowText(0, 1), "cam-renamed");
    EXPECT_EQ(pane.RowText(0, 5), "?????");
}

// Changes the record alone. A row holds its own copy of the text and shows the new name only after
// UpdateServerRow or another update of that row.
void Rename(const ServerRecordPtr& record, const std::string& name) {
    ServerUserFields fields = GetUserFields(*record);
    fields.serverName = name;
    SetUserFields(*record, fields);
}

// A device event rewrites the record's own row wherever sorts, removals and additions put it,
// and the first of its rows when it has two.
TEST(ServerRows, AnUpdateFindsItsRowAfterSortsRemovalsAndAdditions) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    frame.OnConnectToggle();
    CServerListDlg& pane = *frame.ServerPaneDlg();
    std::vector<ServerRecordPtr> records;
    // The names are added out of order so that the sort really moves rows: "a" goes from row 2 to
    // row 0, "b" to row 1 and "c" to row 2.
    for (const char* name : {"b", "c", "a"}) {
        records.push_back(MakeServer(name, "10.0.0.9"));
        frame.AddServer(records.back());
    }
    frame.RefreshPanes();
    pane.SetSortColumn(1, kSortAscending);
    ASSERT_EQ(pane.RowText(0, 1), "a");

    // "c2" still sorts last, so row 2 is the right place whether or not an update sorts again.
    Rename(records[1], "c2");
    EXPECT_EQ(pane.UpdateServerRow(records[1]), 1);
    EXPECT_EQ(pane.RowText(2, 1), "c2");
    EXPECT_EQ(pane.RowText(0, 1), "a");

    // Removing "a" from row 0 moves the other two up by one, so a row number remembered from
    // before would now be wrong. An update for the removed record finds nothing and returns 0.
    EXPECT_EQ(pane.RemoveServerRow(records[2]), 1);
    EXPECT_EQ(pane.UpdateServerRow(records[2]), 0);
    Rename(records[0], "b2");
    EXPECT_EQ(pane.UpdateServerRow(records[0]), 1);
    EXPECT_EQ(pane.RowText(0, 1), "b2");
    EXPECT_EQ(pane.RowText(1, 1), "c2");

    // A second row of one record: only the first in row order is rewritten.
    pane.SetSortColumn(1, kSortDescending);
    pane.AddServerRow(records[0]);
    ASSERT_EQ(pane.RowCount(), 3);
    // The test does not assume where the second row lands under the descending sort; it asks for
    // the first match and expects the update to hit that one.
    const int first = pane.FindServerRow(records[0]);
    Rename(records[0], "b3");
    EXPECT_EQ(pane.UpdateServerRow(records[0]), 1);
    EXPECT_EQ(pane.RowText(first, 1), "b3");
    // Checking the first row alone would also pass if both rows had been rewritten, so the rows
    // with the new name are counted.
    int rewritten = 0;
    for (int row = 0; row < pane.RowCount(); ++row) {
        rewritten += pane.RowText(row, 1) == "b3" ? 1 : 0;
    }
    EXPECT_EQ(rewritten, 1);
    // A removal takes one row at a time: after the first the record still has a row and the update
    // returns 1, after the second it returns 0.
    EXPECT_EQ(pane.RemoveServerRow(records[0]), 1);
    EXPECT_EQ(pane.UpdateServerRow(records[0]), 1);
    EXPECT_EQ(pane.RemoveServerRow(records[0]), 1);
    EXPECT_EQ(pane.UpdateServerRow(records[0]), 0);

    pane.DeleteAllRows();
    EXPECT_EQ(pane.UpdateServerRow(records[1]), 0);
}

// Servers on simulated devices, shown in a real main window.
class LiveServers : public testing::Test {
  protected:
    // The devices come first, because the server list written for the window contains their port
    // numbers.
    void Start(int count, int checked) {
        ASSERT_EQ(sim.AddDevices(count), 0);
        simframetest::CreateFrameOverDevices(fixture, sim, count, checked);
    }
    CMainFrame& Frame() { return *fixture.frame; }
    CServerListDlg& Pane() { return *Frame().ServerPaneDlg(); }
    // Indexes a snapshot taken at the time of the call, so the same number can mean another server
    // after a removal. Keep the returned pointer to follow one server.
    ServerRecordPtr Server(int i) { return Frame().Servers().Snapshot()[static_cast<size_t>(i)]; }
    int RowOf(const ServerRecordPtr& record) { return Pane().FindServerRow(record); }
    // Looks the row up again on each call, which lets a wait use it while sorts or removals move
    // the rows.
    bool RowReads(const ServerRecordPtr& record, const char* state) {
        return Pane().RowText(RowOf(record), 0) == state;
    }

    // Members are destroyed in reverse order, so the window goes before the simulator and never
    // outlives the devices it talks to.
    devsim::DeviceSimulator sim;
    FrameFixture fixture;
};

TEST_F(LiveServers, CheckedRowConnectsAndUncheckedRowDisconnects) {
    Start(2, 1);
    const ServerRecordPtr on = Server(0);
    const ServerRecordPtr off = Server(1);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(on, "Connected"); }));
    EXPECT_EQ(Pane().RowText(RowOf(on), 4), "VS-1000");
    EXPECT_EQ(Pane().RowText(RowOf(on), 3), "00:1C:63:00:00:01");
    EXPECT_EQ(Pane().RowText(RowOf(on), 5), "Encoder");
    {
        // A worker may be writing the settings of a connected server, so they are read under the
        // lock.
        std::lock_guard<std::mutex> guard(on->lock);
        EXPECT_EQ(on->settings.modelText, "VS-1000");
    }
    EXPECT_EQ(Frame().LogPane()->Text(Frame().LogPane()->RowCount() - 1, 1), "Connected");
    EXPECT_TRUE(RowReads(off, "Disconnected"));

    // The user's clicks: checking connects (and flushes the neighbour table once), unchecking
    // disconnects.
    Pane().List()->topLevelItem(RowOf(off))->setCheckState(0, Qt::Checked);
    // The flag and the flush count are checked without a wait: the click handler sets both before
    // setCheckState returns. Only the session itself takes time.
    EXPECT_EQ(off->connectEnabled.load(), 1);
    EXPECT_EQ(fixture.flushes, 1);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(off, "Connected"); }));
    Pane().List()->topLevelItem(RowOf(on))->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(on->connectEnabled.load(), 0);
    EXPECT_EQ(fixture.flushes, 1);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(on, "Disconnected"); }));
    // The device columns belong to the session and are emptied when it ends.
    EXPECT_TRUE(Pane().RowText(RowOf(on), 3).isEmpty());
    EXPECT_EQ(Frame().LogPane()->Text(Frame().LogPane()->RowCount() - 1, 1), "Disconnected");
    EXPECT_EQ(sim.OpenSessions(0), 0);
}

TEST_F(LiveServers, AClickIsMirroredToTheOtherPanesWithoutFeedingBack) {
    Start(1, 0);
    auto* mirror = new CServerListDlg(&Frame());
    Frame().AddPane(mirror, "Mirror");
    mirror->Refresh();
    const ServerRecordPtr server = Server(0);
    ASSERT_FALSE(mirror->IsRowChecked(0));
    Pane().List()->topLevelItem(RowOf(server))->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(mirror->IsRowChecked(0));
    // A mirrored check mark that was taken for another click would flush a second time and make
    // this 2.
    EXPECT_EQ(fixture.flushes, 1);
    ASSERT_TRUE(WaitUntil([&] { return mirror->RowText(0, 0) == "Connected"; }));
    mirror->List()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(Pane().IsRowChecked(RowOf(server)));
    EXPECT_EQ(server->connectEnabled.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(server, "Disconnected"); }));
    EXPECT_EQ(fixture.flushes, 1);
}

TEST_F(LiveServers, ColumnSortPausesTheManagerAndChangesNoRecord) {
    Start(4, 2);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Connected"); }));
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(1), "Connected"); }));
    // The flags start as 1, 1, 0, 0. Sorting moves the check boxes along with their rows, and none
    // of those moves may be taken for a user's click.
    std::vector<int32_t> before;
    for (int i = 0; i < 4; ++i) {
        before.push_back(Server(i)->connectEnabled.load());
    }
    // The first click puts cam-3 on top and the second turns the order round. The -1 read further
    // down is therefore the direction that put cam-0 first, carried over to column 0.
    Pane().OnColumnClick(1);
    EXPECT_EQ(Pane().RowText(0, 1), "cam-3");
    Pane().OnColumnClick(1);
    EXPECT_EQ(Pane().RowText(0, 1), "cam-0");
    Pane().OnColumnClick(0); // another column keeps the direction
    int column = 0, direction = 0;
    Pane().GetSortState(column, direction);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(Pane().List()->header()->sortIndicatorSection(), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Server(i)->connectEnabled.load(), before[static_cast<size_t>(i)]);
        const int row = RowOf(Server(i));
        // Each box must still agree with its own record, not with the row it stood in before the
        // sort.
        EXPECT_EQ(Pane().IsRowChecked(row), before[static_cast<size_t>(i)] != 0);
    }
    EXPECT_EQ(fixture.flushes, 0);
    // The workers run again after the sort: a newly checked server still connects.
    Pane().List()->topLevelItem(RowOf(Server(3)))->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(3), "Connected"); }));
}

// The notice a column-click sort sends before it starts holds every worker until the notice
// after it.
TEST_F(LiveServers, SortBusyNoticeHoldsTheWorkersUntilItEnds) {
    Start(1, 0);
    Settle();
    Frame().OnSortBusy(1);
    // Sets the flag directly instead of clicking, so only the busy notice stands between the
    // worker and a connection.
    Server(0)->connectEnabled = 1;
    // The condition is never true, so the wait runs to its limit while events are handled, time
    // enough for a worker that was not held to connect.
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(Server(0)->state.load(), StateDisconnected);
    // SessionsOpened counts sessions ever opened, so a short one that had already closed would
    // show here too.
    EXPECT_EQ(sim.SessionsOpened(0), 0);
    Frame().OnSortBusy(0);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Connected"); }));
}

TEST_F(LiveServers, RemoveWhileConnectingLeavesNothingBehind) {
    devsim::DeviceFaults slow;
    slow.replyDelayMs = 300;
    Start(2, 2);
    // The delayed replies stretch the login, so the removal can catch the server in the middle of
    // connecting.
    sim.SetFaults(0, slow);
    const ServerRecordPtr target = Server(0);
    ASSERT_TRUE(WaitUntil([&] { return target->state.load() == StateTryingConnection; }));
    Pane().SelectRow(RowOf(target));
    MessageBoxLog boxes(QMessageBox::Yes);
    Frame().OnCommand(ID_SERVER_REMOVE);
    EXPECT_EQ(RowOf(target), -1);
    EXPECT_EQ(Frame().Servers().Size(), 1u);
    EXPECT_FALSE(Frame().RootGroup()->HasServerName("cam-0"));
    // With cam-0 gone, index 0 now means cam-1, which must connect undisturbed by the removal.
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Connected"); }));
    ASSERT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 0; }));
    const int logRows = Frame().LogPane()->RowCount();
    for (int i = 0; i < 20; ++i) {
        Settle();
    }
    for (int row = 0; row < logRows; ++row) {
        EXPECT_NE(Frame().LogPane()->Text(row, 2), "cam-0");
    }
}

TEST_F(LiveServers, ConnectToggleStopsAndRestartsEverySession) {
    Start(2, 2);
    ASSERT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 1 && sim.OpenSessions(1) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(1), "Connected"); }));
    Frame().OnCommand(ID_CONNECT_TOGGLE);
    EXPECT_EQ(Frame().ConnectionManager().IsRunning(), 0);
    // Stop's disconnect events are handled before it returns.
    EXPECT_TRUE(RowReads(Server(0), "Disconnected"));
    EXPECT_TRUE(RowReads(Server(1), "Disconnected"));
    // The rows change before the command returns, but the devices notice the closed sessions a
    // little later, so this side needs a wait.
    ASSERT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 0 && sim.OpenSessions(1) == 0; }));
    Frame().OnCommand(ID_CONNECT_TOGGLE);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Connected"); }));
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(1), "Connected"); }));
}

TEST_F(LiveServers, ContextMenusByState) {
    Start(1, 1);
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Connected"); }));
    auto commands = [](const std::vector<PaneMenuItem>& items) {
        int count = 0;
        for (const PaneMenuItem& item : items) {
            // Entries with id 0 are left out, so the totals cover only items that carry a command.
            count += item.id != 0 ? 1 : 0;
        }
        return count;
    };
    std::vector<PaneMenuItem> connected = Pane().ContextMenuItems(*Server(0));
    EXPECT_EQ(commands(connected), 13);
    EXPECT_STREQ(connected.back().text, "&Save mac address");
    Server(0)->connectEnabled = 0;
    // The menu depends on the server's state, so the test waits for the disconnect before it
    // counts the shorter one.
    ASSERT_TRUE(WaitUntil([&] { return RowReads(Server(0), "Disconnected"); }));
    EXPECT_EQ(commands(Pane().ContextMenuItems(*Server(0))), 7);
}

} // namespace
