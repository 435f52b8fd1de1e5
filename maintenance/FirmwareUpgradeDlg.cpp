/*
 * Lists connected servers, loads and checks a firmware file, and hands each server accepted in the
 * confirmation to PrepareServerUpgrade; the sending itself happens outside the dialog. Rows are
 * redrawn from the shared records, by the frame's follower on device events and by a one-second
 * timer that also notices the end of the run. Closing has two stages: OnClose asks the transfers
 * to stop, and OnDestroy lets the records go once the senders have stopped or the wait has run
 * out. closing_ and destroyed_ mark these stages and are never reset, so a dialog object serves
 * one run.
 */
#include "maintenance/FirmwareUpgradeDlg.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "connection/ServerEvents.h"
#include "maintenance/UpgradeConfirmDlg.h"
#include "maintenance/UpgradeSteps.h"
#include "uikit/ConsoleFrame.h"
#include "uikit/DialogSeams.h"

namespace {

// A transfer's block and a start on its way both end within the command time-out; the wait
// for the senders is bounded beyond that, so a server no worker visits cannot hold Close.
constexpr int kStopWaitMs = 25000;
// One OnStopTimer round per 100 ms gives at most about 250 rounds within the 25000 ms wait.
constexpr int kStopPollMs = 100;

// Every top-level item of list_ must be of this type: RowRecord, WriteRow and OnUpgrade cast to it
// without a check.
class UpgradeRowItem : public QTreeWidgetItem {
  public:
    explicit UpgradeRowItem(ServerRecordPtr rowRecord) : record(std::move(rowRecord)) {}
    ServerRecordPtr record;
    bool restartSeen = false; // the server went down after the device's end notice
};

// Modes 0 to 2 have a text; a mode of 3 or more leaves the cell empty. It reads deviceInfo, so
// WriteRow calls it with the record's lock held.
QString TypeText(const ServerRecord& record) {
    const uint32_t mode = DeviceInfoSystemMode(record.deviceInfo);
    return mode <= 2 ? QString::fromUtf8(SystemModeText(mode)) : QString();
}

} // namespace

CFirmwareUpgradeDlg::CFirmwareUpgradeDlg(IConsoleFrame& frame, const QString& selection,
                                         QWidget* parent)
    : QDialog(parent), frame_(frame), selection_(selection) {
    OnInitDialog();
    // The follower captures this and searches list_, so it is set only after the list exists, and
    // OnDestroy has to clear it before the dialog goes.
    frame_.SetUpgradeDialogFollower(
        [this](const ServerRecordPtr& record) { UpdateServerRow(record); });
}

CFirmwareUpgradeDlg::~CFirmwareUpgradeDlg() {
    // A dialog deleted without its Close: the transfers are told to end, not waited for.
    if (!destroyed_) {
        // The stop request needs the records of the rows, so it comes before OnDestroy, which
        // empties the list.
        StopServerUpgrades(frame_.ConnectionManager(), RowRecords());
        OnDestroy();
    }
}

