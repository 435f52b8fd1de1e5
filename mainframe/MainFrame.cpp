// CMainFrame: layout, start-up and shutdown, configuration file and device event fan-out.
#include "mainframe/MainFrame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <unordered_set>

#include "mainframe/ChannelListDlg.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "mainframe/PaneContainer.h"
#include "mainframe/PeripheralListDlg.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/SettingListDlg.h"
#include "maintenance/LogSaveRun.h"
#include "maintenance/PtzFirmwareQueries.h"
#include "platform/AnsiCodePage.h"
#include "uikit/DialogSeams.h"

namespace {

// A device event or error on its way to the user interface thread. The record travels as a
// shared pointer, so it stays valid until the event is handled even when it was removed.
class ServerMessageEvent : public QEvent {
  public:
    // The code is a ServerEventCode or a ServerErrorCode, kept as a plain number; the event's type
    // says which, and customEvent casts it back accordingly.
    ServerMessageEvent(uint32_t message, uint32_t eventCode, ServerRecordPtr eventRecord)
        : QEvent(MessageEventType(message)), code(eventCode), record(std::move(eventRecord)) {}
    uint32_t code;
    ServerRecordPtr record;
};

// A notice of the connection manager on its way to the event log.
class NoticeEvent : public QEvent {
  public:
    explicit NoticeEvent(std::string noticeText)
        : QEvent(MessageEventType(WM_MANAGER_NOTICE)), text(std::move(noticeText)) {}
    // The event owns its text, so the sender's string may be gone when the notice is handled.
    std::string text;
};

constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 480;
constexpr int kMinimumWidth = 352;
constexpr int kMinimumHeight = 240;
// How long the close waits for the threads of closed dialogs, each kind in turn.
constexpr std::chrono::seconds kThreadEndWait{15};

QString DefaultProgramFolder() {
    const QString folder = QCoreApplication::applicationDirPath();
    if (QFileInfo(folder).isWritable()) {
        return folder;
    }
    // An installed program: keep the configuration where the user may write.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // writableLocation may name a folder that does not exist yet; mkpath creates it along with any
    // missing parents.
    QDir().mkpath(config);
    return config;
}

} // namespace

// Only the folder and the log rules are set up here. The menus, panes and configuration come with
// OnCreate, which can fail and says so by its result.
CMainFrame::CMainFrame(const QString& programFolder)
    : programFolder_(programFolder.isEmpty() ? DefaultProgramFolder() : programFolder),
      logRules_(std::make_unique<EventLogRules>()) {}

CMainFrame::~CMainFrame() {
    // A frame destroyed without being closed still ends the workers before the panes go.
    if (!destroyed_) {
        // After a normal close destroyed_ is set, and OnDestroy has stopped the manager already.
        manager_.Stop();
    }
}

bool CMainFrame::OnCreate() {
    if (QGuiApplication::primaryScreen() == nullptr) {
        return false;
    }
    caption_ = QStringLiteral("Velmoor");
    // The devices keep login IDs and passwords in the code page the configuration knows.
    platform::SetAnsiCodePage(settings_.legacyCodePage);
    configFileName_ = QStringLiteral("Velmoor.kdx");
    setWindowTitle(caption_);
    configMode_ = ConfigDefault;
    connectionWanted_ = true;
    configPath_ = QStringLiteral("/") + configFileName_;
    servers_.DeleteAll();

    BuildMenus();
    readyLabel_ = new QLabel(QStringLiteral("Ready"), this);
    statusBar()->addWidget(readyLabel_, 1);
    BuildLayout();
    Action(ID_VIEW_STATUS_BAR)->setChecked(true);

    rootGroup_ = std::make_unique<Group>();
    currentGroup_ = rootGroup_.get();
    InsertRootItem(configFileName_);

    serverPane_ = new CServerListDlg(this);
    AddPane(serverPane_, QStringLiteral("Servers"));
    AddPane(new CChannelListDlg(this), QStringLiteral("Channels"));
    AddPane(new CPeripheralListDlg(this), QStringLiteral("Peripherals"));
    settingPane_ = new CSettingListDlg(this);
    AddPane(settingPane_, QStringLiteral("Settings"));

    LoadConfig();
    ApplyWindowRect();
    ApplySplitterPositions();
    AppendGroupItems();
    RefreshPanes();
    tabView_->setCurrentIndex(0);
    if (connectionWanted_) {
        PostCommand(ID_CONNECT_TOGGLE);
    }
    return true;
}

