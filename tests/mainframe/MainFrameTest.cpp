#include "mainframe/MainFrame.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "FrameTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "mainframe/PaneContainer.h"
#include "mainframe/ServerListDlg.h"

using namespace frametest;

namespace {

TEST(MainFrame, FirstStartWithoutConfiguration) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.show();
    Settle();
    // With no groups configured the tree has just its root item, which is labelled with the name
    // of the configuration file.
    ASSERT_EQ(frame.GroupTree()->topLevelItemCount(), 1);
    EXPECT_EQ(frame.GroupTree()->topLevelItem(0)->text(0), "Velmoor.kdx");
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 0);
    EXPECT_TRUE(frame.LogsPane()->isHidden());
    EXPECT_FALSE(frame.Action(ID_VIEW_LOGPANE)->isChecked());
    EXPECT_TRUE(frame.Action(ID_VIEW_TREEPANE)->isChecked());
    EXPECT_TRUE(frame.Action(ID_VIEW_STATUS_BAR)->isChecked());
    EXPECT_EQ(frame.pos(), QPoint(0, 0));
    // Without stored edges the window takes its default size, 720 by 480, in the screen's corner.
    EXPECT_EQ(frame.size(), QSize(720, 480));
    EXPECT_EQ(frame.VerticalSplitter()->sizes().value(0), 150);
    EXPECT_EQ(frame.TabView()->count(), static_cast<int>(frame.Panes().size()));
    EXPECT_EQ(frame.TabView()->tabText(0), "Servers");
    EXPECT_EQ(frame.windowTitle(), "Velmoor");
    // The manager is started by a posted step and not within Create, so its running state has to
    // be waited for.
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    frame.UpdateCommandUI();
    // "&Upgrade" follows the running manager once its dialog is there.
    EXPECT_EQ(frame.Action(ID_TOOLS_UPGRADE)->isEnabled(),
              CMainFrame::HasCommandHandler(ID_TOOLS_UPGRADE));
    // The text names what the command would do next: "Disconnect" while the manager runs,
    // "Connect" once it is stopped.
    EXPECT_EQ(frame.Action(ID_CONNECT_TOGGLE)->text(), "Disconnect");
}

// The four integers are stored edges, while expected is a position and a size, so 10, 20, 310, 220
// describes a window of 300 by 200.
struct RectCase {
    const char* name;
    int left, top, right, bottom;
    QRect expected; // screen width/height substituted for -1
};

class WindowRect : public testing::TestWithParam<RectCase> {};

TEST_P(WindowRect, StoredRectangleIsCorrected) {
    FrameFixture fixture;
    const RectCase& c = GetParam();
    WriteFile(fixture.DefaultFile(), "[MONITOR]\nleft=" + std::to_string(c.left) +
                                         "\ntop=" + std::to_string(c.top) +
                                         "\nright=" + std::to_string(c.right) +
                                         "\nbottom=" + std::to_string(c.bottom) + "\n");
    CMainFrame& frame = fixture.Create();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect expected = c.expected;
    // The screen's width is known only at run time, so the table marks it with a negative width.
    // With left at 40 on a screen 1024 wide, the expected width becomes 984.
    if (expected.width() < 0) {
        expected.setWidth(screen.width() - expected.left());
    }
    EXPECT_EQ(QRect(frame.pos(), frame.size()), expected);
}

// A window of 300 by 200 is too small and gets the default size. Negative left and top become 0
// while right and bottom stay, so the width is 500 and not 550. A right edge past the screen is
// cut without touching the height, 400 - 10 = 390. The first and third cases need a screen of at
// least 730 by 500, or the default size would itself be clipped.
INSTANTIATE_TEST_SUITE_P(
    MainFrame, WindowRect,
    testing::Values(RectCase{"SmallWindowGetsDefaultSize", 10, 20, 310, 220, {10, 20, 720, 480}},
                    RectCase{"NegativeEdgesMoveToZero", -50, -20, 500, 400, {0, 0, 500, 400}},
                    RectCase{
                        "NegativeRightAndBottomGiveDefaultSize", 5, 6, -1, -1, {5, 6, 720, 480}},
                    RectCase{"RightBeyondScreenIsClipped", 40, 10, 100000, 400, {40, 10, -1, 390}}),
    [](const testing::TestParamInfo<RectCase>& info) { return info.param.name; });

// The default size of a missing right and bottom edge is clipped to the screen too.
TEST(MainFrame, ADefaultSizeBeyondTheScreenIsClipped) {
    FrameFixture fixture;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The corner lies 400 from the right edge and 300 from the bottom, so the default 720 by 480
    // runs over both and must shrink to 400 by 300.
    const int left = screen.width() - 400;
    const int top = screen.height() - 300;
    WriteFile(fixture.DefaultFile(), "[MONITOR]\nleft=" + std::to_string(left) + "\ntop=" +
                                         std::to_string(top) + "\nright=-1\nbottom=-1\n");
    CMainFrame& frame = fixture.Create();
    EXPECT_EQ(QRect(frame.pos(), frame.size()), QRect(left, top, 400, 300));
}