void CFirmwareUpgradeDlg::OnInitDialog() {
    caption_ = seams::kCaption;
    setWindowTitle(QStringLiteral("Firmware Upgrade"));
    setObjectName(QString::number(IDD));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(IDC_SERVER_LIST));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Sel"), QStringLiteral("State"), QStringLiteral("Name"),
                            QStringLiteral("Type"), QStringLiteral("Version"),
                            QStringLiteral("Progress")});
    list_->headerItem()->setText(ColSel, QString());
    const int widths[ColCount] = {35, 100, 125, 80, 100, 135};
    for (int column = 0; column < ColCount; ++column) {
        list_->setColumnWidth(column, widths[column]);
        list_->headerItem()->setTextAlignment(column,
                                              column == ColSel ? Qt::AlignLeft : Qt::AlignCenter);
    }
    list_->header()->setStretchLastSection(false);
    list_->setMinimumWidth(585);

    auto* fileLabel = new QLabel(QStringLiteral("Upgrade File"), this);
    pathEdit_ = new QLineEdit(this);
    pathEdit_->setObjectName(QString::number(IDC_FILE_PATH));
    pathEdit_->setReadOnly(true);
    browseButton_ = new QPushButton(QStringLiteral("..."), this);
    browseButton_->setObjectName(QString::number(IDC_BROWSE));
    browseButton_->setFixedWidth(32);
    upgradeButton_ = new QPushButton(QStringLiteral("Upgrade"), this);
    upgradeButton_->setObjectName(QString::number(IDC_UPGRADE));
    upgradeButton_->setEnabled(false);
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    closeButton_->setObjectName(QString::number(IDCLOSE_BUTTON));
    // Without this, Enter could press one of these buttons, as push buttons in a QDialog are
    // auto-default.
    for (QPushButton* button : {browseButton_, upgradeButton_, closeButton_}) {
        button->setAutoDefault(false);
    }
    auto* warning = new QLabel(
        QStringLiteral("WARNING!!!  Please don't power off while upgrade is in progress."), this);
    warning->setObjectName(QString::number(IDC_WARNING));

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(pathEdit_, 1);
    fileRow->addWidget(browseButton_);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(warning, 1);
    buttonRow->addWidget(upgradeButton_);
    buttonRow->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(fileRow);
    layout->addLayout(buttonRow);
    resize(620, 340);

    connect(browseButton_, &QPushButton::clicked, this, &CFirmwareUpgradeDlg::OnBrowse);
    connect(upgradeButton_, &QPushButton::clicked, this, &CFirmwareUpgradeDlg::OnUpgrade);
    connect(closeButton_, &QPushButton::clicked, this, &CFirmwareUpgradeDlg::OnClose);

    // Neither timer starts here: this one runs from an upgrade that was prepared until the run
    // ends, the other only while a close waits for senders.
    progressTimer_ = new QTimer(this);
    progressTimer_->setObjectName(QString::number(kProgressTimerId));
    progressTimer_->setInterval(1000);
    connect(progressTimer_, &QTimer::timeout, this, &CFirmwareUpgradeDlg::OnTimer);
    stopTimer_ = new QTimer(this);
    stopTimer_->setInterval(kStopPollMs);
    connect(stopTimer_, &QTimer::timeout, this, &CFirmwareUpgradeDlg::OnStopTimer);

    const bool all = selection_ == QStringLiteral("no");
    for (const ServerRecordPtr& record : frame_.Servers().Snapshot()) {
        // Only servers connected at this moment get a row. One that drops later keeps its row but
        // loses its tick in UpdateServerRow.
        if (record->state.load() != StateConnected) {
            continue;
        }
        if (all || QString::fromStdString(GetUserFields(*record).address) == selection_) {
            AddServerRow(record);
        }
    }
}

std::vector<ServerRecordPtr> CFirmwareUpgradeDlg::RowRecords() const {
    std::vector<ServerRecordPtr> records;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        records.push_back(RowRecord(row));
    }
    return records;
}

// The row must lie between 0 and topLevelItemCount() - 1, as topLevelItem returns null outside
// that range.
ServerRecordPtr CFirmwareUpgradeDlg::RowRecord(int row) const {
    return static_cast<UpgradeRowItem*>(list_->topLevelItem(row))->record;
}

void CFirmwareUpgradeDlg::WriteRow(QTreeWidgetItem* item, const ServerRecordPtr& record) {
    // The state is read once, so that the state text, the choice to show type and version, and the
    // restart test below agree even if it changes meanwhile.
    const int32_t state = record->state.load();
    item->setText(ColState, QString::fromStdString(UpgradeStateText(state)));
    QString name;
    QString type;
    QString version;
    {
        // The lock covers only the copying of the fields; the widgets are written after it is
        // released.
        std::lock_guard<std::mutex> guard(record->lock);
        name = QString::fromStdString(record->serverName);
        type = TypeText(*record);
        version = QString::fromStdString(AnsiFieldText(record->firmwareVersion));
    }
    item->setText(ColName, name);
    // A server that is not connected keeps the type and version last shown, so these cells do not
    // go blank while a device restarts.
    if (state == StateConnected) {
        item->setText(ColType, type);
        item->setText(ColVersion, version);
    }
    auto* row = static_cast<UpgradeRowItem*>(item);
    // The flag stays set after the server reconnects. A succeeded server is Connected both before
    // and after its restart, and only this flag tells the two apart for the progress text.
    if (record->upgradeState.load() == UPGRADE_SUCCEEDED && state != StateConnected) {
        row->restartSeen = true;
    }
    item->setText(ColProgress,
                  QString::fromStdString(UpgradeProgressText(*record, row->restartSeen)));
    for (int column = ColState; column < ColCount; ++column) {
        item->setTextAlignment(column, Qt::AlignCenter);
    }
}

