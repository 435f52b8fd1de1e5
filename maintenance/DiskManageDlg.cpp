// The disk management dialog.
#include "maintenance/DiskManageDlg.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "maintenance/DiskTexts.h"
#include "maintenance/ServerIdentity.h"
#include "maintenance/TestDialogParts.h"
#include "platform/DebugTrace.h"
#include "uikit/DialogSeams.h"

namespace {

// Shows one server's identity and disk state and lets the user order a format. The timer and a new
// connection raise flags in the shared record; a later disk event reaches OnNetNotify, and
// ShowDisk copies the six words under the record's lock and has DiskDisplayFor turn them into
// texts. OnInitDialog makes the dialog known to the frame and OnDestroy undoes that, with open_
// marking the time between. Both buttons, the window's close and the destructor all end in
// OnDestroy, which acts once per opening.
std::array<int32_t, 6> DiskWords(const ServerRecord& record) {
    std::lock_guard<std::mutex> guard(record.lock);
    return record.diskInfo;
}

} // namespace

// Only builds the widgets and sets the timer up; the record is not read and nothing is requested
// until Open.
CDiskManageDlg::CDiskManageDlg(IConsoleFrame& frame, const ServerRecordPtr& record, QWidget* parent)
    : QDialog(parent), frame_(frame), record_(record) {
    setWindowTitle(QStringLiteral("Disk Manage"));
    auto* grid = new QGridLayout;
    // rowCount() is asked anew for each row, so the order of these calls is the order on screen.
    auto value = [this, grid](const char* label, int id) {
        return AddValueRow(grid, grid->rowCount(), QString::fromUtf8(label), id, QString(), this);
    };
    address_ = value("Address:", IDC_ADDRESS);
    systemId_ = value("System ID:", IDC_SYSTEM_ID);
    model_ = value("Model:", IDC_MODEL);
    type_ = value("Type:", IDC_TYPE);
    firmware_ = value("Firmware Version:", IDC_FIRMWARE);
    grid->addItem(new QSpacerItem(0, 10), grid->rowCount(), 0);
    status_ = value("Disk Status :", IDC_DISK_STATUS);
    size_ = value("Disk Size :", IDC_DISK_SIZE);
    free_ = value("Free Space :", IDC_FREE_SPACE);
    // The sizes are right-aligned in a field of ten characters.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    size_->setFont(fixed);
    free_->setFont(fixed);
    grid->setColumnStretch(1, 1);

    format_ = new QPushButton(QStringLiteral("Disk Format"), this);
    format_->setObjectName(QString::number(IDC_DISK_FORMAT));
    // Dialog buttons are auto-default in Qt; with that off, Enter cannot press "Disk Format" by
    // accident.
    format_->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QString::number(IDC_CLOSE));
    close->setAutoDefault(false);
    connect(format_, &QPushButton::clicked, this, &CDiskManageDlg::OnDiskFormat);
    connect(close, &QPushButton::clicked, this, &CDiskManageDlg::OnCloseButton);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(format_);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(520);

    timer_.setObjectName(QString::number(kTimerId));
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &CDiskManageDlg::OnTimer);
}

// Covers a dialog destroyed without done(), so the frame keeps no pointer to it; after done() this
// does nothing.
CDiskManageDlg::~CDiskManageDlg() {
    OnDestroy();
}

int CDiskManageDlg::DoModal() {
    Open();
    return exec();
}

void CDiskManageDlg::Open() {
    OnInitDialog();
}

void CDiskManageDlg::OnInitDialog() {
    const ServerIdentityTexts identity = ReadServerIdentity(*record_);
    address_->setText(QString::fromStdString(identity.address));
    systemId_->setText(QString::fromLocal8Bit(identity.systemId));
    model_->setText(QString::fromStdString(identity.model));
    type_->setText(QString::fromStdString(identity.type));
    firmware_->setText(QString::fromLocal8Bit(identity.firmware));
    // Stays off until ShowDisk finds a state that allows a format.
    format_->setEnabled(false);
    // Set before the frame learns of the dialog, because OnNetNotify ignores events while it is
    // false.
    open_ = true;
    frame_.SetDiskDialog(this);
    // The first read is requested now instead of one timer period later.
    AskDiskInfo();
    timer_.start();
}

// Only the request is renewed: the last values read stay until a new read replaces them, so
// the panes and reports never show a disk just read as unknown.
void CDiskManageDlg::AskDiskInfo() {
    if (record_->state.load() == StateConnected) {
        // A flag, not a count: ticks that pass while a request is pending do not pile up.
        record_->diskInfoRequest = 1;
    }
}

void CDiskManageDlg::OnTimer() {
    AskDiskInfo();
}