// Two nested splitters: the outer one puts the groups tree left of the inner one, which puts the
// tabs above the log. Widget 0 and widget 1 of each are what SplitterMode and SetSplitterMode show
// or hide, so the order of the addWidget calls matters.
void CMainFrame::BuildLayout() {
    verticalSplitter_ = new QSplitter(Qt::Horizontal, this);
    verticalSplitter_->setChildrenCollapsible(false);
    groupsPane_ = new CPaneContainer(QStringLiteral("Groups"));
    groupTree_ = new QTreeWidget;
    groupTree_->setObjectName(QString::number(IDC_GROUP_TREE));
    groupTree_->setHeaderHidden(true);
    groupTree_->setRootIsDecorated(false);
    groupTree_->setSelectionMode(QAbstractItemView::SingleSelection);
    groupTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    groupsPane_->SetClient(groupTree_);

    horizontalSplitter_ = new QSplitter(Qt::Vertical);
    horizontalSplitter_->setChildrenCollapsible(false);
    // The bar shows only a rubber band while it is dragged, and the panes are resized when it is
    // released.
    horizontalSplitter_->setOpaqueResize(false);
    tabView_ = new QTabWidget;
    tabView_->setObjectName(QString::number(IDC_TAB_VIEW));
    tabView_->setMinimumHeight(35);
    logsPane_ = new CPaneContainer(QStringLiteral("Logs"));
    logsPane_->setMinimumHeight(35);
    logPane_ = new CLogListDlg;
    logsPane_->SetClient(logPane_);
    horizontalSplitter_->addWidget(tabView_);
    horizontalSplitter_->addWidget(logsPane_);

    verticalSplitter_->addWidget(groupsPane_);
    verticalSplitter_->addWidget(horizontalSplitter_);
    // Extra space goes to the right side of the window, and in the line below to the tabs, so the
    // groups tree and the log keep their sizes when the window grows.
    verticalSplitter_->setStretchFactor(1, 1);
    horizontalSplitter_->setStretchFactor(0, 1);
    setCentralWidget(verticalSplitter_);

    connect(groupsPane_, &CPaneContainer::closeRequested, this, &CMainFrame::OnPaneClose);
    connect(logsPane_, &CPaneContainer::closeRequested, this, &CMainFrame::OnPaneClose);
    connect(groupTree_, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnTreeSelChanged);
    connect(groupTree_, &QTreeWidget::customContextMenuRequested, this, &CMainFrame::OnTreeRClick);
    // splitterMoved comes from a dragged bar, not from setSizes. The remembered position is what
    // CurrentLayout stores when one of the two sides is hidden.
    connect(verticalSplitter_, &QSplitter::splitterMoved, this,
            [this](int position) { vtPos_ = position; });
    connect(horizontalSplitter_, &QSplitter::splitterMoved, this,
            [this](int position) { hzPos_ = position; });

    // Ctrl+Tab and Ctrl+Shift+Tab move between the pages, wherever the focus is.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next, &QShortcut::activated, this, [this] { OnTabNext(1); });
    // Qt reports Tab with Shift held as Key_Backtab, so a shortcut on Key_Tab would not match.
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    connect(previous, &QShortcut::activated, this, [this] { OnTabNext(-1); });
}

