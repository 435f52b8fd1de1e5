// CMainFrame: the menu bar, the command handlers and the idle-time enabling of commands.
#include "mainframe/MainFrame.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QUrl>

#include "mainframe/CommandIds.h"
#include "mainframe/PaneContainer.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/SettingListDlg.h"
#include "uikit/DialogSeams.h"

namespace {

// One item of menu 128: a command id and its text; id 0 is a separator. Prompts show in the status
// bar while the item is highlighted; tips after "\n".
struct MenuEntry {
    int id;
    // Null for separators; BuildMenus tests the id first, so the null text is not read. Elsewhere
    // it is UTF-8 with "&" marking the mnemonic letter.
    const char* text;
};

// One menu of the bar. The submenu, when not empty, goes below the last entry; an empty vector
// means the menu has none.
struct MenuDefinition {
    const char* title;
    std::vector<MenuEntry> entries;
    std::vector<MenuEntry> submenu; // the "Factory Reset (except Network Setting)" entries
};

// Menus and entries appear in this order. An id may stand here once at most: actions_ holds one
// action per id, so a second entry would replace the first in the map and leave the first out of
// later state updates.
const std::vector<MenuDefinition> kMenu128 = {
    {"&File",
     {{ID_FILE_NEW, "New"},
      {ID_FILE_OPEN, "&Open"},
      {ID_FILE_SAVE_AS, "&Save as"},
      {0, nullptr},
      {ID_FILE_IMPORT_SERVERS, "Import camera list"},
      {ID_FILE_EXPORT_SERVERS, "Export camera list"},
      {ID_FILE_EXPORT_NVR, "Export NVR server list"},
      {0, nullptr},
      {ID_SAVE_MAC_ADDRESS, "Save MAC address"},
      {ID_SAVE_BASIC_REPORT, "Save basic report"},
      {ID_SAVE_LOG_ALL, "Save log all"},
      {0, nullptr},
      {ID_APP_EXIT, "E&xit"}},
     {}},
    {"&View",
     {{ID_VIEW_STATUS_BAR, "&Status Bar"},
      {ID_VIEW_TREEPANE, "Tree &Pane"},
      {ID_VIEW_LOGPANE, "&Log Pane"},
      {0, nullptr},
      {ID_VIEW_REFRESH, "Refresh Settings"}},
     {}},
    {"&Group",
     {{ID_GROUP_ADD, "&Add Group"},
      {ID_GROUP_REMOVE, "&Remove Group"},
      {ID_GROUP_MODIFY, "&Modify Group"},
      {0, nullptr},
      {ID_GROUP_CONNECT_ALL, "Connect All in Group"},
      {ID_GROUP_DISCONNECT_ALL, "Disconnect All in Group"}},
     {}},
    {"&Server",
     {{ID_IP_DISCOVERY, "&IP Discovery"},
      {0, nullptr},
      {ID_SERVER_ADD, "&Add Server"},
      {ID_SERVER_ADD_MULTIPLE, "&Add Multiple Servers"},
      {ID_SERVER_REMOVE, "&Remove Server"},
      {ID_SERVER_REMOVE_ALL, "Remove All Servers"},
      {ID_SERVER_MODIFY, "&Modify Server Information"},
      {0, nullptr},
      {ID_WEB_SETUP, "&Web Server Setup Page"},
      {ID_WEB_VIEWER, "Web &Viewer"},
      {ID_POPUP_VIEWER, "&Popup Viewer"},
      {0, nullptr},
      {ID_SERVER_SETUP, "&Server Setup"},
      {ID_CHANGE_MAC_ADDRESS, "Change Mac Address"},
      {ID_SHOW_PTZ_FIRMWARE, "Show PTZ Firmware"}},
     {}},
    {"&Tools",
     {{ID_TOOLS_UPGRADE, "&Upgrade"},
      {ID_DISK_MANAGE, "&Disk Manage"},
      {0, nullptr},
      {ID_PING_TEST, "&Ping Test"},
      {ID_NETWORK_TEST, "&Network Test"},
      {ID_SYSTEM_TEST, "&System Test"},
      {ID_DOS_PING, "&Dos Ping"},
      {ID_ARP_DELETE, "&Execute \u201carp -d\u201d"},
      {0, nullptr},
      {ID_SERVER_LOG, "&Log"},
      {0, nullptr},
      {ID_OPTIONS, "&Options"}},
     {}},
    {"&Reboot",
     {{ID_REBOOT, "Reboot"},
      {ID_REBOOT_ALL, "Reboot all servers"},
      {0, nullptr},
      {ID_FACTORY_RESET, "&Reset"},
      {ID_FACTORY_RESET_ALL, "Reset &all Servers"}},
     {{ID_SOFT_RESET, "Reset"}, {ID_SOFT_RESET_ALL, "Reset all Servers"}}},
    {"&Help", {{ID_APP_ABOUT, "&About..."}}, {}},
};

// Status-bar prompts, and the tip after the line break.
const std::map<int, const char*> kPrompts = {
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    {ID_GROUP_ADD, "Add g group\nNew Group"},
    {ID_GROUP_REMOVE, "Delete the selected group\nDelete Group"},
    {ID_GROUP_MODIFY, "Modify the selected group\nModify Group"},
    {ID_SERVER_ADD, "Add Server\nAdd Server"},
    {ID_SERVER_REMOVE, "Remove Server\nRemove Server"},
    {ID_WEB_SETUP, "Invoke web setup of selected device\nSetup"},
    {ID_WEB_VIEWER, "Invoke web viewer of selected device\nSetup"},
    {ID_CONNECT_TOGGLE, "Connect to Servers\nConnect"},
    {ID_TOOLS_UPGRADE, "Upgrade firmware of selected device\nUpgrade"},
    {ID_PING_TEST, "Ping Test"},
    {ID_NETWORK_TEST, "Network Test"},
    {ID_SYSTEM_TEST, "System Test"},
    {ID_SERVER_LOG, "View log of selected device\nView Log"},
    {ID_OPTIONS, "Set options"},
    {ID_REBOOT_SERVER, "Reboot server"},
    {ID_DISK_MANAGE, "Disk Manage"},
};

// Commands whose state the frame manages, besides the menu entries: these have none.
constexpr int kStateOnlyCommands[] = {ID_VIEW_TOOLBAR, ID_CONNECT_TOGGLE, ID_REBOOT_SERVER,
                                      ID_UPDATE_UI_32849, ID_UPDATE_UI_32851};

// Server-related commands that need a selected server; the Connected ones need that state.
constexpr int kSelectionCommands[] = {ID_SERVER_REMOVE, ID_SERVER_MODIFY, ID_WEB_SETUP,
                                      ID_WEB_VIEWER};
// ID_REBOOT, the entry in the Reboot menu, is not in this list, so it stays enabled with no server
// connected and OnReboot has to test the state itself.
constexpr int kConnectedCommands[] = {ID_PING_TEST,  ID_NETWORK_TEST,  ID_SYSTEM_TEST,
                                      ID_SERVER_LOG, ID_REBOOT_SERVER, ID_DISK_MANAGE};

// Qt shows the prompt of an enabled entry only; this shows a greyed entry's prompt while the
// mouse is on it, and takes it away when the mouse leaves it or the menu closes.
class DisabledPromptFilter : public QObject {
  public:
    // The frame is both the QObject parent, which deletes the filter, and the window that receives
    // the prompts.
    explicit DisabledPromptFilter(QWidget* frame) : QObject(frame), frame_(frame) {}