int CFirmwareUpgradeDlg::AddServerRow(const ServerRecordPtr& record) {
    auto* item = new UpgradeRowItem(record);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    list_->addTopLevelItem(item);
    WriteRow(item, record);
    // WriteRow has just filled the progress cell from the record, which may still hold the state
    // of an earlier upgrade; a connected server starts with the cell blank.
    if (record->state.load() == StateConnected) {
        item->setText(ColProgress, QString());
    }
    item->setCheckState(ColSel, Qt::Checked);
    return list_->indexOfTopLevelItem(item);
}

// Rows are matched by record pointer, not by address or name; -1 means the record has no row.
int CFirmwareUpgradeDlg::FindServerRow(const ServerRecordPtr& record) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (RowRecord(row) == record) {
            return row;
        }
    }
    return -1;
}

int CFirmwareUpgradeDlg::UpdateServerRow(const ServerRecordPtr& record) {
    const int row = FindServerRow(record);
    if (row < 0) {
        return 0;
    }
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // The tick is not put back on reconnect, so a device that restarted after its upgrade joins
    // another run only if the user ticks it again.
    if (record->state.load() != StateConnected) {
        item->setCheckState(ColSel, Qt::Unchecked);
    }
    WriteRow(item, record);
    return 1;
}

void CFirmwareUpgradeDlg::OnBrowse() {
    seams::FileDialogRequest request;
    request.caption = QStringLiteral("Open");
    request.filter =
        QStringLiteral("Upgrade Files  (*.upq);;TI Upgrade Files  (*.img);;All Files (*.*)");
    request.defaultExtension = QStringLiteral("upq");
    const QString path = seams::FileDialog(this, request);
    if (path.isEmpty()) {
        return;
    }
    FirmwareLoad load = FirmwareLoad::OpenFailed;
    // Load reports its outcome through load. Without an image there is no header to take a check
    // result from, so BadKind is passed instead.
    std::unique_ptr<FirmwareImage> image = FirmwareImage::Load(path.toStdString(), &load);
    const std::string refusal =
        FirmwareRefusalText(load, image ? image->Header().check : FirmwareCheck::BadKind);
    if (!refusal.empty()) {
        const bool error = load == FirmwareLoad::OpenFailed || load == FirmwareLoad::ReadFailed;
        seams::MessageBox(this, QString::fromStdString(refusal), QMessageBox::Ok,
                          error ? QMessageBox::Critical : QMessageBox::NoIcon, caption_);
        return; // the file chosen before stays
    }
    // The old image is replaced only here, after the refusal test, so image_, newVersion_ and the
    // path shown always belong to the same file.
    image_ = std::move(image);
    newVersion_ = image_->Header().newVersion;
    pathEdit_->setText(path);
    upgradeButton_->setEnabled(true);
}

void CFirmwareUpgradeDlg::OnUpgrade() {
    if (!image_) {
        seams::MessageBox(this, QStringLiteral("Firmware file not found"), QMessageBox::Ok,
                          QMessageBox::NoIcon, caption_);
        return;
    }
    if (list_->topLevelItemCount() == 0 || closing_) {
        return;
    }
    // What is sent is the file as checked; a file changed since then is not sent in its place.
    if (!image_->SameFileOnDisk()) {
        seams::MessageBox(this,
                          QStringLiteral("The firmware file has changed since it was chosen.\n"
                                         "Please choose it again."),
                          QMessageBox::Ok, QMessageBox::Warning, caption_);
        return;
    }
    CUpgradeConfirmDlg confirm(this);
    confirm.SetNewVersion(newVersion_);
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (list_->topLevelItem(row)->checkState(ColSel) == Qt::Checked) {
            confirm.AddServer(RowRecord(row));
        }
    }
    // Events are still handled while the confirmation is open, so this dialog may have been
    // destroyed and its list emptied by the time it returns.
    if (confirm.DoModal() == CUpgradeConfirmDlg::kClosed || destroyed_) {
        return;
    }
    if (confirm.GetCount() == 0) {
        return;
    }
    int opened = 0;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        const ServerRecordPtr record = RowRecord(row);
        // Acceptance alone does not start a server: one that disconnected during the confirmation
        // was unticked by UpdateServerRow, and the tick is tested again below.
        if (!confirm.IsAccepted(record)) {
            item->setCheckState(ColSel, Qt::Unchecked);
        }
        if (item->checkState(ColSel) == Qt::Checked) {
            // Cleared so that a restart seen in an earlier run is not counted for this one.
            static_cast<UpgradeRowItem*>(item)->restartSeen = false;
            opened += PrepareServerUpgrade(*record, *image_) ? 1 : 0;
        } else {
            record->upgradeSelected = 0;
        }
        WriteRow(item, record);
    }
    // One prepared server is enough: with three ticked and one prepared, opened is 1 and the timer
    // runs. With none, the buttons stay usable.
    if (opened > 0) {
        progressTimer_->start();
        SetBusy(true);
    }
}