void CMainFrame::OnTabNext(int step) {
    const int count = tabView_->count();
    if (count > 0) {
        // Adding count keeps the sum from going negative. With four pages, a step of -1 from page
        // 0 gives (0 - 1 + 4) % 4 = 3, and a step of 1 from page 3 gives 8 % 4 = 0.
        tabView_->setCurrentIndex((tabView_->currentIndex() + step + count) % count);
    }
}

// The pane gets the same index in panes_ as in the tab view. ShownPane relies on this, so pages
// must be added here and not moved.
void CMainFrame::AddPane(ServerPane* pane, const QString& title) {
    panes_.push_back(pane);
    tabView_->addTab(pane, title);
}

// Null before the tab view exists and when it has no page, as after OnDestroy, where panes_ still
// holds its pointers but the current index is -1.
ServerPane* CMainFrame::ShownPane() const {
    const int page = tabView_ != nullptr ? tabView_->currentIndex() : -1;
    if (page < 0 || page >= static_cast<int>(panes_.size())) {
        return nullptr;
    }
    return panes_[static_cast<size_t>(page)];
}

ServerRecordPtr CMainFrame::GetSelectedServer() const {
    ServerPane* pane = ShownPane();
    return pane != nullptr ? pane->GetSelectedServer() : nullptr;
}

// The pane the change came from is left out, as it shows the new check already; the others are
// rewritten from the record.
void CMainFrame::MirrorServerCheck(const ServerRecordPtr& record, ServerPane* from) {
    for (ServerPane* pane : panes_) {
        if (pane != from) {
            pane->UpdateServerRow(record);
        }
    }
}

void CMainFrame::AddServerRow(const ServerRecordPtr& record) {
    for (ServerPane* pane : panes_) {
        pane->AddServerRow(record);
    }
}

void CMainFrame::UpdateServerRows(const ServerRecordPtr& record) {
    for (ServerPane* pane : panes_) {
        pane->UpdateServerRow(record);
    }
}

void CMainFrame::RemoveServerRows(const ServerRecordPtr& record) {
    for (ServerPane* pane : panes_) {
        pane->RemoveServerRow(record);
    }
}

// The records come in the row order of the Servers pane, and the result is empty before that pane
// exists.
std::vector<ServerRecordPtr> CMainFrame::ServerPaneRecords() const {
    std::vector<ServerRecordPtr> records;
    for (int row = 0; serverPane_ != nullptr && row < serverPane_->RowCount(); ++row) {
        records.push_back(serverPane_->RowRecord(row));
    }
    return records;
}

void CMainFrame::RefreshPanes() {
    for (ServerPane* pane : panes_) {
        pane->Refresh();
    }
}

// Gives -1 when both sides show, 0 when only the first does and 1 otherwise. It asks isHidden
// because isVisible is false for every child of a window not yet shown, and LoadConfig calls this
// before the window shows.
int CMainFrame::SplitterMode(const QSplitter* splitter) {
    const bool first = !splitter->widget(0)->isHidden();
    const bool second = !splitter->widget(1)->isHidden();
    if (first && second) {
        return -1;
    }
    return first ? 0 : 1;
}

// The inverse of SplitterMode: 0 hides the second side, 1 hides the first and -1 shows both. Any
// other mode, as a file might hold, is refused and leaves the sides as they are.
bool CMainFrame::SetSplitterMode(QSplitter* splitter, int mode) {
    if (mode < -1 || mode > 1) {
        return false;
    }
    splitter->widget(0)->setVisible(mode != 1);
    splitter->widget(1)->setVisible(mode != 0);
    return true;
}

