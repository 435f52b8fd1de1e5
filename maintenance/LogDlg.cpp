// The device log dialog.
#include "maintenance/LogDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "maintenance/LogText.h"
#include "uikit/DialogSeams.h"

namespace {

// Lists one device's log and saves it to a file. Opening registers a follower with the frame and
// raises the fetch flag in the record; when an event finds a log waiting there, AddLogText takes
// it out under the record's lock and adds it to both the list and lines_. OnSave writes from
// lines_, not from the widget. Closing or destroying the dialog removes the follower and withdraws
// the flags.
constexpr int kLogColumnWidth = 295; // the narrowest the column gets

} // namespace

CLogDlg::CLogDlg(IConsoleFrame& frame, QWidget* parent)
    : QDialog(parent), frame_(frame), list_(new QTreeWidget(this)) {
    setWindowTitle(QStringLiteral("Log"));
    list_->setObjectName(QString::number(IDC_LOG_LIST));
    list_->setColumnCount(1);
    list_->setHeaderLabels({QStringLiteral("log")});
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnWidth(0, kLogColumnWidth);
    list_->setUniformRowHeights(true);
    // Long lines are shown whole: the column grows to the widest row and the list scrolls
    // sideways to it.
    list_->setTextElideMode(Qt::ElideNone);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A stretched last section would be tied to the list's width and override the width AddLogText
    // sets.
    list_->header()->setStretchLastSection(false);
    // -1 makes Qt measure all rows, not just the visible ones, so a long line further down still
    // widens the column.
    list_->header()->setResizeContentsPrecision(-1);

    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QString::number(IDC_SAVE));
    // Leaves Enter to OK, the default button.
    save->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(save, &QPushButton::clicked, this, &CLogDlg::OnSave);
    connect(ok, &QPushButton::clicked, this, &CLogDlg::OnOK);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(342, 348);
}

CLogDlg::~CLogDlg() {
    OnDestroy();
}

// A null record gives the same result as a cancelled dialog; it must not reach Open, which uses
// the record unchecked.
int CLogDlg::DoModal(const ServerRecordPtr& record) {
    if (!record) {
        return 2;
    }
    Open(record);
    return exec();
}

void CLogDlg::Open(const ServerRecordPtr& record) {
    record_ = record;
    OnInitDialog();
}

void CLogDlg::OnInitDialog() {
    // The same dialog can be opened again, so the rows of the previous run go first.
    list_->clear();
    lines_.clear();
    open_ = true;
    // The lambda holds a bare `this`, which is why OnDestroy must remove it. The fetch is
    // requested last, when the dialog is ready to take the answer.
    frame_.SetLogDialogFollower([this](const ServerRecordPtr& record) { AddLogText(record); });
    record_->logDialogOpen = 1;
    record_->logFetchRequest = 1;
}

void CLogDlg::AddLogText(const ServerRecordPtr& record) {
    // Only this dialog's server: another's log left waiting is not this one's.
    if (!record || record != record_ || !open_) {
        return;
    }
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        if (!LogWaiting(record->logBuffer.data(), record->logBuffer.size())) {
            return;
        }
        lines = LogLines(record->logBuffer.data(), record->logBuffer.size());
        // Marks the log as taken, so the next event does not list it again. Done under the same
        // lock as the read, so a log stored in between cannot be wiped unread.
        record->logBuffer[0] = 0;
    }
    // The row gets a converted copy, then the original bytes move into lines_; the move must come
    // second because it empties `line`.
    for (std::string& line : lines) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromLocal8Bit(line));
        lines_.push_back(std::move(line));
    }
    list_->resizeColumnToContents(0);
    // Fitting to contents can also shrink the column: a widest row of 120 pixels gives 295, one of
    // 900 stays 900.
    list_->setColumnWidth(0, std::max(list_->columnWidth(0), kLogColumnWidth));
}

// Does its work once per opening, though done() and the destructor both call it. Clearing the
// request also drops a fetch not yet made.
void CLogDlg::OnDestroy() {
    if (!open_) {
        return;
    }
    open_ = false;
    frame_.SetLogDialogFollower({});
    record_->logDialogOpen = 0;
    record_->logFetchRequest = 0;
}

void CLogDlg::done(int code) {
    OnDestroy();
    QDialog::done(code);
}

void CLogDlg::OnSave() {
    if (!record_) {
        return;
    }
    const QString path = seams::FileDialog(
        this, {true, QStringLiteral("Save As"),
               QStringLiteral("Log Files  (*.log);;All Files (*.*)"), QStringLiteral("log")});
    if (path.isEmpty()) {
        return;
    }
    // Built after the path is chosen, so rows added while the file dialog was up are included.
    const std::string text =
        LogFileText(ReadLogFileIdentity(*record_), lines_, LogFileStyle::Single);
    // Written whole or not at all, so a failure at any step is this one message.
    if (!WriteLogFile(path.toLocal8Bit().toStdString(), text, nullptr)) {
        seams::MessageBox(this, QStringLiteral("Fail to create file"), QMessageBox::Ok,
                          QMessageBox::NoIcon, caption_);
    }
}