    // Returns false on every path, so the menu still handles the event itself; the filter adds
    // prompts and swallows nothing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr) {
            return false;
        }
        if (event->type() == QEvent::MouseMove) {
            // The position is relative to the menu, as actionAt expects. Outside the entries the
            // result is null, which counts below as having no prompt to show.
            const QAction* action =
                menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // A separator or an entry missing from kPrompts has an empty status tip. It must not
            // count as a prompt, or an empty text would be sent and remembered as showing.
            const bool prompt =
                action != nullptr && !action->isEnabled() && !action->statusTip().isEmpty();
            if (prompt) {
                Show(action->statusTip());
            } else if (showing_) {
                // A filter runs before the menu sees the event, so this clearing comes first and
                // cannot wipe the prompt Qt then sets for an enabled entry.
                Show(QString()); // an enabled entry's own prompt follows
            }
            showing_ = prompt;
        } else if (event->type() == QEvent::Hide && showing_) {
            // Closing the menu with the keyboard or a click brings no further mouse move, so the
            // prompt would otherwise stay in the status bar.
            Show(QString());
            showing_ = false;
        }
        return false;
    }

  private:
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    // QMainWindow passes the text to its status bar; an empty text clears it.
    void Show(const QString& text) {
        QStatusTipEvent tip(text);
        QCoreApplication::sendEvent(frame_, &tip);
    }

    QWidget* frame_;
    // True while a greyed entry's prompt is in the status bar. One filter serves all the menus, so
    // the flag is shared by them; it keeps the filter from clearing texts it did not put there.
    bool showing_ = false;
};

} // namespace