// Close is left alone, so a running upgrade can still be ended. Upgrade comes back only if a file
// has been loaded.
void CFirmwareUpgradeDlg::SetBusy(bool busy) {
    upgradeButton_->setEnabled(!busy && image_ != nullptr);
    browseButton_->setEnabled(!busy);
}

// Servers still waiting for their start count as running too: the buttons come back only
// once every selected server has reached an end. The rows of selected servers are rewritten
// here as well: a refused start or an unreadable file is reported as an error only, with no
// device event that would rewrite the row.
void CFirmwareUpgradeDlg::OnTimer() {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const ServerRecordPtr record = RowRecord(row);
        if (record->upgradeSelected.load() != 0) {
            WriteRow(list_->topLevelItem(row), record);
        }
    }
    // Tested after the rows are rewritten, so the last result is drawn before the timer stops.
    if (!UpgradeInProgress(RowRecords())) {
        progressTimer_->stop();
        SetBusy(false);
        closeButton_->setEnabled(true);
    }
}

void CFirmwareUpgradeDlg::OnClose() {
    if (closing_ || destroyed_) {
        return;
    }
    closing_ = true;
    // The progress timer stops first, because OnTimer would enable the buttons again as soon as it
    // found no upgrade in progress.
    progressTimer_->stop();
    upgradeButton_->setEnabled(false);
    browseButton_->setEnabled(false);
    closeButton_->setEnabled(false);
    StopServerUpgrades(frame_.ConnectionManager(), RowRecords());
    if (UpgradeSendersStopped(RowRecords())) {
        OnDestroy();
        done(IDCLOSE_BUTTON);
        return;
    }
    stopClock_.start();
    stopTimer_->start();
}

void CFirmwareUpgradeDlg::OnStopTimer() {
    const std::vector<ServerRecordPtr> records = RowRecords();
    // Asked again each round, so that a transfer whose start was still on its way at the previous
    // request is told to stop too.
    StopServerUpgrades(frame_.ConnectionManager(), records);
    // Once 25000 ms have passed the dialog ends even if a sender is still running.
    if (UpgradeSendersStopped(records) || stopClock_.elapsed() >= kStopWaitMs) {
        stopTimer_->stop();
        OnDestroy();
        done(IDCLOSE_BUTTON);
    }
}

// Runs once, whether reached from a close or from the destructor. The follower is removed before
// the rows are released, so no device event arrives for a list being emptied.
void CFirmwareUpgradeDlg::OnDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    progressTimer_->stop();
    stopTimer_->stop();
    frame_.SetUpgradeDialogFollower({});
    ReleaseServers();
}

void CFirmwareUpgradeDlg::ReleaseServers() {
    // The records are collected from the rows, so this has to come before clear(), which deletes
    // the items.
    ReleaseServerUpgrades(RowRecords());
    list_->clear();
}

void CFirmwareUpgradeDlg::closeEvent(QCloseEvent* event) {
    // Accepting the event would hide the window at once; it has to stay until OnClose or
    // OnStopTimer calls done().
    event->ignore();
    OnClose();
}

// Escape arrives here; the base version would end the dialog without stopping the transfers.
void CFirmwareUpgradeDlg::reject() {
    OnClose();
}