TEST(MainFrame, LayoutKeysAreAppliedAndSavedBack) {
    FrameFixture fixture;
    // Here hz_mode=-1 makes the log pane visible and vt_mode=1 hides the tree pane. The zeros in
    // vt_pos and in the search option are there to be replaced.
    WriteFile(fixture.DefaultFile(),
              "[MONITOR]\nleft=0\ntop=0\nright=700\nbottom=500\nhz_mode=-1\nhz_pos=200\n"
              "vt_mode=1\nvt_pos=0\n[OPTIONS]\nIP Search Option2=0\n");
    CMainFrame& frame = fixture.Create();
    frame.show();
    Settle();
    EXPECT_FALSE(frame.LogsPane()->isHidden());
    EXPECT_TRUE(frame.Action(ID_VIEW_LOGPANE)->isChecked());
    EXPECT_TRUE(frame.GroupsPane()->isHidden());
    EXPECT_FALSE(frame.Action(ID_VIEW_TREEPANE)->isChecked());
    EXPECT_EQ(frame.HorizontalSplitter()->sizes().value(0), 200);
    // A stored 0 is taken as 1, and 1 is also what the file holds after closing.
    EXPECT_EQ(frame.IpSearchOption2(), 1);
    frame.close();
    const std::string saved = ReadFile(fixture.DefaultFile());
    // The window comes back where and as large as it was.
    auto value = [&saved](const std::string& key) {
        // The newline in the search keeps a key from matching inside a longer one, and the offset
        // of 2 covers that newline and the equals sign. A missing key gives -99999, because -1 can
        // be a stored value.
        const size_t at = saved.find("\n" + key + "=");
        return at == std::string::npos ? -99999 : std::atoi(saved.c_str() + at + key.size() + 2);
    };
    EXPECT_EQ(value("left"), 0);
    EXPECT_EQ(value("top"), 0);
    EXPECT_EQ(value("right"), 700);
    EXPECT_EQ(value("bottom"), 500);
    EXPECT_NE(saved.find("hz_mode=-1"), std::string::npos);
    EXPECT_NE(saved.find("hz_pos=200"), std::string::npos);
    EXPECT_NE(saved.find("vt_mode=1"), std::string::npos);
    // The file held 0 for this position; what is saved is 150, the same width the tree pane has on
    // a first start.
    EXPECT_NE(saved.find("vt_pos=150"), std::string::npos);
    EXPECT_NE(saved.find("IP Search Option2=1"), std::string::npos);
}

TEST(MainFrame, AHiddenLogPaneShownAgainOpensAtTheStoredBar) {
    FrameFixture fixture;
    // A pane that starts hidden still has its bar position in the file, and that position must
    // survive until the pane is opened.
    WriteFile(fixture.DefaultFile(), "[MONITOR]\nleft=0\ntop=0\nright=700\nbottom=500\n"
                                     "hz_mode=0\nhz_pos=200\n");
    CMainFrame& frame = fixture.Create();
    frame.show();
    Settle();
    ASSERT_TRUE(frame.LogsPane()->isHidden());
    frame.OnCommand(ID_VIEW_LOGPANE);
    Settle();
    EXPECT_FALSE(frame.LogsPane()->isHidden());
    // The log pane was hidden when the position was loaded, so 200 can only be right here if it
    // was kept and applied on showing.
    EXPECT_EQ(frame.HorizontalSplitter()->sizes().value(0), 200);
}

// The step taken between start and close, which decides the file that the close writes to.
enum class CloseAfter { Nothing, New, Open };
struct SaveCase {
    const char* name;
    CloseAfter step;
    const char* savedFile; // relative to the program folder
};

class SaveOnClose : public testing::TestWithParam<SaveCase> {};