void CDiskManageDlg::OnNetNotify(uint32_t code, const ServerRecordPtr& record) {
    // The order matters: events of other servers, or for a closed dialog, never reach
    // QueueServerState. When it returns true the event needs nothing more here.
    if (record != record_ || !open_ ||
        QueueServerState(this, code, &CDiskManageDlg::OnServerState)) {
        return;
    }
    switch (code) {
    case WP_CA_DISKINFO:
        ShowDisk();
        break;
    case WP_CA_DISKFORMAT:
        // Zero is passed over silently. The queued call has the dialog as its context object, so
        // Qt drops it if the dialog is destroyed first.
        if (record_->diskFormatResult.load() != 0) {
            // Shown after the event's handling, not inside it.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    seams::MessageBox(this, QStringLiteral("Error on disk formatting"),
                                      QMessageBox::Ok, QMessageBox::NoIcon, caption_);
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

// Errors are only traced; the panes and the request flags stay as they are.
void CDiskManageDlg::OnNetError(uint32_t, const ServerRecordPtr&) {
    platform::DebugTrace("CDiskManageDlg::OnNetError\r\n");
}

// One copy of the words feeds every pane, so status and sizes come from the same read. With an
// unlisted sub-state of DISK_FORMATTING_PHASE, say 9, the status keeps its text while the sizes
// and the button are still written.
void CDiskManageDlg::ShowDisk() {
    const DiskDisplay show = DiskDisplayFor(DiskWords(*record_));
    if (show.statusChanged) {
        status_->setText(QString::fromStdString(show.status));
    }
    size_->setText(QString::fromStdString(show.size));
    free_->setText(QString::fromStdString(show.freeSpace));
    format_->setEnabled(show.formatEnabled);
}

// Tests open_ itself, as it can be called after OnDestroy. A lost connection withdraws the pending
// read and disables the format but leaves the last texts; a new one asks at once, and the button
// waits for the next ShowDisk.
void CDiskManageDlg::OnServerState(int state) {
    if (!open_) {
        return;
    }
    if (state == WP_CA_DISCONNECTED) {
        record_->diskInfoRequest = 0;
        format_->setEnabled(false);
    } else if (state == WP_CA_CONNECTED) {
        AskDiskInfo();
    }
}

void CDiskManageDlg::OnDiskFormat() {
    // The two-argument arg() below fills both places in one pass, so a server name containing "%2"
    // is not itself replaced by the address.
    const ServerUserFields fields = GetUserFields(*record_);
    // A format erases the recordings: the question names the server it concerns.
    const QString question =
        QStringLiteral("Do you really want to format the disk?\n\nName : %1\nAddress : %2")
            .arg(QString::fromStdString(fields.serverName), QString::fromStdString(fields.address));
    if (seams::MessageBox(this, question, QMessageBox::Ok | QMessageBox::Cancel,
                          QMessageBox::NoIcon, caption_) != QMessageBox::Ok) {
        return;
    }
    // A format goes only to the session the user saw; the manager drops it with a lost session,
    // so the state is read again once the request is set.
    record_->diskFormatRequest = 1;
    // Tested before the flag was set, a session lost in between could leave the request waiting
    // for the next session.
    if (record_->state.load() != StateConnected) {
        record_->diskFormatRequest = 0;
        seams::MessageBox(this, QStringLiteral("Server Disconnected. The disk was not formatted."),
                          QMessageBox::Ok, QMessageBox::Critical, caption_);
        return;
    }
    // Stands until a disk event brings another status.
    status_->setText(QStringLiteral("Disk formatting : Reboot for starting..."));
}

// Goes by the record's current state word, not by the text on screen; unless a format is running
// it agrees without asking.
bool CDiskManageDlg::ConfirmClose() {
    if (!DiskFormatting(DiskWords(*record_)[0])) {
        return true;
    }
    return seams::MessageBox(this,
                             QStringLiteral("Disk format is in progress.\n\rDo you really want "
                                            "to close the window?\r\n(Disk format keeps going "
                                            "on after closing the window.)"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon,
                             caption_) == QMessageBox::Ok;
}

void CDiskManageDlg::OnCloseButton() {
    if (ConfirmClose()) {
        done(IDC_CLOSE);
    }
}

// Differs from OnCloseButton only in the result, 0 instead of 1086. Escape comes here too, through
// reject().
void CDiskManageDlg::OnClose() {
    if (ConfirmClose()) {
        done(0);
    }
}

// Cleans up before QDialog::done ends exec(), so the flags are withdrawn by the time DoModal
// returns.
void CDiskManageDlg::done(int code) {
    OnDestroy();
    QDialog::done(code);
}

// Runs from done() and again from the destructor; open_ makes the second call harmless to flags
// that another dialog may have set since.
void CDiskManageDlg::OnDestroy() {
    if (!open_) {
        return;
    }
    open_ = false;
    timer_.stop();
    record_->diskInfoRequest = 0;
    record_->diskFormatRequest = 0; // a format not sent yet goes with the dialog
    frame_.SetDiskDialog(nullptr);
}