// Negative left and top become 0, missing right and bottom give the default size, edges beyond
// the primary screen (a default-size one too) are clipped, and a window below the minimum gets
// the default size.
void CMainFrame::ApplyWindowRect() {
    // A reference, so the corrected edges stay in settings_; the fallback width and height further
    // down are used for the resize only.
    KdxLayout& rect = settings_.layout;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    // Left is corrected first because the missing right edge is counted from it. On a screen 1920
    // wide, left 100 and right -1 give right 820 and width 720. Left 1700 gives 2420, clipped to
    // 1920; the width of 220 is below 352, so it becomes 720 again.
    if (rect.right < 0) {
        rect.right = rect.left + kDefaultWidth;
    }
    if (rect.right > screen.width()) {
        rect.right = screen.width();
    }
    if (rect.bottom < 0) {
        rect.bottom = rect.top + kDefaultHeight;
    }
    if (rect.bottom > screen.height()) {
        rect.bottom = screen.height();
    }
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width < kMinimumWidth) {
        width = kDefaultWidth;
    }
    if (height < kMinimumHeight) {
        height = kDefaultHeight;
    }
    move(rect.left, rect.top);
    resize(width, height);
}

void CMainFrame::ApplySplitterPositions() {
    // Lets a pending layout take effect first, since the sizes below are computed from the
    // splitters' present width and height.
    layout()->activate();
    const int width = verticalSplitter_->width() - verticalSplitter_->handleWidth();
    // The handle is not part of either side. With a splitter 720 wide, a handle of 5 and a
    // position of 200, the sides get 200 and 515. A position beyond the width still leaves the
    // second side a size of 1.
    verticalSplitter_->setSizes({vtPos_, std::max(width - vtPos_, 1)});
    const int height = horizontalSplitter_->height() - horizontalSplitter_->handleWidth();
    horizontalSplitter_->setSizes({hzPos_, std::max(height - hzPos_, 1)});
}

// The position is the frame's and the size the window's own, as ApplyWindowRect restores them:
// a size with the frame's decorations would grow the window by them at every start.
KdxLayout CMainFrame::CurrentLayout() const {
    KdxLayout layout;
    layout.left = x();
    layout.top = y();
    // Edges are stored instead of a size, and ApplyWindowRect subtracts them again: x 100 and
    // width 720 are stored as 100 and 820.
    layout.right = x() + width();
    layout.bottom = y() + height();
    layout.hzMode = SplitterMode(horizontalSplitter_);
    // With a side hidden the sizes do not tell where the bar stood, so the last remembered
    // position is stored, and the side comes back at its old size.
    layout.hzPos = layout.hzMode == -1 ? horizontalSplitter_->sizes().value(0) : hzPos_;
    layout.vtMode = SplitterMode(verticalSplitter_);
    layout.vtPos = layout.vtMode == -1 ? verticalSplitter_->sizes().value(0) : vtPos_;
    return layout;
}

void CMainFrame::InsertRootItem(const QString& label) {
    auto* item = new QTreeWidgetItem(QStringList{label});
    // The item carries a plain pointer to the group without owning it, so it must not be read
    // after the group is gone. It is stored as void* and SelectedTreeGroup casts it back to
    // Group*.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(rootGroup_.get())));
    groupTree_->addTopLevelItem(item);
    groupTree_->setCurrentItem(item);
}

void CMainFrame::AppendGroupItems() {
    for (const std::unique_ptr<Group>& group : groups_.Groups()) {
        AppendGroupItem(group.get());
    }
}

// Null when nothing is selected, so callers must test the result.
Group* CMainFrame::SelectedTreeGroup() const {
    const QList<QTreeWidgetItem*> selected = groupTree_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    return static_cast<Group*>(selected.first()->data(0, Qt::UserRole).value<void*>());
}

void CMainFrame::ClearTreeAndRows() {
    currentGroup_ = nullptr;
    {
        // Without the blocker, clearing the tree could call OnTreeSelChanged while currentGroup_
        // is null and the rows are still there. Its scope ends before the panes are emptied, so
        // the tree signals again afterwards.
        const QSignalBlocker blocker(groupTree_);
        groupTree_->clear();
    }
    for (ServerPane* pane : panes_) {
        pane->DeleteAllRows();
    }
}

void CMainFrame::ResetBrowserPath() {
    options_.browserPath = kDefaultBrowserPath;
}