// Creates one action per command and fills actions_. It has to run before UpdateCommandUI and the
// View and pane-close handlers, which use the result of Action() without a null test.
void CMainFrame::BuildMenus() {
    auto makeAction = [this](int id, const QString& text) {
        auto* action = new QAction(text, this);
        // The decimal id as object name lets an action be found among the frame's children by its
        // command number.
        action->setObjectName(QString::number(id));
        action->setData(id);
        action->setEnabled(HasCommandHandler(id));
        if (auto prompt = kPrompts.find(id); prompt != kPrompts.end()) {
            // "Create a new document\nNew" gives the status tip "Create a new document" and the
            // tool tip "New". "Ping Test" has no line break, so both tips get the same text.
            const QStringList parts = QString::fromUtf8(prompt->second).split(QLatin1Char('\n'));
            action->setStatusTip(parts.value(0));
            action->setToolTip(parts.size() > 1 ? parts.value(1) : parts.value(0));
        }
        // The id is captured by value because the lambda outlives this call. Going through
        // OnCommand gives menu clicks the same shutdown test and depth count as posted commands.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        actions_[id] = action;
        return action;
    };
    auto* prompts = new DisabledPromptFilter(this);
    for (const MenuDefinition& definition : kMenu128) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(definition.title));
        menu->installEventFilter(prompts);
        // States are computed when a menu is about to open, not when a server changes, so an entry
        // reflects the selection and connection at that moment.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        for (const MenuEntry& entry : definition.entries) {
            if (entry.id == 0) {
                menu->addSeparator();
            } else {
                menu->addAction(makeAction(entry.id, QString::fromUtf8(entry.text)));
            }
        }
        // The submenu gets the prompt filter but no aboutToShow connection of its own: it is
        // reached through its parent menu, whose opening has already updated the states.
        if (!definition.submenu.empty()) {
            QMenu* submenu =
                menu->addMenu(QStringLiteral("Factory Reset (except Network Setting)"));
            submenu->installEventFilter(prompts);
            for (const MenuEntry& entry : definition.submenu) {
                submenu->addAction(makeAction(entry.id, QString::fromUtf8(entry.text)));
            }
        }
    }
    // These actions are put in no menu; they exist so that their state and text can be set and
    // read through Action(). The ones without a handler start disabled and stay so.
    for (int id : kStateOnlyCommands) {
        makeAction(id, id == ID_CONNECT_TOGGLE ? QStringLiteral("Connect") : QString());
    }
    // Must follow the menu loop: operator[] on an id not yet created would insert a null pointer
    // and the call would crash. The check marks themselves are set by the View handlers.
    for (int id : {ID_VIEW_STATUS_BAR, ID_VIEW_TREEPANE, ID_VIEW_LOGPANE}) {
        actions_[id]->setCheckable(true);
    }
}

// Null for an id that has no action. Uses find, because operator[] would add an empty entry, which
// UpdateCommandUI would then dereference while walking the map.
QAction* CMainFrame::Action(int id) const {
    auto found = actions_.find(id);
    return found != actions_.end() ? found->second : nullptr;
}

// The zero timer lets the caller return to the event loop before the command runs. With the frame
// as context object, a command still waiting when the frame is destroyed is dropped.
void CMainFrame::PostCommand(int id) {
    QTimer::singleShot(0, this, [this, id] { OnCommand(id); });
}

