// The save-all-logs dialog.
#include "maintenance/SaveLogAllDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "uikit/DescriptorReserve.h"
#include "uikit/DialogSeams.h"

namespace {

// Columns 0 to 3 of a Servers pane row: state, name, address and, when Connected, the MAC.
QStringList ServerColumns(const ServerRecord& record) {
    // Locks the record itself, so the caller must not hold its lock. The one state value decides
    // both the state text and whether the MAC is filled.
    std::lock_guard<std::mutex> guard(record.lock);
    const int32_t state = record.state.load();
    return {QString::fromUtf8(ServerStateText(state)), QString::fromStdString(record.serverName),
            QString::fromStdString(record.address),
            state == StateConnected ? QString::fromStdString(DeviceInfoMacText(record.deviceInfo))
                                    : QString()};
}

} // namespace

CSaveLogAllDlg::CSaveLogAllDlg(IConsoleFrame& frame, const QString& folder, QWidget* parent)
    : QDialog(parent), frame_(frame), saveFolder_(folder), list_(new QTreeWidget(this)),
      selectAll_(new QCheckBox(QStringLiteral("Select all"), this)),
      progress_(new QProgressBar(this)), progressText_(new QLabel(QStringLiteral("0 / 0"), this)),
      pathEdit_(new QLineEdit(this)),
      setPath_(new QPushButton(QStringLiteral("Set save path"), this)),
      save_(new QPushButton(QStringLiteral("Save"), this)) {
    setWindowTitle(QStringLiteral("Save log all"));
    list_->setObjectName(QString::number(IDC_SERVER_LIST));
    selectAll_->setObjectName(QString::number(IDC_SELECT_ALL));
    progress_->setObjectName(QString::number(IDC_PROGRESS));
    progressText_->setObjectName(QString::number(IDC_PROGRESS_TEXT));
    pathEdit_->setObjectName(QString::number(IDC_SAVE_PATH));
    setPath_->setObjectName(QString::number(IDC_SET_SAVE_PATH));
    save_->setObjectName(QString::number(IDC_SAVE));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // The same number that OnClose passes to done.
    close->setObjectName(QStringLiteral("2"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->hide();
    selectAll_->hide();

    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("State"), QStringLiteral("Name"),
                            QStringLiteral("IP/Domain Name"), QStringLiteral("MAC Address")});
    const int widths[] = {100, 120, 100, 120};
    for (int column = 0; column < 4; ++column) {
        // No heading is cut: a column is at least as wide as its heading.
        list_->setColumnWidth(column,
                              std::max(widths[column], list_->header()->sectionSizeHint(column)));
    }
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The count is shown by the label beside the bar instead.
    progress_->setTextVisible(false);
    pathEdit_->setReadOnly(true);
    // Without this, a focused button would take over as the default one; Enter is meant for Save,
    // wherever the focus is in the dialog.
    setPath_->setAutoDefault(false);
    close->setAutoDefault(false);
    save_->setDefault(true);

    connect(setPath_, &QPushButton::clicked, this, &CSaveLogAllDlg::OnSetSavePath);
    connect(save_, &QPushButton::clicked, this, &CSaveLogAllDlg::OnSave);
    connect(close, &QPushButton::clicked, this, &CSaveLogAllDlg::OnClose);
    connect(selectAll_, &QCheckBox::toggled, this, &CSaveLogAllDlg::OnSelectAll);

    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(progressText_);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathEdit_, 1);
    pathRow->addWidget(setPath_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(close);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(selectAll_);
    layout->addLayout(progressRow);
    layout->addLayout(pathRow);
    layout->addLayout(buttons);
    resize(500, 533);
    // Last, because it fills widgets and sets off a signal that must already be built and
    // connected.
    OnInitDialog();
}

CSaveLogAllDlg::~CSaveLogAllDlg() {
    run_.reset(); // cancels: no result of its threads reaches this dialog any more
}

void CSaveLogAllDlg::OnInitDialog() {
    // This emits toggled and so runs OnSelectAll, but the list is still empty then; each row
    // therefore gets its own tick below.
    selectAll_->setChecked(true);
    const std::vector<ServerRecordPtr> records = frame_.ServerPaneRecords();
    for (const ServerRecordPtr& record : records) {
        auto* item = new QTreeWidgetItem(list_, ServerColumns(*record));
        item->setCheckState(0, Qt::Checked);
    }
    progressText_->setText(QStringLiteral("0 / %1").arg(records.size()));
    pathEdit_->setText(saveFolder_);
}

