// The Channels, Peripherals and Settings panes in a main window, over records the tests fill
// (the connection manager is stopped, so nothing but the test changes them).
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <map>

#include "PaneTestSupport.h"
#include "mainframe/CommandIds.h"

using namespace frametest;
using namespace panetest;

namespace {

// Puts servers into a real main window whose connection manager is stopped, drives the panes
// through window events, header clicks, check boxes, timers and menus, and reads the rows back.
// SetUp builds a fresh window for each test and collects its panes. A test usually calls Add,
// changes the record, then sends OnServerState so that the rows take up the change. The window's
// list and the panes refer to the same record, so rows are told apart by record and not by name.
class FilledPanes : public testing::Test {
  protected:
    void SetUp() override {
        CMainFrame& frame = fixture.Create();
        // The command below is a toggle, so the manager has to be running first. Sent too early,
        // it could leave the manager running and changing the records under the test.
        ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
        frame.OnCommand(ID_CONNECT_TOGGLE);
        ASSERT_EQ(frame.ConnectionManager().IsRunning(), 0);
        panes = PanesOf(frame);
        // A fatal failure in SetUp keeps the test body from running, so the tests use the panes
        // without null checks.
        ASSERT_NE(panes.settings, nullptr);
    }

    CMainFrame& Frame() { return *fixture.frame; }

    // A server added as the Add Server command adds one: to the list and to every pane.
    ServerRecordPtr Add(const std::string& name, int connectEnabled,
                        ServerState state = StateDisconnected) {
        ServerRecordPtr record = MakeServer(name, "127.0.0.1", connectEnabled);
        // Set before the rows are made, so that their first text already shows this state.
        record->state = state;
        Frame().AddServer(record);
        for (ServerPane* pane : panes.All()) {
            pane->AddServerRow(record);
        }
        return record;
    }

    // Gives the record the figures of a connected device but tells no pane, so the caller sends
    // OnServerState afterwards. It also sets the state to connected, so a test that wants another
    // state has to set it again after this call.
    static void FillDevice(const ServerRecordPtr& record, uint32_t mode) {
        record->state = StateConnected;
        std::lock_guard<std::mutex> guard(record->lock);
        // The mode is kept in one byte, which the Settings pane turns into the text of column 2.
        record->deviceInfo[16] = static_cast<uint8_t>(mode);
        ChannelInfo channel;
        channel.connections = 2;
        channel.camera = 1;
        record->channels = {channel};
        record->streamBitrate = {2048, 256};
        record->streamFramerate = {30, 5};
        record->sensorState = {1, 0};
        // Counted in kilobytes: 1048576 / 1024 / 1024 is 1, which the Peripherals pane shows as
        // "1.00 GB".
        record->diskInfo[4] = 1048576;
        record->settings.inputFormat = 256;
        record->settings.framerate2 = 1;
        record->settings.iframeInterval2 = 10;
    }

    // Every row of the pane still shows its own record, and its box that record's flag.
    static void ExpectRowsBelongToTheirRecords(const ServerPane* pane) {
        for (int row = 0; row < pane->RowCount(); ++row) {
            const ServerRecordPtr record = pane->RowRecord(row);
            // A fatal failure leaves only this helper; the calling test carries on with its next
            // line.
            ASSERT_TRUE(record);
            EXPECT_EQ(pane->RowText(row, 1).toStdString(), GetUserFields(*record).serverName);
            EXPECT_EQ(pane->IsRowChecked(row), record->connectEnabled.load() != 0);
        }
    }

    FrameFixture fixture;
    FramePanes panes;
};

TEST_F(FilledPanes, PagesInOrder) {
    const QStringList titles = {"Servers", "Channels", "Peripherals", "Settings"};
    // Fatal, because the loop below indexes the pages, the titles and the panes up to 3.
    ASSERT_EQ(Frame().TabView()->count(), 4);
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(Frame().TabView()->tabText(page), titles[page]);
        // Holds only while All() returns the panes in tab order.
        EXPECT_EQ(Frame().TabView()->widget(page), panes.All()[static_cast<size_t>(page)]);
    }
    // The object names and header texts are compared to the letter, so a change to one in a pane
    // has to be made here too.
    EXPECT_EQ(panes.channels->List()->objectName(), "1020");
    EXPECT_EQ(panes.peripherals->List()->objectName(), "1021");
    EXPECT_EQ(panes.settings->List()->objectName(), "1132");
    EXPECT_EQ(panes.channels->List()->headerItem()->text(7), "V-E P(kbps)");
    EXPECT_EQ(panes.peripherals->List()->headerItem()->text(11), "Edge Storage");
    EXPECT_EQ(panes.settings->List()->headerItem()->text(13), "Resoluton(s)");
}