// Each case changes, or leaves alone, the configuration the window works on, adds a server and
// closes. The server must then be found in the file belonging to that configuration, together with
// the window layout.
TEST_P(SaveOnClose, ConfigurationGoesToTheFileOfTheMode) {
    FrameFixture fixture;
    const QString opened = fixture.Folder() + "/opened.kdx";
    CMainFrame& frame = fixture.Create();
    Settle();
    if (GetParam().step == CloseAfter::New) {
        frame.OnFileNew();
        // The root's label has a small f in "file" while the saved file's name has a capital one;
        // both are compared exactly.
        EXPECT_EQ(frame.GroupTree()->topLevelItem(0)->text(0), "Untitled Config file.kdx");
    } else if (GetParam().step == CloseAfter::Open) {
        // The test writes no file at this path beforehand, and opening it must still succeed.
        seams::SetFileDialogHandler([&](const seams::FileDialogRequest&) { return opened; });
        EXPECT_TRUE(frame.OnFileOpen());
        seams::SetFileDialogHandler({});
        EXPECT_EQ(frame.GroupTree()->topLevelItem(0)->text(0), "opened.kdx");
    }
    // Added after the step, so that the server belongs to whichever configuration is current at
    // the close.
    frame.AddServer(MakeServer("cam-1", "127.0.0.1"));
    frame.close();
    const std::string saved = ReadFile(fixture.Folder() + "/" + GetParam().savedFile);
    EXPECT_NE(saved.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(saved.find("Server Name=cam-1"), std::string::npos);
    // Closing the window must also have stopped the connection manager.
    EXPECT_EQ(frame.ConnectionManager().IsRunning(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    MainFrame, SaveOnClose,
    testing::Values(SaveCase{"DefaultFile", CloseAfter::Nothing, "Velmoor.kdx"},
                    SaveCase{"UntitledAfterNew", CloseAfter::New, "Untitled Config File.kdx"},
                    SaveCase{"OpenedFile", CloseAfter::Open, "opened.kdx"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

TEST(MainFrame, SaveAsWritesServersWithoutLayoutAndRelabelsTheRoot) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.AddServer(MakeServer("cam-1", "127.0.0.1"));
    frame.RefreshPanes();
    const QString chosen = fixture.Folder() + "/saved.kdx";
    seams::SetFileDialogHandler([&](const seams::FileDialogRequest& request) {
        // Tells a request for a save dialog from one for an open dialog, as both arrive at the
        // same handler.
        EXPECT_TRUE(request.save);
        return chosen;
    });
    MessageBoxLog boxes(QMessageBox::Ok);
    EXPECT_TRUE(frame.SaveConfigAs());
    seams::SetFileDialogHandler({});
    const std::string saved = ReadFile(chosen);
    // Saving under a chosen name leaves the window layout out, whereas the file written at close
    // contains it.
    EXPECT_EQ(saved.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(saved.find("Server Name=cam-1"), std::string::npos);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.endsWith("Saving Complete!!"));
    EXPECT_EQ(frame.GroupTree()->topLevelItem(0)->text(0), "saved.kdx");
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 1);
    // After the save the window goes on working with the chosen file, which the root's new label
    // shows as well.
    EXPECT_EQ(frame.ConfigModeValue(), ConfigChosen);
}

// Takes one server through disconnected, connected and unselected, then stops the manager.
// UpdateCommandUI is called after each change, since the actions are read only after their rules
// have been applied again.
TEST(MainFrame, CommandEnablingFollowsSelectionStateAndManager) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    const ServerRecordPtr server = MakeServer("cam-1", "127.0.0.1");
    frame.AddServer(server);
    frame.RefreshPanes();
    auto enabled = [&](int id) { return frame.Action(id)->isEnabled(); };

    // The dialog commands among them follow the rule once their handlers exist.
    auto enabledWhenHandled = [&](int id) {
        // A command without a handler stays greyed even where its rule would allow it, so the
        // expected value is whether a handler exists.
        return enabled(id) == CMainFrame::HasCommandHandler(id);
    };

    frame.UpdateCommandUI();
    // The refresh must have selected the only row, which the checks below depend on.
    ASSERT_EQ(frame.GetSelectedServer(), server);
    EXPECT_TRUE(enabled(ID_SERVER_REMOVE));
    EXPECT_TRUE(enabled(ID_WEB_SETUP));
    EXPECT_TRUE(enabledWhenHandled(ID_SERVER_MODIFY));
    // Rebooting, pinging and disk management need a connected server, and this one is still
    // disconnected.
    EXPECT_FALSE(enabled(ID_REBOOT_SERVER));
    EXPECT_FALSE(enabled(ID_PING_TEST));
    EXPECT_FALSE(enabled(ID_DISK_MANAGE));

    frame.OnSortBusy(1); // a worker would disconnect the unchecked server
    server->state = StateConnected;
    frame.UpdateCommandUI();
    // Being connected reverses the picture: the server can no longer be removed or modified, while
    // the commands that talk to it become available.
    EXPECT_FALSE(enabled(ID_SERVER_REMOVE));
    EXPECT_FALSE(enabled(ID_SERVER_MODIFY));
    EXPECT_TRUE(enabled(ID_WEB_VIEWER));
    EXPECT_TRUE(enabled(ID_REBOOT_SERVER));
    EXPECT_TRUE(enabledWhenHandled(ID_PING_TEST));
    EXPECT_TRUE(enabledWhenHandled(ID_SERVER_LOG));
    // The state is put back before the workers are released, so they do not find a server marked
    // connected that has no session.
    server->state = StateDisconnected;
    frame.OnSortBusy(0);

    frame.ServerPaneDlg()->List()->clearSelection();
    frame.UpdateCommandUI();
    for (int id :
         {ID_SERVER_REMOVE, ID_SERVER_MODIFY, ID_WEB_SETUP, ID_WEB_VIEWER, ID_PING_TEST,
          ID_NETWORK_TEST, ID_SYSTEM_TEST, ID_SERVER_LOG, ID_REBOOT_SERVER, ID_DISK_MANAGE}) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    // This command acts on the current group as a whole and so needs no selected row.
    EXPECT_TRUE(enabled(ID_SERVER_REMOVE_ALL));

    frame.OnConnectToggle();
    frame.UpdateCommandUI();
    EXPECT_EQ(frame.ConnectionManager().IsRunning(), 0);
    // Upgrading depends on the running manager and not on the selection, so stopping it greys the
    // command.
    EXPECT_FALSE(enabled(ID_TOOLS_UPGRADE));
    EXPECT_EQ(frame.Action(ID_CONNECT_TOGGLE)->text(), "Connect");
    frame.OnConnectToggle();
    EXPECT_NE(frame.ConnectionManager().IsRunning(), 0);
}

// Every entry of the menu bar, submenus included, by command id.
std::map<int, QAction*> MenuBarEntries(CMainFrame& frame, QStringList* submenuTitles = nullptr) {
    std::map<int, QAction*> entries;
    // The lambda calls itself for submenus, which needs a named std::function; a lambda held by
    // auto could not refer to itself in its own initializer.
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu() != nullptr) {
                if (submenuTitles != nullptr) {
                    *submenuTitles << action->text();
                }
                collect(action->menu());
            } else if (!action->isSeparator()) {
                // The command id travels in the action's data. Two entries with the same id would
                // leave one entry in the map.
                entries[action->data().toInt()] = action;
            }
        }
    };
    for (QAction* top : frame.menuBar()->actions()) {
        collect(top->menu());
    }
    return entries;
}

