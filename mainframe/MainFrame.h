// The one main window: layout, configuration, the group tree, the four server panes and the
// event log; it owns the servers, the groups and the connection manager, and turns the
// workers' device events into events on the user interface thread.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "connection/ConnectionManager.h"
#include "connection/DeviceHttp.h"
#include "connection/EventSink.h"
#include "connection/ServerEvents.h"
#include "mainframe/AppOptions.h"
#include "mainframe/ServerReports.h"
#include "registry/Group.h"
#include "registry/KdxFile.h"
#include "registry/ServerList.h"
#include "uikit/ConsoleFrame.h"

class CLogListDlg;
class CPopupViewerDlg;
class CPaneContainer;
class CServerListDlg;
class CSettingListDlg;
class EventLogRules;
class QLabel;
class ServerPane;

// Which file the configuration is saved to at exit.
enum ConfigMode {
    ConfigDefault = 0,  // the default file in the program's folder
    ConfigChosen = 1,   // a file opened or saved as by the user
    ConfigUntitled = 3, // after New
};

class CMainFrame : public QMainWindow, public IServerEventSink, public IConsoleFrame {
    Q_OBJECT
  public:
    // The default configuration file lives in `programFolder`; empty means the folder of the
    // executable, or the user's configuration folder when that one is not writable.
    explicit CMainFrame(const QString& programFolder = QString());
    ~CMainFrame() override;

    // Builds the layout, loads the configuration, fills tree and panes and posts the
    // "Connect to Servers" command. False when the window cannot be made.
    bool OnCreate();

    // IServerEventSink: Post and PostError queue to the user interface thread from any
    // thread; Send runs at once on the calling (user interface) thread.
    void Post(ServerEventCode code, const ServerRecordPtr& record) override;
    void PostError(ServerErrorCode code, const ServerRecordPtr& record) override;
    void Send(ServerEventCode code, const ServerRecordPtr& record) override;
    void PostNotice(const std::string& text) override;

    // Device events: every pane's row, the dialogs that follow servers, the event log.
    // Events for a record that has left the server list are dropped.
    void OnServerState(ServerEventCode code, const ServerRecordPtr& record);
    void OnServerError(ServerErrorCode code, const ServerRecordPtr& record);
    // WM_SORT_BUSY: pauses the connection manager around a column-click sort.
    void OnSortBusy(int busy);

    // IConsoleFrame: the data model and the panes' rows as the dialogs reach them.
    QWidget* Window() override { return this; }
    int AddServer(const ServerRecordPtr& record) override;
    int RemoveServer(const ServerRecordPtr& record) override;
    ServerList& Servers() override { return servers_; }
    GroupList& Groups() override { return groups_; }
    Group* RootGroup() const override { return rootGroup_.get(); }
    Group* CurrentGroup() const override { return currentGroup_; }
    CConnectionManager& ConnectionManager() override { return manager_; }
    Group* AddGroup(std::unique_ptr<Group> group) override;
    void SelectGroup(const Group* group) override;
    void AddServerRow(const ServerRecordPtr& record) override;
    void UpdateServerRows(const ServerRecordPtr& record) override;
    void RemoveServerRows(const ServerRecordPtr& record) override;
    std::vector<ServerRecordPtr> ServerPaneRecords() const override;
    // The Servers pane's rows as the MAC list and the basic report read them, in row order.
    std::vector<ReportRow> ServerPaneReportRows() const;
    // The factory reset except network settings of one server, on the calling (worker) thread.
    static DeviceHttpResult SoftResetRequest(const DeviceHttpTarget& target,
                                             const std::atomic<bool>* cancel);
    // Whether reset requests are still running.
    bool SoftResetRunning() const;
    AppOptions& Options() { return options_; }
    int IpSearchOption() const { return settings_.options.ipSearchOption; }
    int IpSearchOption2() const { return settings_.options.ipSearchOption2; }
    void SetIpSearchOptions(int option, int option2);