// A cancelled choice comes back empty and leaves the earlier folder in force. The new one is kept
// in saveFolder_, which the next run uses and which SaveFolder returns to the caller after the
// dialog has ended.
void CSaveLogAllDlg::OnSetSavePath() {
    const QString folder =
        seams::FolderDialog(this, QStringLiteral("Select save folder"), saveFolder_);
    if (folder.isEmpty()) {
        return;
    }
    saveFolder_ = folder;
    pathEdit_->setText(saveFolder_);
}

void CSaveLogAllDlg::OnSave() {
    if (run_) {
        return;
    }
    if (saveFolder_.isEmpty()) {
        seams::MessageBox(this, QStringLiteral("Please set save path."), QMessageBox::Ok,
                          QMessageBox::Critical, caption_);
        return;
    }
    if (!uikit::EnoughDescriptorsFor(this, frame_.ConnectionManager(),
                                     QStringLiteral("save the logs"))) {
        return;
    }
    const std::vector<ServerRecordPtr> records = frame_.ServerPaneRecords();
    const int total = static_cast<int>(records.size());
    progressText_->setText(QStringLiteral("0 / %1").arg(total));
    progress_->setRange(0, std::max(total, 1));
    progress_->setValue(0);
    setPath_->setEnabled(false);
    save_->setEnabled(false);
    const int runId = ++runId_;
    run_ = std::make_unique<LogSaveRun>(
        frame_.ConnectionManager().GetInstance(), records, saveFolder_.toLocal8Bit().toStdString(),
        settings_, [this, runId](const LogSaveCounts& counts, bool finished) {
            QMetaObject::invokeMethod(
                this, [this, runId, counts, finished] { OnRunProgress(runId, counts, finished); },
                Qt::QueuedConnection);
        });
}

void CSaveLogAllDlg::ShowProgress(const LogSaveCounts& counts) {
    // The bar is held at its maximum, while the label shows the counts as they are. With 3 of 8
    // done it reads "3 / 8".
    progress_->setValue(std::min(counts.Done(), progress_->maximum()));
    progressText_->setText(QStringLiteral("%1 / %2").arg(counts.Done()).arg(counts.total));
}

// Runs on the dialog's thread for each queued report. The last one, with finished set, also ends
// the run, gives the buttons back and shows the summary.
void CSaveLogAllDlg::OnRunProgress(int runId, const LogSaveCounts& counts, bool finished) {
    if (!run_ || runId != runId_) {
        return; // a closed run's late word
    }
    ShowProgress(counts);
    if (!finished) {
        return;
    }
    // Dropped before the buttons return, since OnSave does nothing while run_ is set. A report
    // still queued behind this one then fails the test at the top.
    run_.reset();
    // With nothing to do, Done leaves the bar at 0 of 1; filling it shows the run as complete.
    if (counts.total == 0) {
        progress_->setValue(progress_->maximum());
    }
    setPath_->setEnabled(true);
    save_->setEnabled(true);
    // The chained arg calls fill %1 to %4 in turn, so the order of the counts must follow the
    // order of the lines in the text.
    seams::MessageBox(this,
                      QStringLiteral("Complete to save logs.\r\nTotal server count : %1\r\nSuccess "
                                     "to save : %2\r\nFail to call get log : %3\r\nDisconnect or "
                                     "Try connection or ID/PW mismatch : %4")
                          .arg(counts.total)
                          .arg(counts.saved)
                          .arg(counts.failed)
                          .arg(counts.notConnected),
                      QMessageBox::Ok, QMessageBox::NoIcon, caption_);
}

// Escape also comes here, through reject. The run is dropped before the dialog ends, so its queued
// reports find run_ empty. The 2 becomes the result of DoModal.
void CSaveLogAllDlg::OnClose() {
    run_.reset();
    done(2);
}

// Sets the rows from the box's present state, so it can be called directly as well as by the
// toggled signal.
void CSaveLogAllDlg::OnSelectAll() {
    const Qt::CheckState state = selectAll_->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        list_->topLevelItem(row)->setCheckState(0, state);
    }
}