// Records the server in the list and its name in the root group, but adds no rows; AddServerRow
// does that. Gives 1 for an added server and 0 for a null record.
int CMainFrame::AddServer(const ServerRecordPtr& record) {
    if (!record) {
        return 0;
    }
    const std::string name = GetUserFields(*record).serverName;
    servers_.Add(record);
    rootGroup_->AddServerName(name);
    return 1;
}

// The record is marked removed by the list, so the workers let go of it and events still
// queued for it are dropped; it is freed when the last of them lets go.
int CMainFrame::RemoveServer(const ServerRecordPtr& record) {
    // The result is 0 on both paths, so it does not tell whether anything was removed. The rows in
    // the panes are left to RemoveServerRows.
    if (!record) {
        return 0;
    }
    const std::string name = GetUserFields(*record).serverName;
    rootGroup_->RemoveServerName(name);
    // Groups know their servers by name, so the name has to leave each of them as well as the root
    // group.
    for (const std::unique_ptr<Group>& group : groups_.Groups()) {
        group->RemoveServerName(name);
    }
    servers_.Remove(record);
    return 0;
}

void CMainFrame::RemoveServersAndRows(const std::vector<ServerRecordPtr>& records) {
    std::unordered_set<const ServerRecord*> leaving;
    std::unordered_set<std::string> names;
    for (const ServerRecordPtr& record : records) {
        leaving.insert(record.get());
        names.insert(GetUserFields(*record).serverName);
    }
    for (ServerPane* pane : panes_) {
        pane->RemoveServerRows(leaving);
    }
    rootGroup_->RemoveServerNames(names);
    for (const std::unique_ptr<Group>& group : groups_.Groups()) {
        group->RemoveServerNames(names);
    }
    servers_.Remove(records);
}

void CMainFrame::SetIpSearchOptions(int option, int option2) {
    settings_.options.ipSearchOption = option;
    settings_.options.ipSearchOption2 = option2;
}

// With the program folder /opt/app, the default mode gives /opt/app/Velmoor.kdx and the untitled
// mode a file beside it. A chosen file's path is used whole, without the program folder.
QString CMainFrame::ExitConfigFile() const {
    switch (configMode_) {
    case ConfigChosen:
        return configPath_;
    case ConfigUntitled:
        return programFolder_ + QStringLiteral("/Untitled Config File.kdx");
    default:
        return programFolder_ + QStringLiteral("/") + configFileName_;
    }
}

void CMainFrame::LoadConfig() {
    const QString path = programFolder_ + configPath_;
    NoteConfigRead(path, ReadKdxFile(path.toStdString(), KdxScope::Full, servers_, *rootGroup_,
                                     groups_, settings_));
    const KdxLayout& layout = settings_.layout;
    SetSplitterMode(horizontalSplitter_, layout.hzMode);
    Action(ID_VIEW_LOGPANE)->setChecked(SplitterMode(horizontalSplitter_) == -1);
    SetSplitterMode(verticalSplitter_, layout.vtMode);
    Action(ID_VIEW_TREEPANE)->setChecked(SplitterMode(verticalSplitter_) == -1);
    hzPos_ = layout.hzPos != 0 ? layout.hzPos : kDefaultHzPos;
    vtPos_ = layout.vtPos != 0 ? layout.vtPos : kDefaultVtPos;
    options_.ddnsServerAddress = QString::fromStdString(settings_.options.ddnsServerIp);
    ResetBrowserPath();
}

bool CMainFrame::SaveConfig(const QString& fileName, std::string* error) {
    settings_.layout = CurrentLayout();
    settings_.options.ddnsServerIp = options_.ddnsServerAddress.toStdString();
    settings_.options.browserPath = options_.browserPath.toStdString();
    std::string reason;
    if (!GuardConfigSave(fileName, &reason) ||
        !WriteKdxFile(fileName.toStdString(), KdxScope::Full, servers_, groups_, settings_,
                      &reason)) {
        qWarning("Velmoor: configuration not saved to %s: %s", qUtf8Printable(fileName),
                 reason.c_str());
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }
    return true;
}