    // Panes, in page order. A pane registers itself with its page title; the frame then
    // refreshes, updates, mirrors and empties it with the others.
    void AddPane(ServerPane* pane, const QString& title);
    const std::vector<ServerPane*>& Panes() const { return panes_; }
    CServerListDlg* ServerPaneDlg() const { return serverPane_; }
    CLogListDlg* LogPane() const { return logPane_; }
    // The pane on the shown page, and its selected row's record (null when none).
    ServerPane* ShownPane() const;
    ServerRecordPtr GetSelectedServer() const override;
    // Rewrites the record's rows in every pane but `from` after a user's check-box click.
    void MirrorServerCheck(const ServerRecordPtr& record, ServerPane* from);
    // Refreshes every pane for the current group.
    void RefreshPanes();
    // Re-reads, on this thread, the settings of every Connected server of the Settings pane's
    // rows: with 1 the device settings and the first stream's, with 0 the second stream's.
    void RefreshServerSettings(int first);

    // Commands by id; PostCommand queues the command behind the events already waiting.
    void OnCommand(int id);
    // Whether the main window carries out the command; menu entries of the others are greyed.
    static bool HasCommandHandler(int id);
    void PostCommand(int id);
    QAction* Action(int id) const;
    void UpdateCommandUI();
    // A pane's "&Upgrade": the firmware upgrade dialog for the selected server only.
    void OnUpgradeSelected();

    // Dialogs that follow servers register while they run (null or empty to unregister).
    void SetLogDialogFollower(ServerFollower follower) override;
    void SetUpgradeDialogFollower(ServerFollower follower) override;
    void SetServerSetupDialogFollower(ServerFollower follower) override;
    void SetTestDialog(INetNotifySink* dialog) override { testDialog_ = dialog; }
    void SetDiskDialog(INetNotifySink* dialog) override { diskDialog_ = dialog; }

    // Configuration.
    void LoadConfig();
    // False when the file could not be written; `error` (when given) says why.
    bool SaveConfig(const QString& fileName, std::string* error = nullptr);
    bool SaveConfigAs();
    bool OnFileOpen();
    void OnFileNew();
    int ConfigModeValue() const { return configMode_; }
    QString ConfigPath() const { return configPath_; }
    QString ProgramFolder() const { return programFolder_; }
    // The file the configuration is written to at exit in the current mode.
    QString ExitConfigFile() const;

    // "Connect to Servers" (32783): starts the connection manager, or stops it when running.
    void OnConnectToggle();
    // Closes the window as its close command does, once no command is waiting for an answer
    // (a signal's way to end the program).
    void CloseFromMainLoop();

    // Layout, for the configuration and for tests.
    QTreeWidget* GroupTree() const { return groupTree_; }
    QTabWidget* TabView() const { return tabView_; }
    QSplitter* VerticalSplitter() const { return verticalSplitter_; }
    QSplitter* HorizontalSplitter() const { return horizontalSplitter_; }
    CPaneContainer* GroupsPane() const { return groupsPane_; }
    CPaneContainer* LogsPane() const { return logsPane_; }
    // Single-pane mode: -1 both panes, 0 only the first, 1 only the second.
    static int SplitterMode(const QSplitter* splitter);
    static bool SetSplitterMode(QSplitter* splitter, int mode);
    // The context menu of the group tree at a position in the tree's viewport.
    struct TreeMenuItem {
        int id;
        const char* text;
        bool enabled;
    };
    std::vector<TreeMenuItem> TreeMenuItems(const QPoint& position);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    using CommandHandler = void (*)(CMainFrame&);
    static const std::map<int, CommandHandler>& CommandHandlers();