// The commands the main window carries out, by id. A menu entry without a handler here (the
// commands of dialogs still to come) stays greyed; adding its handler enables it.
const std::map<int, CMainFrame::CommandHandler>& CMainFrame::CommandHandlers() {
    // Built on the first call and shared from then on. The lambdas capture nothing, so they
    // convert to plain function pointers, and being written inside a member they may call private
    // handlers. Exit only queues the close: the window then closes after OnCommand has returned
    // and the depth count is back down, not from within a running command. ID_REBOOT and
    // ID_REBOOT_SERVER share one handler.
    static const std::map<int, CommandHandler> handlers = {
        {ID_FILE_NEW, [](CMainFrame& f) { f.OnFileNew(); }},
        {ID_FILE_OPEN, [](CMainFrame& f) { f.OnFileOpen(); }},
        {ID_FILE_SAVE_AS, [](CMainFrame& f) { f.OnFileSaveAs(); }},
        {ID_FILE_IMPORT_SERVERS, [](CMainFrame& f) { f.OnFileImportServers(); }},
        {ID_FILE_EXPORT_SERVERS, [](CMainFrame& f) { f.OnFileExportServers(); }},
        {ID_FILE_EXPORT_NVR, [](CMainFrame& f) { f.OnExportNvr(); }},
        {ID_SAVE_MAC_ADDRESS, [](CMainFrame& f) { f.OnSaveMacAddress(); }},
        {ID_SAVE_BASIC_REPORT, [](CMainFrame& f) { f.OnSaveBasicReport(); }},
        {ID_APP_EXIT, [](CMainFrame& f) { QTimer::singleShot(0, &f, &QWidget::close); }},
        {ID_VIEW_STATUS_BAR, [](CMainFrame& f) { f.OnViewStatusBar(); }},
        {ID_VIEW_TREEPANE, [](CMainFrame& f) { f.OnViewTreePane(); }},
        {ID_VIEW_LOGPANE, [](CMainFrame& f) { f.OnViewLogPane(); }},
        {ID_GROUP_ADD, [](CMainFrame& f) { f.OnGroupAdd(); }},
        {ID_GROUP_REMOVE, [](CMainFrame& f) { f.OnGroupRemove(); }},
        {ID_GROUP_MODIFY, [](CMainFrame& f) { f.OnGroupModify(); }},
        {ID_GROUP_CONNECT_ALL, [](CMainFrame& f) { f.OnGroupConnectAll(true); }},
        {ID_GROUP_DISCONNECT_ALL, [](CMainFrame& f) { f.OnGroupConnectAll(false); }},
        {ID_SERVER_ADD, [](CMainFrame& f) { f.OnServerAdd(); }},
        {ID_SERVER_ADD_MULTIPLE, [](CMainFrame& f) { f.OnServerAddMultiple(); }},
        {ID_SERVER_REMOVE, [](CMainFrame& f) { f.OnServerRemove(); }},
        {ID_SERVER_MODIFY, [](CMainFrame& f) { f.OnServerModify(); }},
        {ID_SERVER_REMOVE_ALL, [](CMainFrame& f) { f.OnServerRemoveAll(); }},
        {ID_WEB_SETUP, [](CMainFrame& f) { f.OnWebPage("setup_index.html"); }},
        {ID_WEB_VIEWER, [](CMainFrame& f) { f.OnWebPage("index.html"); }},
        {ID_CONNECT_TOGGLE, [](CMainFrame& f) { f.OnConnectToggle(); }},
        {ID_TOOLS_UPGRADE, [](CMainFrame& f) { f.OnToolsUpgrade(); }},
        {ID_APP_ABOUT, [](CMainFrame& f) { f.OnAppAbout(); }},
        {ID_OPTIONS, [](CMainFrame& f) { f.OnOptions(); }},
        {ID_SHOW_PTZ_FIRMWARE, [](CMainFrame& f) { f.OnShowPtzFirmware(); }},
        {ID_DOS_PING, [](CMainFrame& f) { f.OnDosPing(); }},
        {ID_IP_DISCOVERY, [](CMainFrame& f) { f.OnIpDiscovery(); }},
        {ID_ARP_DELETE, [](CMainFrame& f) { f.OnArpDelete(); }},
        {ID_REBOOT, [](CMainFrame& f) { f.OnReboot(); }},
        {ID_REBOOT_SERVER, [](CMainFrame& f) { f.OnReboot(); }},
        {ID_REBOOT_ALL, [](CMainFrame& f) { f.OnRebootAll(); }},
        {ID_FACTORY_RESET, [](CMainFrame& f) { f.OnFactoryReset(); }},
        {ID_FACTORY_RESET_ALL, [](CMainFrame& f) { f.OnFactoryResetAll(); }},
        {ID_PING_TEST, [](CMainFrame& f) { f.OnPingTest(); }},
        {ID_NETWORK_TEST, [](CMainFrame& f) { f.OnNetworkTest(); }},
        {ID_SYSTEM_TEST, [](CMainFrame& f) { f.OnSystemTest(); }},
        {ID_SERVER_SETUP, [](CMainFrame& f) { f.OnServerSetup(); }},
        {ID_CHANGE_MAC_ADDRESS, [](CMainFrame& f) { f.OnChangeMacAddress(); }},
        {ID_SOFT_RESET, [](CMainFrame& f) { f.OnSoftReset(); }},
        {ID_SOFT_RESET_ALL, [](CMainFrame& f) { f.OnSoftResetAll(); }},
        {ID_SERVER_LOG, [](CMainFrame& f) { f.OnServerLog(); }},
        {ID_SAVE_LOG_ALL, [](CMainFrame& f) { f.OnSaveLogAll(); }},
        {ID_DISK_MANAGE, [](CMainFrame& f) { f.OnDiskManage(); }},
        {ID_POPUP_VIEWER, [](CMainFrame& f) { f.OnPopupViewer(); }},
        // The View menu's "Refresh Settings" does what the Settings pane's command does.
        {ID_VIEW_REFRESH, [](CMainFrame& f) { f.settingPane_->OnRefreshSettings(); }},
    };
    return handlers;
}