// Takes one row through four stages: just added, connected encoder, decoder, and disconnected
// under a new name. Each stage has to overwrite or clear what the one before it wrote. With a
// single server its row is 0 in every pane, so the checks use 0 directly.
TEST_F(FilledPanes, RowsFollowDeviceEventsAndKeepNoStaleText) {
    const ServerRecordPtr record = Add("enc", 1);
    EXPECT_TRUE(panes.settings->IsRowChecked(RowOf(panes.settings, record)));
    EXPECT_EQ(panes.channels->RowText(0, 0), "Disconnected");
    EXPECT_EQ(panes.peripherals->RowText(0, 1), "enc");
    EXPECT_TRUE(panes.settings->RowText(0, 2).isEmpty());

    FillDevice(record, ModeEncoder);
    Frame().OnServerState(WP_CA_STATUS, record);
    EXPECT_EQ(panes.channels->RowText(0, 2), "1");
    EXPECT_EQ(panes.channels->RowText(0, 3), "2");
    EXPECT_EQ(panes.channels->RowText(0, 4), "OK");
    EXPECT_EQ(panes.channels->RowText(0, 7), "2048");
    EXPECT_EQ(panes.peripherals->RowText(0, 6), "On");
    EXPECT_EQ(panes.peripherals->RowText(0, 11), "1.00 GB");
    EXPECT_EQ(panes.settings->RowText(0, 2), "Encoder");
    EXPECT_EQ(panes.settings->RowText(0, 14), "20");
    EXPECT_EQ(panes.settings->RowText(0, 18), "10");

    // The same server as a Decoder: no column keeps an encoder figure.
    {
        // The inner scope releases the mutex before the event is sent. A std::mutex is not
        // recursive, so a pane that locks the record while reading it would hang otherwise.
        std::lock_guard<std::mutex> guard(record->lock);
        record->deviceInfo[16] = ModeDecoder;
    }
    Frame().OnServerState(WP_CA_STATUS, record);
    EXPECT_EQ(panes.settings->RowText(0, 2), "Decoder");
    // A dash marks a setting that does not apply to a decoder, while an empty cell means there is
    // no device data at all, as before the first event and after the disconnect.
    for (int column : {6, 8, 10, 14, 16, 17, 18}) {
        EXPECT_EQ(panes.settings->RowText(0, column), "-") << column;
    }

    // A rename reaches every pane with the next event.
    ServerUserFields fields = GetUserFields(*record);
    fields.serverName = "enc-renamed";
    SetUserFields(*record, fields);
    // With the manager stopped nothing else sets the state, so it has to be in place before the
    // event makes the panes read it.
    record->state = StateDisconnected;
    Frame().OnServerState(WP_CA_DISCONNECTED, record);
    // The casts give the braced list one element type; three different pointer types would not
    // compile here.
    for (ServerPane* pane :
         {static_cast<ServerPane*>(panes.channels), static_cast<ServerPane*>(panes.peripherals),
          static_cast<ServerPane*>(panes.settings)}) {
        EXPECT_EQ(pane->RowText(0, 0), "Disconnected");
        EXPECT_EQ(pane->RowText(0, 1), "enc-renamed");
        // Columns 0 and 1 hold the state and the name, which stay for a disconnected server. The
        // panes differ in width, so the end comes from the list itself.
        for (int column = 2; column < pane->List()->columnCount(); ++column) {
            EXPECT_TRUE(pane->RowText(0, column).isEmpty()) << column;
        }
    }
}

TEST_F(FilledPanes, OnlyTheSettingsPaneLeavesANewRowUnselected) {
    const ServerRecordPtr record = Add("enc", 1);
    EXPECT_EQ(panes.servers->GetSelectedServer(), record);
    EXPECT_EQ(panes.channels->GetSelectedServer(), record);
    EXPECT_EQ(panes.peripherals->GetSelectedServer(), record);
    EXPECT_EQ(panes.settings->GetSelectedServer(), nullptr);
    // The window answers for the page in front: with Settings shown it reports no server, although
    // the other three panes still have theirs selected.
    Frame().TabView()->setCurrentWidget(panes.settings);
    EXPECT_EQ(Frame().GetSelectedServer(), nullptr);
}