    void BuildMenus();
    void BuildLayout();
    void ApplyWindowRect();
    void ApplySplitterPositions();
    KdxLayout CurrentLayout() const;
    void OnDestroy();
    // Closes every popup viewer now: its stream's session closed and its threads joined.
    void ClosePopupViewers();
    bool SaveAtClose();
    void InsertRootItem(const QString& label);
    void AppendGroupItems();
    void AppendGroupItem(Group* group);
    QTreeWidgetItem* GroupItem(const Group* group) const;
    void ClearTreeAndRows();
    void ResetBrowserPath();
    // A configuration file that was too large or could not be read is never saved over; a
    // damaged one is kept beside itself before the first save over it. GuardConfigSave is
    // false, with `error`, when the save must not go ahead.
    void NoteConfigRead(const QString& path, KdxReadStatus status);
    bool GuardConfigSave(const QString& path, std::string* error);
    void LogConfigEvent(const QString& text);
    std::vector<ServerRecordPtr> GroupRecords(const Group& group) const;
    Group* SelectedTreeGroup() const;
    // RemoveServerRows and RemoveServer for many records at once, one pass over each pane,
    // group and the server list (Remove All).
    void RemoveServersAndRows(const std::vector<ServerRecordPtr>& records);

    // Command handlers.
    void OnFileSaveAs();
    void OnViewStatusBar();
    void OnViewTreePane();
    void OnViewLogPane();
    void OnPaneClose(CPaneContainer* container);
    void OnTreeSelChanged();
    void OnTreeRClick(const QPoint& position);
    void OnGroupAdd();
    void OnGroupRemove();
    void OnGroupModify();
    void OnGroupConnectAll(bool connect);
    void OnServerAdd();
    void OnServerModify();
    void OnServerAddMultiple();
    void OnServerRemove();
    void OnServerRemoveAll();
    void OnWebPage(const char* page);
    void OnDosPing();
    void OnIpDiscovery();
    void OnArpDelete();
    void OnReboot();
    void OnRebootAll();
    void OnFactoryReset();
    void OnFactoryResetAll();
    void OnTabNext(int step);
    void OnPingTest();
    void OnNetworkTest();
    void OnSystemTest();
    void OnServerSetup();
    void OnToolsUpgrade();
    void OnAppAbout();
    void OnOptions();
    void OnShowPtzFirmware();
    void RunUpgradeDialog(const QString& selection);
    void OnFileImportServers();
    void OnFileExportServers();
    void OnExportNvr();
    void OnSaveMacAddress();
    void OnSaveBasicReport();
    void OnChangeMacAddress();
    void OnSoftReset();
    void OnSoftResetAll();
    void OnServerLog();
    void OnSaveLogAll();
    void OnDiskManage();
    void OnPopupViewer();

    QString programFolder_;
    QString caption_;
    QString configFileName_;
    int configMode_ = ConfigDefault;
    QString configPath_;
    KdxSettings settings_;
    std::map<QString, KdxReadStatus> guardedConfigs_; // by file, see NoteConfigRead
    int hzPos_ = kDefaultHzPos;
    int vtPos_ = kDefaultVtPos;
    bool connectionWanted_ = false;
    bool destroyed_ = false;
    bool closeBySignal_ = false; // CloseFromMainLoop: a failed save is not asked about
    bool askingAtClose_ = false; // the failed save's question is open
    int commandDepth_ = 0;       // commands running, nested ones included
    bool shown_ = false;
    AppOptions options_;
    QString saveLogAllFolder_;              // the folder last chosen in "Save log all"
    QPointer<CPopupViewerDlg> popupViewer_; // the newest popup viewer; null once it is closed

    ServerList servers_;
    GroupList groups_;
    std::unique_ptr<Group> rootGroup_;
    Group* currentGroup_ = nullptr;
    CConnectionManager manager_;

    QSplitter* verticalSplitter_ = nullptr;
    QSplitter* horizontalSplitter_ = nullptr;
    CPaneContainer* groupsPane_ = nullptr;
    CPaneContainer* logsPane_ = nullptr;
    QTreeWidget* groupTree_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    QLabel* readyLabel_ = nullptr;
    std::vector<ServerPane*> panes_;
    CServerListDlg* serverPane_ = nullptr;
    CSettingListDlg* settingPane_ = nullptr;
    CLogListDlg* logPane_ = nullptr;
    std::unique_ptr<EventLogRules> logRules_;
    std::map<int, QAction*> actions_;

    ServerFollower logDialog_;
    ServerFollower upgradeDialog_;
    ServerFollower serverSetupDialog_;
    INetNotifySink* testDialog_ = nullptr;
    INetNotifySink* diskDialog_ = nullptr;
};