TEST(MainFrame, MenuBarCarriesTheCommandsWithTheirTextsAndPrompts) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    QStringList submenus;
    const std::map<int, QAction*> entries = MenuBarEntries(frame, &submenus);
    // Texts are compared with their ampersands, which mark the access keys, so moving an access
    // key fails the test too.
    const std::map<int, QString> texts = {
        {ID_FILE_NEW, "New"},
        {ID_APP_EXIT, "E&xit"},
        {ID_VIEW_STATUS_BAR, "&Status Bar"},
        {ID_APP_ABOUT, "&About..."},
        {ID_VIEW_TREEPANE, "Tree &Pane"},
        {ID_VIEW_LOGPANE, "&Log Pane"},
        {ID_VIEW_REFRESH, "Refresh Settings"},
        {ID_FILE_SAVE_AS, "&Save as"},
        {ID_FILE_OPEN, "&Open"},
        {ID_FILE_IMPORT_SERVERS, "Import camera list"},
        {ID_FILE_EXPORT_SERVERS, "Export camera list"},
        {ID_FILE_EXPORT_NVR, "Export NVR server list"},
        {ID_SAVE_MAC_ADDRESS, "Save MAC address"},
        {ID_SAVE_BASIC_REPORT, "Save basic report"},
        {ID_SAVE_LOG_ALL, "Save log all"},
        {ID_GROUP_ADD, "&Add Group"},
        {ID_GROUP_REMOVE, "&Remove Group"},
        {ID_GROUP_MODIFY, "&Modify Group"},
        {ID_GROUP_CONNECT_ALL, "Connect All in Group"},
        {ID_GROUP_DISCONNECT_ALL, "Disconnect All in Group"},
        {ID_IP_DISCOVERY, "&IP Discovery"},
        {ID_SERVER_ADD, "&Add Server"},
        {ID_SERVER_ADD_MULTIPLE, "&Add Multiple Servers"},
        {ID_SERVER_REMOVE, "&Remove Server"},
        {ID_SERVER_REMOVE_ALL, "Remove All Servers"},
        {ID_SERVER_MODIFY, "&Modify Server Information"},
        {ID_WEB_SETUP, "&Web Server Setup Page"},
        {ID_WEB_VIEWER, "Web &Viewer"},
        {ID_POPUP_VIEWER, "&Popup Viewer"},
        {ID_SERVER_SETUP, "&Server Setup"},
        {ID_CHANGE_MAC_ADDRESS, "Change Mac Address"},
        {ID_SHOW_PTZ_FIRMWARE, "Show PTZ Firmware"},
        {ID_TOOLS_UPGRADE, "&Upgrade"},
        {ID_DISK_MANAGE, "&Disk Manage"},
        {ID_PING_TEST, "&Ping Test"},
        {ID_NETWORK_TEST, "&Network Test"},
        {ID_SYSTEM_TEST, "&System Test"},
        {ID_DOS_PING, "&Dos Ping"},
        {ID_ARP_DELETE, "&Execute \u201carp -d\u201d"},
        {ID_SERVER_LOG, "&Log"},
        {ID_OPTIONS, "&Options"},
        {ID_REBOOT, "Reboot"},
        {ID_REBOOT_ALL, "Reboot all servers"},
        {ID_FACTORY_RESET, "&Reset"},
        {ID_FACTORY_RESET_ALL, "Reset &all Servers"},
        {ID_SOFT_RESET, "Reset"},
        {ID_SOFT_RESET_ALL, "Reset all Servers"},
    };
    // Equal sizes, together with the loop finding each expected id, mean that the menus hold no
    // command beyond this table.
    EXPECT_EQ(entries.size(), texts.size());
    for (const auto& [id, text] : texts) {
        // Asserted first because at() throws for an id that is not in the map.
        ASSERT_TRUE(entries.count(id)) << id;
        EXPECT_EQ(entries.at(id)->text(), text) << id;
    }
    EXPECT_EQ(submenus, QStringList{"Factory Reset (except Network Setting)"});
    EXPECT_EQ(entries.at(ID_GROUP_ADD)->statusTip(), "Add g group");
    EXPECT_EQ(entries.at(ID_GROUP_ADD)->toolTip(), "New Group");
    EXPECT_EQ(entries.at(ID_SERVER_LOG)->statusTip(), "View log of selected device");
    EXPECT_EQ(entries.at(ID_WEB_VIEWER)->toolTip(), "Setup");
}