// A configuration that cannot be written at close would take the session's changes with the
// window: the user is told why and may save it elsewhere, close anyway or keep the window.
// False when the window stays open.
bool CMainFrame::SaveAtClose() {
    std::string error;
    while (!SaveConfig(ExitConfigFile(), &error)) {
        // When the close comes from a signal nobody is asked: the failed save is given up and the
        // window closes.
        if (closeBySignal_) {
            return true;
        }
        // The message box runs its own event loop, so another close can arrive while it is open;
        // the flag makes closeEvent ignore that one.
        askingAtClose_ = true;
        const QMessageBox::StandardButton answer = seams::MessageBox(
            this,
            QStringLiteral("The configuration could not be saved to %1:\n%2\n\nSave it to "
                           "another file, or close without saving?")
                .arg(ExitConfigFile(), QString::fromStdString(error)),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Warning,
            caption_);
        askingAtClose_ = false;
        // The signal may also have come while the box was open, so it is tested again, and then
        // outweighs the answer.
        if (closeBySignal_ || answer == QMessageBox::Discard) {
            return true;
        }
        // Cancel, or any answer other than Save, keeps the window open with nothing torn down.
        if (answer != QMessageBox::Save) {
            return false;
        }
        SaveConfigAs(); // once saved as, the exit save goes to that file
    }
    return true;
}

// The window's final size is known once it shows; the bars go to their stored positions then.
void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // Zero delay puts the call behind the events already being handled, so the layout has its
        // real size by then. shown_ limits this to the first show; showing the window again later
        // keeps the bars where the user put them.
        QTimer::singleShot(0, this, &CMainFrame::ApplySplitterPositions);
    }
}

// Save first (the records' user fields are all the file needs), then OnDestroy stops the
// manager, whose disconnect events run through OnServerState while the panes still exist.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (askingAtClose_) {
        event->ignore(); // the close already running asks about its save
        return;
    }
    // A close event after the teardown is simply accepted, without a second save or a second
    // OnDestroy.
    if (!destroyed_) {
        if (!SaveAtClose()) {
            event->ignore();
            return;
        }
        OnDestroy();
    }
    event->accept();
}

void CMainFrame::OnDestroy() {
    destroyed_ = true;
    // The popups' streams use peers of protocol instances of their own.
    ClosePopupViewers();
    manager_.Stop();
    // Save-all-logs threads and PTZ questions of closed dialogs end once their sessions are
    // gone. One still inside the protocol library keeps the peer pool: it is left to the
    // process's end rather than freed under the thread.
    const bool threadsEnded =
        WaitForLogSaveThreads(kThreadEndWait) && PtzFirmwareQueries::WaitForAll(kThreadEndWait);
    while (tabView_->count() > 0) {
        tabView_->removeTab(0);
    }
    for (ServerPane* pane : panes_) {
        pane->DeleteAllRows();
    }
    groups_.DeleteAll();
    servers_.DeleteAll();
    if (threadsEnded) {
        quevo_peer_pool_destroy(); // every protocol instance has ended
    }
    currentGroup_ = nullptr;
    {
        const QSignalBlocker blocker(groupTree_);
        groupTree_->clear();
    }
    rootGroup_.reset();
}

// May be called from a worker thread: postEvent is thread-safe, takes ownership of the event and
// returns at once. The event is handled later in customEvent, on the thread the frame belongs to.
void CMainFrame::Post(ServerEventCode code, const ServerRecordPtr& record) {
    QCoreApplication::postEvent(this, new ServerMessageEvent(WM_SERVER_STATE, code, record));
}

void CMainFrame::PostError(ServerErrorCode code, const ServerRecordPtr& record) {
    QCoreApplication::postEvent(this, new ServerMessageEvent(WM_SERVER_ERROR, code, record));
}