TEST_F(FilledPanes, CheckBoxesAreMirroredAcrossAllFourPanes) {
    const ServerRecordPtr first = Add("first", 0);
    const ServerRecordPtr second = Add("first", 0); // same name: the row's own record counts
    // True only if the record's box in all four panes and its own flag agree with the wanted
    // value, so one call finds a pane that was missed as well as a flag that was not written.
    auto everywhere = [&](const ServerRecordPtr& record, bool checked) {
        for (ServerPane* pane : panes.All()) {
            if (pane->IsRowChecked(RowOf(pane, record)) != checked) {
                return false;
            }
        }
        return (record->connectEnabled.load() != 0) == checked;
    };
    ClickCheck(panes.channels, second, true);
    EXPECT_TRUE(everywhere(second, true));
    EXPECT_TRUE(everywhere(first, false));
    ClickCheck(panes.peripherals, second, false);
    EXPECT_TRUE(everywhere(second, false));
    ClickCheck(panes.settings, first, true);
    // The two records have opposite flags here, so a pane that looked its row up by name would
    // fail one of these two checks.
    EXPECT_TRUE(everywhere(first, true));
    EXPECT_TRUE(everywhere(second, false));
    EXPECT_EQ(fixture.flushes, 0); // only the Servers pane flushes the neighbour table
    ClickCheck(panes.servers, second, true);
    EXPECT_TRUE(everywhere(second, true));
    // Exactly one: setting the boxes of the other panes must not count as further clicks.
    EXPECT_EQ(fixture.flushes, 1);
}

TEST_F(FilledPanes, SortsMoveWholeRowsAndChangeNoRecord) {
    std::vector<ServerRecordPtr> records;
    const char* names[] = {"b", "d", "a", "e", "c"};
    // The names are out of order, and flags and states differ between rows, so a sort that moved
    // the text without the box or the record would show. The records are b, d and a connected, e
    // and c disconnected, with only d and e enabled.
    for (int i = 0; i < 5; ++i) {
        records.push_back(Add(names[i], i % 2, i < 3 ? StateConnected : StateDisconnected));
        FillDevice(records.back(), static_cast<uint32_t>(i % 3));
        // FillDevice has just marked the record connected, so e and c are put back to disconnected
        // before the event.
        records.back()->state = i < 3 ? StateConnected : StateDisconnected;
        Frame().OnServerState(WP_CA_STATUS, records.back());
    }
    std::vector<TimedSortPane*> sorted = {panes.channels, panes.peripherals, panes.settings};
    for (TimedSortPane* pane : sorted) {
        // The first click on the name column sorts descending, so "e" comes first; the second one
        // turns it round and "a" leads.
        pane->OnColumnClick(1);
        EXPECT_EQ(pane->RowText(0, 1), "e");
        ExpectRowsBelongToTheirRecords(pane);
        pane->OnColumnClick(1);
        EXPECT_EQ(pane->RowText(0, 1), "a");
        EXPECT_EQ(pane->RowText(4, 1), "e");
        pane->OnColumnClick(0); // another column keeps the direction
        int column = 0, direction = 0;
        // The direction is still the -1 of the second click, which is ascending, and "Connected"
        // sorts before "Disconnected".
        pane->GetSortState(column, direction);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(direction, -1);
        EXPECT_EQ(pane->RowText(0, 0), "Connected");
        ExpectRowsBelongToTheirRecords(pane);
    }
    // Moving a row sets its box again, which must not be taken for a user's click: the flags are
    // as Add set them and nothing was flushed.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(records[static_cast<size_t>(i)]->connectEnabled.load(), i % 2);
    }
    EXPECT_EQ(fixture.flushes, 0);
}