TEST(MainFrame, DialogCommandsStayGreyedUntilTheirHandlerExists) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    frame.OnSortBusy(1); // no worker changes the state below
    const ServerRecordPtr server = MakeServer("cam-1", "127.0.0.1");
    // Connected and selected, the server meets the conditions of the device commands, so that a
    // greyed entry points to its absent handler.
    server->state = StateConnected;
    frame.AddServer(server);
    frame.RefreshPanes();
    frame.UpdateCommandUI();

    // The entries that wait for dialogs of their own.
    const std::set<int> waiting = {ID_APP_ABOUT,
                                   ID_GROUP_ADD,
                                   ID_GROUP_MODIFY,
                                   ID_SERVER_ADD,
                                   ID_SERVER_MODIFY,
                                   ID_TOOLS_UPGRADE,
                                   ID_PING_TEST,
                                   ID_NETWORK_TEST,
                                   ID_SYSTEM_TEST,
                                   ID_SERVER_LOG,
                                   ID_OPTIONS,
                                   ID_IP_DISCOVERY,
                                   ID_DISK_MANAGE,
                                   ID_SERVER_SETUP,
                                   ID_POPUP_VIEWER,
                                   ID_SERVER_ADD_MULTIPLE,
                                   ID_SAVE_MAC_ADDRESS,
                                   ID_FILE_IMPORT_SERVERS,
                                   ID_FILE_EXPORT_SERVERS,
                                   ID_CHANGE_MAC_ADDRESS,
                                   ID_SHOW_PTZ_FIRMWARE,
                                   ID_SAVE_BASIC_REPORT,
                                   ID_SAVE_LOG_ALL,
                                   ID_SOFT_RESET,
                                   ID_SOFT_RESET_ALL};
    // An entry with no handler must be on the list above, so a new menu command that nobody
    // handles fails here. The reverse is not required: an id may stay on the list after its
    // handler arrives.
    for (const auto& [id, action] : MenuBarEntries(frame)) {
        if (CMainFrame::HasCommandHandler(id)) {
            continue;
        }
        EXPECT_TRUE(waiting.count(id)) << id << " has neither a handler nor a dialog to wait for";
        EXPECT_FALSE(action->isEnabled()) << id;
        frame.OnCommand(id); // does nothing, and nothing breaks
    }
    // Commands the window carries out stay available by the rules.
    EXPECT_TRUE(frame.Action(ID_WEB_SETUP)->isEnabled());
    EXPECT_TRUE(frame.Action(ID_SERVER_REMOVE_ALL)->isEnabled());
    EXPECT_TRUE(frame.Action(ID_REBOOT_SERVER)->isEnabled());
    frame.OnSortBusy(0);
}