// Unlike Post, this runs the whole handler before it returns. The handler updates widgets, so the
// call has to be made on the user interface thread.
void CMainFrame::Send(ServerEventCode code, const ServerRecordPtr& record) {
    OnServerState(code, record);
}

void CMainFrame::PostNotice(const std::string& text) {
    QCoreApplication::postEvent(this, new NoticeEvent(text));
}

void CMainFrame::customEvent(QEvent* event) {
    if (event->type() == MessageEventType(WM_MANAGER_NOTICE)) {
        // The notice is the one event tested against destroyed_ here; state events are tested in
        // OnServerState.
        if (!destroyed_) {
            logPane_->AddRow(logRules_->NextRowNumber(),
                             QString::fromStdString(static_cast<NoticeEvent*>(event)->text),
                             QString(), QString(), EventLogTimeNow());
        }
    } else if (event->type() == MessageEventType(WM_SERVER_STATE)) {
        auto* message = static_cast<ServerMessageEvent*>(event);
        OnServerState(static_cast<ServerEventCode>(message->code), message->record);
    } else if (event->type() == MessageEventType(WM_SERVER_ERROR)) {
        auto* message = static_cast<ServerMessageEvent*>(event);
        OnServerError(static_cast<ServerErrorCode>(message->code), message->record);
    } else {
        // Events of other types go to the base class.
        QMainWindow::customEvent(event);
    }
}

void CMainFrame::OnServerState(ServerEventCode code, const ServerRecordPtr& record) {
    if (!record || record->removed.load() || rootGroup_ == nullptr) {
        return;
    }
    UpdateServerRows(record);
    if (logDialog_) {
        logDialog_(record);
    }
    if (upgradeDialog_) {
        upgradeDialog_(record);
    }
    if (serverSetupDialog_) {
        serverSetupDialog_(record);
    }
    if (testDialog_ != nullptr) {
        testDialog_->OnNetNotify(code, record);
    }
    if (diskDialog_ != nullptr) {
        diskDialog_->OnNetNotify(code, record);
    }
    // The local time and the fields are read only for the events that can give a log row.
    if (!EventLogRules::MayLog(code)) {
        return;
    }
    const ServerUserFields fields = GetUserFields(*record);
    const QString time = EventLogTimeNow();
    const QString text = logRules_->RowText(code, fields.serverName, time);
    if (!text.isEmpty()) {
        logPane_->AddRow(logRules_->NextRowNumber(), text,
                         QString::fromStdString(fields.serverName),
                         QString::fromStdString(fields.address), time);
    }
}

// An error changes no rows and adds nothing to the log; it goes to a dialog only if that dialog is
// open on the same record, compared by pointer.
void CMainFrame::OnServerError(ServerErrorCode code, const ServerRecordPtr& record) {
    if (!record || record->removed.load()) {
        return;
    }
    if (testDialog_ != nullptr && testDialog_->GetServer() == record) {
        testDialog_->OnNetError(code, record);
    }
    if (diskDialog_ != nullptr && diskDialog_->GetServer() == record) {
        diskDialog_->OnNetError(code, record);
    }
}

void CMainFrame::OnSortBusy(int busy) {
    // The value goes on unchanged as the manager's pause setting, so a sort that reports itself
    // busy must also report its end.
    manager_.SetPause(busy);
}

// The new follower replaces the one before it, and an empty one ends the calls from OnServerState.
// A dialog has to clear its follower before what the follower refers to is gone.
void CMainFrame::SetLogDialogFollower(ServerFollower follower) {
    logDialog_ = std::move(follower);
}
void CMainFrame::SetUpgradeDialogFollower(ServerFollower follower) {
    upgradeDialog_ = std::move(follower);
}
void CMainFrame::SetServerSetupDialogFollower(ServerFollower follower) {
    serverSetupDialog_ = std::move(follower);
}