// Renaming the first of two rows makes the shown order stale, so row 0 tells whether a sort has
// run: it holds a before one and b after it.
TEST_F(FilledPanes, TimerResortsOnlyTheShownPage) {
    const ServerRecordPtr a = Add("a", 1);
    const ServerRecordPtr b = Add("b", 0);
    std::vector<TimedSortPane*> sorted = {panes.channels, panes.peripherals, panes.settings};
    for (TimedSortPane* pane : sorted) {
        pane->OnColumnClick(1);
        pane->OnColumnClick(1); // ascending by name
        EXPECT_EQ(pane->RowRecord(0), a);
    }
    // Renamed, "a" now sorts last, but the rows stay until a re-sort.
    ServerUserFields fields = GetUserFields(*a);
    fields.serverName = "z";
    SetUserFields(*a, fields);
    Frame().OnServerState(WP_CA_STATUS, a);
    // Puts the Servers page in front, which hides all three panes under test.
    Frame().TabView()->setCurrentWidget(panes.servers);
    for (TimedSortPane* pane : sorted) {
        // Calling the handler directly with the pane's own timer id shows that the hidden page
        // holds the sort back, not a timer that has yet to fire.
        pane->OnTimer(TimedSortPane::kResortTimerId);
        EXPECT_EQ(pane->RowRecord(0), a) << "re-sorted while its page was hidden";
    }
    EXPECT_EQ(panes.channels->ResortPeriodMs(), 100);
    EXPECT_EQ(panes.peripherals->ResortPeriodMs(), 1000);
    EXPECT_EQ(panes.settings->ResortPeriodMs(), 1000);
    for (TimedSortPane* pane : sorted) {
        Frame().TabView()->setCurrentWidget(pane);
        // The event loop does not run between showing the page and the check below, so the pane's
        // real timer cannot interfere. Neither the page change nor a foreign timer id may re-sort.
        pane->OnTimer(TimedSortPane::kResortTimerId + 1);
        EXPECT_EQ(pane->RowRecord(0), a) << "another timer re-sorted";
        // Here the pane's own timer does the work, so the wait has to outlast the longest period,
        // 1000 ms.
        ASSERT_TRUE(WaitUntil([&] { return pane->RowRecord(0) == b; }));
        ExpectRowsBelongToTheirRecords(pane);
    }
    EXPECT_EQ(a->connectEnabled.load(), 1);
    EXPECT_EQ(b->connectEnabled.load(), 0);
}

int CommandCount(const std::vector<PaneMenuItem>& items) {
    int count = 0;
    for (const PaneMenuItem& item : items) {
        // An id of 0 marks an entry that carries no command.
        count += item.id != 0 ? 1 : 0;
    }
    return count;
}

bool HasCommand(const std::vector<PaneMenuItem>& items, int id, const char* text = nullptr) {
    for (const PaneMenuItem& item : items) {
        // With no text given the id alone decides; otherwise one entry has to match both. The
        // std::string makes this a comparison of characters, not of pointers.
        if (item.id == id && (text == nullptr || std::string(item.text) == text)) {
            return true;
        }
    }
    return false;
}

TEST_F(FilledPanes, ContextMenusByPaneAndState) {
    const ServerRecordPtr online = Add("online", 1, StateConnected);
    const ServerRecordPtr offline = Add("offline", 0);
    for (ServerPane* pane :
         {static_cast<ServerPane*>(panes.channels), static_cast<ServerPane*>(panes.peripherals)}) {
        const std::vector<PaneMenuItem> connected = pane->ContextMenuItems(*online);
        EXPECT_EQ(CommandCount(connected), 12);
        // These panes offer the reboot under ID_REBOOT_SERVER, so ID_REBOOT must be absent even
        // though the menu has a reboot entry.
        EXPECT_TRUE(HasCommand(connected, ID_REBOOT_SERVER, "&Reboot"));
        EXPECT_FALSE(HasCommand(connected, ID_REBOOT));
        EXPECT_FALSE(HasCommand(connected, ID_SAVE_MAC_ADDRESS));
        EXPECT_EQ(CommandCount(pane->ContextMenuItems(*offline)), 7);
    }
    EXPECT_TRUE(HasCommand(panes.channels->ContextMenuItems(*online), ID_WEB_SETUP, "&Web Setup"));
    // Peripherals uses the same ids as Channels with shorter texts, whatever the server's state.
    for (const ServerRecordPtr& record : {online, offline}) {
        const std::vector<PaneMenuItem> items = panes.peripherals->ContextMenuItems(*record);
        EXPECT_TRUE(HasCommand(items, ID_WEB_SETUP, "&Setup"));
        EXPECT_TRUE(HasCommand(items, ID_WEB_VIEWER, "&Viewer"));
    }
}