TEST(MainFrame, TreeMenuDependsOnTheItemUnderTheCursor) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(),
              "[GENERAL]\nGroup Count=1\n[GROUP_0000]\nGroup Name=Lobby\nEntry Count=0\n");
    CMainFrame& frame = fixture.Create();
    frame.show();
    // The item rectangles used below are valid only after the tree has been shown and laid out.
    Settle();
    QTreeWidget* tree = frame.GroupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // visualItemRect gives viewport coordinates, which is what TreeMenuItems is passed in place of
    // a cursor position.
    const auto root = frame.TreeMenuItems(tree->visualItemRect(tree->topLevelItem(0)).center());
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].enabled, CMainFrame::HasCommandHandler(ID_GROUP_ADD));
    // The second and third items act on an existing group, which the root is not, so they stay
    // greyed there.
    EXPECT_FALSE(root[1].enabled);
    EXPECT_FALSE(root[2].enabled);
    const auto group = frame.TreeMenuItems(tree->visualItemRect(tree->topLevelItem(1)).center());
    ASSERT_EQ(group.size(), 3u);
    EXPECT_TRUE(group[1].enabled);
    EXPECT_EQ(group[2].enabled, CMainFrame::HasCommandHandler(ID_GROUP_MODIFY));
    // Asking for the menu over a group also makes that group current, so a command chosen from the
    // menu acts on the item under the cursor.
    EXPECT_EQ(frame.CurrentGroup()->name, "Lobby");
    // Two rows do not reach the bottom of the viewport, so this point lies on no item and gets no
    // menu.
    EXPECT_TRUE(frame.TreeMenuItems(QPoint(5, tree->viewport()->height() - 3)).empty());
}

// Servers a, b and c, of which a and c are also entries of group G. Server b stays outside so that
// tests can see a group command leave it alone. The list keeps the file's order, so snapshot
// indices 0, 1 and 2 are a, b and c.
const char* kTwoGroupsConfig = "[GENERAL]\nServer Count=3\nGroup Count=1\n"
                               "[SERVER_0000]\nServer Name=a\nAddress=127.0.0.1\n"
                               "[SERVER_0001]\nServer Name=b\nAddress=127.0.0.1\n"
                               "[SERVER_0002]\nServer Name=c\nAddress=127.0.0.1\n"
                               "[GROUP_0000]\nGroup Name=G\nEntry Count=2\n"
                               "Entry 0000=a\nEntry 0001=c\n";

TEST(MainFrame, RemoveAllInAUserGroupRemovesOnlyItsServersAndRestartsTheManager) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kTwoGroupsConfig);
    CMainFrame& frame = fixture.Create();
    ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
    frame.OnConnectToggle(); // stopped before the command
    // Selecting the group narrows the server pane to its two members, and Remove All follows that
    // group.
    frame.GroupTree()->setCurrentItem(frame.GroupTree()->topLevelItem(1));
    ASSERT_EQ(frame.ServerPaneDlg()->RowCount(), 2);
    MessageBoxLog boxes(QMessageBox::Yes);
    frame.OnCommand(ID_SERVER_REMOVE_ALL);
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 0);
    ASSERT_EQ(frame.Servers().Size(), 1u);
    EXPECT_EQ(GetUserFields(*frame.Servers().Snapshot()[0]).serverName, "b");
    EXPECT_EQ(frame.RootGroup()->ServerNames(), std::vector<std::string>{"b"});
    // The manager was stopped before the command, so it runs now only because the command started
    // it.
    EXPECT_NE(frame.ConnectionManager().IsRunning(), 0);
}

TEST(MainFrame, GroupCommandsOnTheSelectedTreeItem) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kTwoGroupsConfig);
    CMainFrame& frame = fixture.Create();
    Settle();
    frame.OnConnectToggle();
    QTreeWidget* tree = frame.GroupTree();
    tree->setCurrentItem(tree->topLevelItem(1));
    {
        // Cancel changes no record but still refreshes the panes.
        MessageBoxLog boxes(QMessageBox::Cancel);
        // Emptied by hand, so the two rows found after Cancel can only come from a refresh.
        frame.ServerPaneDlg()->DeleteAllRows();
        frame.OnCommand(ID_GROUP_CONNECT_ALL);
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, "All Servers will be Connected");
        EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 2);
    }
    MessageBoxLog boxes(QMessageBox::Ok);
    frame.OnCommand(ID_GROUP_CONNECT_ALL);
    const std::vector<ServerRecordPtr> servers = frame.Servers().Snapshot();
    EXPECT_EQ(servers[0]->connectEnabled.load(), 1);
    // Server b is not in the group and must not be switched on with the others.
    EXPECT_EQ(servers[1]->connectEnabled.load(), 0);
    EXPECT_EQ(servers[2]->connectEnabled.load(), 1);
    EXPECT_TRUE(frame.ServerPaneDlg()->IsRowChecked(0));

    // Removing a group goes ahead on Yes, while connecting the group was confirmed with Ok.
    boxes.answer = QMessageBox::Yes;
    frame.OnCommand(ID_GROUP_REMOVE);
    EXPECT_EQ(frame.Groups().Size(), 0u);
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    // The removed group was the current one, so the window falls back to the root and its pane
    // lists all three servers again.
    EXPECT_EQ(frame.CurrentGroup(), frame.RootGroup());
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 3);
    // The root item is never removed.
    const size_t asked = boxes.requests.size();
    // With the root current the command does not even ask, so the number of recorded boxes stays
    // the same.
    frame.OnCommand(ID_GROUP_REMOVE);
    EXPECT_EQ(boxes.requests.size(), asked);
}