bool CMainFrame::HasCommandHandler(int id) {
    return CommandHandlers().count(id) != 0;
}

// The common entry for menu clicks, posted commands and the tree's context menu. Ids without a
// handler are ignored silently.
void CMainFrame::OnCommand(int id) {
    // A queued command can still arrive after the frame has been torn down; it must not reach
    // handlers that use the groups and servers.
    if (destroyed_) {
        return;
    }
    if (auto handler = CommandHandlers().find(id); handler != CommandHandlers().end()) {
        // A count, not a flag: a handler that opens a question runs an event loop in which another
        // command can start. The depth then goes 1, 2, 1, 0, and CloseFromMainLoop must wait for
        // the 0.
        ++commandDepth_;
        handler->second(*this);
        --commandDepth_;
    }
}

// A command waiting for its question's answer runs a nested event loop; closing the window
// under it would free the groups and servers it goes on to use. Its box is closed (answered
// as with Escape) and the window closes once the command has returned.
void CMainFrame::CloseFromMainLoop() {
    closeBySignal_ = true;
    if (askingAtClose_) { // the close's own question: closing it closes the window
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
        return;
    }
    if (commandDepth_ > 0) {
        // The command's dialog may wait on a device (an apply's reply): the manager's stop
        // begins now, so its commands fail at once and no server connects again meanwhile.
        manager_.BeginStop();
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
        QTimer::singleShot(50, this, &CMainFrame::CloseFromMainLoop);
        return;
    }
    close();
}

void CMainFrame::RefreshServerSettings(int first) {
    ReadServerSettings(manager_, settingPane_->RowRecords(), first);
}