// The texts of the popup menu a right click at `position` opens, closed again at once; empty
// when none opens.
QStringList MenuAt(ServerPane* pane, const QPoint& position) {
    QStringList texts;
    // Armed before the request, because a menu that runs its own event loop returns only once
    // something closes it. With no popup open the cast gives null and the list stays empty.
    QTimer::singleShot(50, [&texts] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                texts << action->text();
            }
            menu->close();
        }
    });
    emit pane->List()->customContextMenuRequested(position);
    // The condition is never true, so this processes events for the full 200 ms. That outlasts the
    // 50 ms timer, which writes to a local of this function and must fire before it returns.
    WaitUntil([] { return false; }, 200);
    return texts;
}

// Whether each entry of the popup menu a right click at `position` opens is enabled.
std::map<QString, bool> MenuStatesAt(ServerPane* pane, const QPoint& position) {
    std::map<QString, bool> states;
    QTimer::singleShot(50, [&states] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                // Separators have no text of their own and would share one empty key.
                if (!action->isSeparator()) {
                    states[action->text()] = action->isEnabled();
                }
            }
            menu->close();
        }
    });
    emit pane->List()->customContextMenuRequested(position);
    WaitUntil([] { return false; }, 200);
    return states;
}

TEST_F(FilledPanes, PaneMenusGreyTheCommandsOfDialogsStillToCome) {
    const ServerRecordPtr online = Add("online", 1, StateConnected);
    // The row's rectangle is needed as a place to click, so the list has to be shown and laid out.
    Frame().show();
    for (ServerPane* pane :
         {static_cast<ServerPane*>(panes.servers), static_cast<ServerPane*>(panes.channels),
          static_cast<ServerPane*>(panes.peripherals)}) {
        Frame().TabView()->setCurrentWidget(pane);
        QTreeWidget* list = pane->List();
        const QPoint row = list->visualItemRect(list->topLevelItem(RowOf(pane, online))).center();
        const std::map<QString, bool> states = MenuStatesAt(pane, row);
        // Fatal, because at() throws for a missing key; a menu that did not open is reported here
        // instead.
        ASSERT_EQ(states.count("&Upgrade"), 1u);
        // The expected value is looked up, not fixed, so the test still holds when the command
        // gets a handler.
        EXPECT_EQ(states.at("&Upgrade"), CMainFrame::HasCommandHandler(ID_TOOLS_UPGRADE));
        EXPECT_EQ(states.at("&Add Server"), CMainFrame::HasCommandHandler(ID_SERVER_ADD));
        EXPECT_EQ(states.at("&Ping Test"), CMainFrame::HasCommandHandler(ID_PING_TEST));
        EXPECT_TRUE(states.at("&Dos Ping"));
        EXPECT_TRUE(states.at("&Reboot"));
    }
}

TEST_F(FilledPanes, SettingsMenuOpensAnywhereInTheList) {
    Frame().show();
    Frame().TabView()->setCurrentWidget(panes.settings);
    // No server was added, so the point lies over empty space: Settings opens its menu there and
    // Channels does not.
    EXPECT_EQ(MenuAt(panes.settings, QPoint(5, 5)), QStringList{"&Refresh Server Information"});
    Frame().TabView()->setCurrentWidget(panes.channels);
    EXPECT_TRUE(MenuAt(panes.channels, QPoint(5, 5)).isEmpty());
}

TEST_F(FilledPanes, PaneCommandsReachTheMainWindow) {
    const ServerRecordPtr online = Add("online", 1, StateConnected);
    Frame().TabView()->setCurrentWidget(panes.channels);
    MessageBoxLog boxes(QMessageBox::Yes);
    // Adding the server selected its row, so the selection is cleared to show that the command
    // asks nothing without a server.
    panes.channels->List()->clearSelection();
    panes.channels->OnCommand(ID_REBOOT_SERVER);
    EXPECT_TRUE(boxes.requests.empty());
    panes.channels->SelectRow(RowOf(panes.channels, online));
    panes.channels->OnCommand(ID_REBOOT_SERVER);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Do you want to reboot?\n");
    EXPECT_EQ(online->rebootRequest.load(), 1);

    online->state = StateDisconnected;
    Frame().TabView()->setCurrentWidget(panes.peripherals);
    panes.peripherals->SelectRow(RowOf(panes.peripherals, online));
    panes.peripherals->OnCommand(ID_SERVER_REMOVE);
    // RowOf gives -1 for a record without a row. Removal through one pane has to reach all four
    // and the window's own list.
    for (ServerPane* pane : panes.All()) {
        EXPECT_EQ(RowOf(pane, online), -1);
    }
    EXPECT_EQ(Frame().Servers().Size(), 0u);
}

} // namespace