// Every checked row is counted and reset and every server of the group gets its reboot,
// whatever its state; a disconnect keeps both requests for the next session.
TEST(MainFrame, ResetAllAndRebootAllReachEveryServerAndOutlastADisconnect) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kTwoGroupsConfig);
    CMainFrame& frame = fixture.Create();
    Settle();
    frame.OnConnectToggle(); // keep the workers from changing states under the test
    std::vector<ServerRecordPtr> servers = frame.Servers().Snapshot();
    servers[0]->state = StateConnected;
    servers[2]->state = StateConnected;
    servers[0]->connectEnabled = 1;
    servers[1]->connectEnabled = 1;
    servers[2]->connectEnabled = 0;
    frame.RefreshPanes();
    frame.ServerPaneDlg()->SelectRow(0);
    MessageBoxLog boxes(QMessageBox::Yes);
    frame.OnCommand(ID_FACTORY_RESET_ALL);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Do you want to Factory reset 2 Cameras(Video Servers)?");
    EXPECT_EQ(servers[0]->factoryResetRequest.load(), 1);
    EXPECT_EQ(servers[1]->factoryResetRequest.load(), 1); // not connected: waits until it is
    EXPECT_EQ(servers[2]->factoryResetRequest.load(), 0); // not checked
    EXPECT_EQ(frame.GetSelectedServer(), servers[1]);

    frame.OnCommand(ID_REBOOT_ALL);
    for (const ServerRecordPtr& record : servers) {
        EXPECT_EQ(record->rebootRequest.load(), 1) << GetUserFields(*record).serverName;
    }

    servers[0]->state = StateDisconnected;
    frame.OnServerState(WP_CA_DISCONNECTED, servers[0]);
    EXPECT_EQ(servers[0]->rebootRequest.load(), 1);
    EXPECT_EQ(servers[0]->factoryResetRequest.load(), 1);
}

// The question's box turns the event loop: a server that drops meanwhile still gets the
// request, which waits for its next session.
TEST(MainFrame, ARequestOnAServerThatDroppedDuringTheQuestionWaitsForItsNextSession) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    Settle();
    frame.OnConnectToggle(); // only the test changes the state
    const ServerRecordPtr server = MakeServer("cam", "127.0.0.1", 1);
    frame.AddServer(server);
    frame.RefreshPanes();
    for (int id : {ID_REBOOT, ID_FACTORY_RESET}) {
        server->state = StateConnected;
        seams::SetMessageBoxHandler([&](const seams::MessageBoxRequest&) {
            server->state = StateDisconnected;
            frame.OnServerState(WP_CA_DISCONNECTED, server);
            return QMessageBox::Yes;
        });
        frame.OnCommand(id);
        seams::SetMessageBoxHandler({});
    }
    EXPECT_EQ(server->rebootRequest.load(), 1);
    EXPECT_EQ(server->factoryResetRequest.load(), 1);
}

// A signal's close that arrives while a command asks its question waits for the command.
TEST(MainFrame, CloseDuringAQuestionWaitsForTheCommand) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kTwoGroupsConfig);
    CMainFrame& frame = fixture.Create();
    frame.show();
    Settle();
    frame.GroupTree()->setCurrentItem(frame.GroupTree()->topLevelItem(1));
    seams::SetMessageBoxHandler([&](const seams::MessageBoxRequest&) {
        frame.CloseFromMainLoop();
        // Lets pending events run while the question is still open. The close request is among
        // them, and the window must stay visible all the same.
        Settle();
        EXPECT_TRUE(frame.isVisible());
        return QMessageBox::Yes;
    });
    frame.OnCommand(ID_GROUP_REMOVE);
    seams::SetMessageBoxHandler({});
    // The command finished its work although a close had been requested in the middle of it.
    EXPECT_EQ(frame.Groups().Size(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !frame.isVisible(); }));
    const std::string saved = ReadFile(fixture.DefaultFile());
    // A count of 0 shows that the file was written after the group was removed, and so after the
    // command had ended.
    EXPECT_NE(saved.find("Group Count=0"), std::string::npos);
}