// Works from the shown pane's selection and the manager's running state. Commands not named here
// keep the state they got in BuildMenus, so their handlers must check their own preconditions.
void CMainFrame::UpdateCommandUI() {
    const ServerRecordPtr server = GetSelectedServer();
    auto enable = [this](int id, bool enabled) {
        if (QAction* action = Action(id)) {
            action->setEnabled(enabled);
        }
    };
    // Worker threads can change the state at any time. It is read once, so that the decisions of
    // this pass agree with each other.
    const bool connected = server && server->state.load() == StateConnected;
    for (int id : kSelectionCommands) {
        // Removing and modifying need a server that is not connected, while the two web pages need
        // just a selection. With a connected server selected, ID_SERVER_REMOVE is greyed and
        // ID_WEB_VIEWER is enabled.
        const bool needsOffline = id == ID_SERVER_REMOVE || id == ID_SERVER_MODIFY;
        enable(id, server != nullptr && (!needsOffline || !connected));
    }
    for (int id : kConnectedCommands) {
        enable(id, connected);
    }
    const bool running = manager_.IsRunning() != 0;
    // The text names what the next click will do, not the present state, matching the branch
    // OnConnectToggle will take.
    Action(ID_CONNECT_TOGGLE)
        ->setText(running ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    enable(ID_TOOLS_UPGRADE, running);
    // Runs last on purpose: the steps above look at servers and the manager alone, so this pass
    // greys any command without a handler whatever they decided.
    for (const auto& [id, action] : actions_) {
        if (!HasCommandHandler(id)) {
            action->setEnabled(false);
        }
    }
}

// Start and Stop report success with a nonzero value. connectionWanted_ follows only a success, so
// a failed start or stop leaves the remembered wish as it was.
void CMainFrame::OnConnectToggle() {
    if (manager_.IsRunning() == 0) {
        // The frame passes itself as the event sink, so the workers' events come back through Post
        // and PostError.
        if (manager_.Start(this, servers_, options_.ddnsServerAddress.toStdString()) != 0) {
            connectionWanted_ = true;
        }
    } else if (manager_.Stop() != 0) {
        connectionWanted_ = false;
    }
}

void CMainFrame::OnViewStatusBar() {
    // isHidden tells whether the bar itself was hidden; isVisible would also be false while the
    // main window is not shown yet and would turn the toggle round.
    const bool show = statusBar()->isHidden();
    statusBar()->setVisible(show);
    Action(ID_VIEW_STATUS_BAR)->setChecked(show);
}

// `both` is the layout after the click. From -1 (both panes) it is false: mode 1 leaves just the
// second pane and the mark goes off. From a single-pane mode it is true: mode -1 brings both back
// and the mark goes on.
void CMainFrame::OnViewTreePane() {
    const bool both = SplitterMode(verticalSplitter_) != -1;
    SetSplitterMode(verticalSplitter_, both ? -1 : 1);
    Action(ID_VIEW_TREEPANE)->setChecked(both);
}

// Mirrors OnViewTreePane, but the log is the second pane of its splitter, so hiding it means mode
// 0, the first pane alone.
void CMainFrame::OnViewLogPane() {
    const bool both = SplitterMode(horizontalSplitter_) != -1;
    SetSplitterMode(horizontalSplitter_, both ? -1 : 0);
    Action(ID_VIEW_LOGPANE)->setChecked(both);
}

// Sets the mode outright instead of calling the toggles, so a repeated close cannot bring the pane
// back. The check mark is cleared here because no menu command ran.
void CMainFrame::OnPaneClose(CPaneContainer* container) {
    if (container == groupsPane_) {
        SetSplitterMode(verticalSplitter_, 1);
        Action(ID_VIEW_TREEPANE)->setChecked(false);
    } else if (container == logsPane_) {
        SetSplitterMode(horizontalSplitter_, 0);
        Action(ID_VIEW_LOGPANE)->setChecked(false);
    }
}

// With nothing selected the current group stays as it was and the panes are not refreshed, so
// currentGroup_ does not become null on a passing empty selection.
void CMainFrame::OnTreeSelChanged() {
    if (Group* group = SelectedTreeGroup()) {
        currentGroup_ = group;
        RefreshPanes();
    }
}

std::vector<CMainFrame::TreeMenuItem> CMainFrame::TreeMenuItems(const QPoint& position) {
    QTreeWidgetItem* item = groupTree_->itemAt(position);
    // A click on the empty area below the items gives an empty list, and OnTreeRClick then shows
    // no menu.
    if (item == nullptr) {
        return {};
    }
    // The commands work on the tree's current item, not on the click position, so the clicked item
    // must become current before one is chosen.
    groupTree_->setCurrentItem(item);
    // The first top-level item is the root group, which can be neither deleted nor modified; its
    // menu leaves just the add entry enabled.
    const bool root = groupTree_->indexOfTopLevelItem(item) == 0;
    return {{ID_GROUP_ADD, "&Add Group", HasCommandHandler(ID_GROUP_ADD)},
            {ID_GROUP_REMOVE, "&Delete Group", !root && HasCommandHandler(ID_GROUP_REMOVE)},
            {ID_GROUP_MODIFY, "&Modify Group Information",
             !root && HasCommandHandler(ID_GROUP_MODIFY)}};
}

void CMainFrame::OnTreeRClick(const QPoint& position) {
    const std::vector<TreeMenuItem> items = TreeMenuItems(position);
    if (items.empty()) {
        return;
    }
    QMenu menu(this);
    for (const TreeMenuItem& entry : items) {
        QAction* action = menu.addAction(QString::fromUtf8(entry.text));
        action->setData(entry.id);
        action->setEnabled(entry.enabled);
    }
    // exec waits until the menu closes and returns null when it is dismissed. The choice goes
    // through OnCommand, so it is counted and checked like a menu bar command.
    if (QAction* chosen = menu.exec(groupTree_->viewport()->mapToGlobal(position))) {
        OnCommand(chosen->data().toInt());
    }
}

// Membership goes by server name, so two records with the same name both match. The loop runs over
// a snapshot of the list, and the result holds shared pointers that keep the records alive for the
// caller.
std::vector<ServerRecordPtr> CMainFrame::GroupRecords(const Group& group) const {
    std::vector<ServerRecordPtr> records;
    for (const ServerRecordPtr& record : servers_.Snapshot()) {
        if (group.HasServerName(GetUserFields(*record).serverName)) {
            records.push_back(record);
        }
    }
    return records;
}

void CMainFrame::OnGroupRemove() {
    QTreeWidgetItem* item = groupTree_->currentItem();
    // The current item can be unselected, so both are tested. The index is 0 for the root group
    // and -1 for an item that is not top-level; neither may be removed.
    if (item == nullptr || !item->isSelected() || groupTree_->indexOfTopLevelItem(item) <= 0) {
        return;
    }
    if (seams::MessageBox(this, QStringLiteral("Do you really want to remove the group?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The item carries its group as a raw pointer and must be read before the item is deleted
    // below.
    auto* group = static_cast<Group*>(item->data(0, Qt::UserRole).value<void*>());
    // Moved to the root group before the removal, so that a refresh with no new selection does not
    // work with a group that has left the list.
    if (currentGroup_ == group) {
        currentGroup_ = rootGroup_.get();
    }
    // Holding the group here keeps it alive to the end of the function, past the deletion of its
    // tree item and the selection change and refresh this can set off.
    std::unique_ptr<Group> removed = groups_.Remove(group);
    delete item; // the tree's new selection sets the current group
    // With nothing selected after the deletion, OnTreeSelChanged has no group to show, so the
    // panes are refreshed here for the root group or the unchanged current one.
    if (groupTree_->selectedItems().isEmpty()) {
        RefreshPanes();
    }
}

void CMainFrame::OnGroupConnectAll(bool connect) {
    Group* group = SelectedTreeGroup();
    if (group == nullptr) {
        return;
    }
    const QString text = connect ? QStringLiteral("All Servers will be Connected")
                                 : QStringLiteral("All Servers will be Disconnected");
    if (seams::MessageBox(this, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok) {
        for (const ServerRecordPtr& record : GroupRecords(*group)) {
            // Sets the record's flag and nothing more; no connection is opened or closed in this
            // handler. The members are looked up after the answer, so the list is as it stands
            // then.
            record->connectEnabled = connect ? 1 : 0;
        }
    }
    RefreshPanes();
}

void CMainFrame::OnServerRemove() {
    // The shared pointer keeps the record alive while the question is open and through both
    // removals below.
    const ServerRecordPtr server = GetSelectedServer();
    if (!server ||
        seams::MessageBox(this, QStringLiteral("Do you really want to remove the server?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The rows go before the record leaves the server list, so no pane is left showing a server
    // the list no longer holds.
    RemoveServerRows(server);
    RemoveServer(server);
}

void CMainFrame::OnServerRemoveAll() {
    ServerPane* pane = ShownPane();
    if (pane == nullptr) {
        return;
    }
    const int count = pane->RowCount();
    if (seams::MessageBox(this, QStringLiteral("Do you really want to remove All servers?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    manager_.Stop();
    std::vector<ServerRecordPtr> records;
    records.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        if (ServerRecordPtr record = pane->RowRecord(row)) {
            records.push_back(std::move(record));
        }
    }
    RemoveServersAndRows(records);
    if (manager_.IsRunning() == 0) {
        manager_.ResetStopEvent();
        if (manager_.Start(this, servers_, options_.ddnsServerAddress.toStdString()) != 0) {
            connectionWanted_ = true;
        }
    }
}

// The address and port come from the user's records: the URL is built from its parts, so a
// stray character cannot turn it into another URL or an option of the browser.
void CMainFrame::OnWebPage(const char* page) {
    const ServerRecordPtr server = GetSelectedServer();
    if (!server) {
        return;
    }
    const ServerUserFields fields = GetUserFields(*server);
    bool portOk = false;
    // The port is stored as text. "8080" passes; an empty text or "80a" fails the conversion;
    // "70000" converts but falls to the range test below.
    const int port = QString::fromStdString(fields.httpPort).toInt(&portOk);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // StrictMode makes QUrl refuse a host with forbidden characters instead of repairing it; the
    // URL then fails the test below.
    url.setHost(QString::fromStdString(fields.address), QUrl::StrictMode);
    // Any unusable address or port ends the command without a message, before a program is
    // started.
    if (!portOk || port <= 0 || port > 65535 || !url.isValid() || url.host().isEmpty()) {
        return;
    }
    url.setPort(port);
    // The page name comes without a slash, but a URL with a host needs an absolute path:
    // "index.html" becomes "/index.html".
    url.setPath(QStringLiteral("/") + QString::fromUtf8(page));
    const QString text = url.toString();
    // The default value of the option selects the seam that opens a URL; any other value is taken
    // as a program and gets the URL as its single argument.
    if (options_.browserPath == kDefaultBrowserPath) {
        seams::OpenUrl(text);
    } else {
        seams::StartProgram(options_.browserPath, {text});
    }
}

// A terminal running ping on the address until the user closes it.
void CMainFrame::OnDosPing() {
    const ServerRecordPtr server = GetSelectedServer();
    if (!server) {
        return;
    }
    const QString address = QString::fromStdString(GetUserFields(*server).address);
    if (address.isEmpty() || address.startsWith(QLatin1Char('-'))) {
        return; // never an option of ping
    }
    // "-e" has to be xterm's last option, since what follows it is the command to run with its
    // arguments. The address is a separate list element, so a space in it cannot split it into two
    // arguments.
    seams::StartProgram(QStringLiteral("xterm"),
                        {QStringLiteral("-T"), QStringLiteral("ping ") + address,
                         QStringLiteral("-e"), QStringLiteral("ping"), address});
}

void CMainFrame::OnArpDelete() {
    seams::FlushNeighbourTable();
}

void CMainFrame::OnReboot() {
    const ServerRecordPtr server = GetSelectedServer();
    if (!server || server->state.load() != StateConnected) {
        return;
    }
    // A server that drops meanwhile keeps the request for its next session.
    if (seams::MessageBox(this, QStringLiteral("Do you want to reboot?\n"),
                          QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Question) == QMessageBox::Yes) {
        server->rebootRequest = 1;
    }
}

// Every server of the group, whatever its state: one not connected reboots once it connects.
void CMainFrame::OnRebootAll() {
    Group* group = SelectedTreeGroup();
    if (group == nullptr) {
        return;
    }
    if (seams::MessageBox(this, QStringLiteral("Do you want to reboot all servers?\n"),
                          QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Question) != QMessageBox::Yes) {
        return;
    }
    for (const ServerRecordPtr& record : GroupRecords(*group)) {
        record->rebootRequest = 1;
    }
}

void CMainFrame::OnFactoryReset() {
    const ServerRecordPtr server = GetSelectedServer();
    if (!server || server->state.load() != StateConnected) {
        seams::MessageBox(this, QStringLiteral("Camera is not selected!"), QMessageBox::Ok,
                          QMessageBox::Critical);
        return;
    }
    if (seams::MessageBox(this, QStringLiteral("Do you want to Factory Reset?\n"),
                          QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::Question) == QMessageBox::Yes) {
        server->factoryResetRequest = 1;
    }
}

// Every checked row, counted and reset whatever its server's state: the reset of a server that
// is not connected waits until it is.
void CMainFrame::OnFactoryResetAll() {
    ServerPane* pane = ShownPane();
    if (pane == nullptr) {
        return;
    }
    auto resettable = [pane](int row) { return pane->IsRowChecked(row) && pane->RowRecord(row); };
    int count = 0;
    for (int row = 0; row < pane->RowCount(); ++row) {
        count += resettable(row) ? 1 : 0;
    }
    const QString text =
        QStringLiteral("Do you want to Factory reset %1 Cameras(Video Servers)?").arg(count);
    if (seams::MessageBox(this, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) !=
        QMessageBox::Yes) {
        return;
    }
    for (int row = 0; row < pane->RowCount(); ++row) {
        if (resettable(row)) {
            pane->SelectRow(row);
            pane->RowRecord(row)->factoryResetRequest = 1;
        }
    }
}