TEST(MainFrame, FactoryResetWithoutAConnectedServerSaysNoCameraIsSelected) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    MessageBoxLog boxes(QMessageBox::Ok);
    // There are no servers at all, so the single box is an error message and not the question that
    // normally comes before a reset.
    frame.OnCommand(ID_FACTORY_RESET);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Camera is not selected!");
    EXPECT_EQ(boxes.requests[0].caption, "Velmoor");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
}

TEST(MainFrame, EventsForRemovedRecordsAreDropped) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    const ServerRecordPtr kept = MakeServer("kept", "127.0.0.1");
    const ServerRecordPtr gone = MakeServer("gone", "127.0.0.2");
    frame.AddServer(kept);
    frame.AddServer(gone);
    frame.RefreshPanes();
    // Post only queues the events; they are handled in Settle below, after the record has been
    // removed. The event of the removed server goes first, so it would take row number 1 if it
    // were logged.
    frame.Post(WP_CA_CONNECTED, gone);
    frame.Post(WP_CA_CONNECTED, kept);
    for (ServerPane* pane : frame.Panes()) {
        pane->RemoveServerRow(gone);
    }
    frame.RemoveServer(gone);
    Settle();
    ASSERT_EQ(frame.LogPane()->RowCount(), 1);
    EXPECT_EQ(frame.LogPane()->Text(0, 2), "kept");
    // Number 1 shows that the dropped event used up no row number.
    EXPECT_EQ(frame.LogPane()->Text(0, 0), "1");
}

TEST(MainFrame, ProgramsStartWithArgumentVectors) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    const ServerRecordPtr server = MakeServer("cam", "127.0.0.1");
    frame.AddServer(server);
    frame.RefreshPanes();
    std::vector<QStringList> started;
    std::vector<QString> urls;
    seams::SetProgramStarter([&](const QString& program, const QStringList& arguments) {
        // Program and arguments are stored as one list, so that the comparison below covers how
        // the command line is split as well.
        started.push_back(QStringList{program} + arguments);
        return true;
    });
    seams::SetUrlOpener([&](const QString& url) {
        urls.push_back(url);
        return true;
    });
    frame.OnCommand(ID_DOS_PING);
    frame.OnCommand(ID_WEB_SETUP);
    frame.OnCommand(ID_WEB_VIEWER);
    frame.OnCommand(ID_ARP_DELETE);
    // An address that would read as an option starts nothing.
    ServerUserFields fields = GetUserFields(*server);
    fields.address = "-f";
    SetUserFields(*server, fields);
    frame.OnCommand(ID_DOS_PING);
    seams::SetProgramStarter({});
    seams::SetUrlOpener({});
    // Of the two ping commands just the first started a program; the address "-f" was turned away.
    ASSERT_EQ(started.size(), 1u);
    // The address is an argument of its own, and the same text also appears in the terminal's
    // title.
    EXPECT_EQ(started[0],
              (QStringList{"xterm", "-T", "ping 127.0.0.1", "-e", "ping", "127.0.0.1"}));
    EXPECT_EQ(urls, (std::vector<QString>{"http://127.0.0.1:80/setup_index.html",
                                          "http://127.0.0.1:80/index.html"}));
    // Deleting the ARP entries does not go through the program starter; it shows up as one flush
    // counted by the fixture.
    EXPECT_EQ(fixture.flushes, 1);
}

// Each pane can be hidden from the menu or by its own close button, and the menu's check mark has
// to agree either way. The window is never shown here, so the test asks isHidden, the widget's own
// flag; isVisible would be false throughout.
TEST(MainFrame, ViewTogglesAndPaneCloseButtons) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.OnCommand(ID_VIEW_LOGPANE);
    EXPECT_FALSE(frame.LogsPane()->isHidden());
    EXPECT_TRUE(frame.Action(ID_VIEW_LOGPANE)->isChecked());
    frame.LogsPane()->CloseButton()->click();
    EXPECT_TRUE(frame.LogsPane()->isHidden());
    // The button must clear the menu's check mark too, or the next menu click would start from the
    // wrong state.
    EXPECT_FALSE(frame.Action(ID_VIEW_LOGPANE)->isChecked());
    frame.GroupsPane()->CloseButton()->click();
    EXPECT_TRUE(frame.GroupsPane()->isHidden());
    frame.OnCommand(ID_VIEW_TREEPANE);
    EXPECT_FALSE(frame.GroupsPane()->isHidden());
    frame.OnCommand(ID_VIEW_STATUS_BAR);
    EXPECT_TRUE(frame.statusBar()->isHidden());
    EXPECT_FALSE(frame.Action(ID_VIEW_STATUS_BAR)->isChecked());
}

} // namespace
