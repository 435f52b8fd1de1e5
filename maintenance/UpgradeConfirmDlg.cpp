/*
 * Asks one question per listed server and keeps the answers in the entry list, which the caller
 * reads back by record afterwards. Servers and the new version have to be set before the dialog
 * starts, because the labels are filled when a question is shown. Each button handler stores its
 * answer and then moves on to the next undecided entry, or ends the dialog with the id of that
 * last button. The installed version on display is also the key by which the two "all" buttons
 * pick their servers.
 */
#include "maintenance/UpgradeConfirmDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CUpgradeConfirmDlg::CUpgradeConfirmDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Upgrade Confirmation"));
    setObjectName(QString::number(IDD));
    OnInitDialog();
}

// Apart from the fixed question, the labels stay empty here, since no server is listed yet;
// ShowCurrent fills them.
void CUpgradeConfirmDlg::OnInitDialog() {
    auto label = [this](int id) {
        auto* widget = new QLabel(this);
        widget->setObjectName(QString::number(id));
        return widget;
    };
    serverNameLabel_ = label(IDC_SERVER_NAME);
    installedLabel_ = label(IDC_INSTALLED_VERSION);
    newVersionLabel_ = label(IDC_NEW_VERSION);
    QLabel* question = label(IDC_QUESTION);
    question->setText(QStringLiteral("Do you really want to upgrade?"));

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](int id, const char* text, void (CUpgradeConfirmDlg::*handler)()) {
        auto* widget = new QPushButton(QString::fromUtf8(text), this);
        widget->setObjectName(QString::number(id));
        // A dialog makes its push buttons auto-default, so without this the Enter key could press
        // one and answer by accident.
        widget->setAutoDefault(false);
        connect(widget, &QPushButton::clicked, this, handler);
        buttons->addWidget(widget);
    };
    button(IDC_YES, "Yes", &CUpgradeConfirmDlg::OnYes);
    button(IDC_YES_TO_ALL, "Yes To All", &CUpgradeConfirmDlg::OnYesToAll);
    button(IDC_NO, "No", &CUpgradeConfirmDlg::OnNo);
    button(IDC_NOT_TO_ALL, "Not To All", &CUpgradeConfirmDlg::OnNotToAll);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serverNameLabel_);
    layout->addWidget(installedLabel_);
    layout->addWidget(newVersionLabel_);
    layout->addSpacing(8);
    layout->addWidget(question);
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

// Records are compared by pointer, so the same shared record is listed once, however often it is
// added.
int CUpgradeConfirmDlg::AddServer(const ServerRecordPtr& record) {
    if (!record) {
        return 0;
    }
    for (const Entry& entry : entries_) {
        if (entry.record == record) {
            return 0;
        }
    }
    entries_.push_back(Entry{record});
    return 1;
}

// An entry not yet decided counts as not accepted. Closing the dialog midway does not clear a
// "Yes" given earlier, so the result of DoModal matters as well.
int CUpgradeConfirmDlg::IsAccepted(const ServerRecordPtr& record) const {
    for (const Entry& entry : entries_) {
        if (entry.record == record) {
            return entry.accepted ? 1 : 0;
        }
    }
    return 0;
}

bool CUpgradeConfirmDlg::Begin() {
    if (entries_.empty()) {
        return false;
    }
    current_ = 0;
    ShowCurrent();
    return true;
}

int CUpgradeConfirmDlg::DoModal() {
    if (!Begin()) {
        return IDC_NOT_TO_ALL;
    }
    // exec returns the number handed to done, either a button id from NextUndecided or kClosed
    // from reject.
    return exec();
}

// Needs a non-empty list with current_ inside it; Begin checks the first and NextUndecided keeps
// the second.
void CUpgradeConfirmDlg::ShowCurrent() {
    const ServerRecord& record = *entries_[current_].record;
    {
        // The lock is held only while the texts are copied, so the label updates below run without
        // blocking other users of the record.
        std::lock_guard<std::mutex> guard(record.lock);
        serverName_ = record.serverName;
        installedVersion_ = AnsiFieldText(record.firmwareVersion);
    }
    serverNameLabel_->setText(
        QStringLiteral("Server Name : %1").arg(QString::fromStdString(serverName_)));
    installedLabel_->setText(
        QStringLiteral("Installed Version : %1").arg(QString::fromStdString(installedVersion_)));
    newVersionLabel_->setText(
        QStringLiteral("New Version : %1").arg(QString::fromStdString(newVersion_)));
}

void CUpgradeConfirmDlg::OnYes() {
    entries_[current_].decided = true;
    entries_[current_].accepted = true;
    NextUndecided(IDC_YES);
}

void CUpgradeConfirmDlg::OnNo() {
    entries_[current_].decided = true;
    entries_[current_].accepted = false;
    NextUndecided(IDC_NO);
}

void CUpgradeConfirmDlg::OnYesToAll() {
    DecideAllWithShownVersion(true);
    NextUndecided(IDC_YES_TO_ALL);
}

void CUpgradeConfirmDlg::OnNotToAll() {
    DecideAllWithShownVersion(false);
    NextUndecided(IDC_NOT_TO_ALL);
}

// Takes the whole list, not just the entries after the current one. With installed versions 1.0,
// 1.1 and 1.0, "Yes To All" on the first server accepts the first and third, and the second is
// still asked about.
void CUpgradeConfirmDlg::DecideAllWithShownVersion(bool accepted) {
    for (Entry& entry : entries_) {
        std::string installed;
        {
            std::lock_guard<std::mutex> guard(entry.record->lock);
            installed = AnsiFieldText(entry.record->firmwareVersion);
        }
        if (installed == installedVersion_) {
            entry.decided = true;
            entry.accepted = accepted;
        }
    }
}

void CUpgradeConfirmDlg::NextUndecided(int button) {
    // The search only goes forward, and it skips entries that an "all" button has already decided.
    for (size_t i = current_ + 1; i < entries_.size(); ++i) {
        if (!entries_[i].decided) {
            current_ = i;
            ShowCurrent();
            return;
        }
    }
    done(button);
}

// The inherited reject would end with 0; kClosed differs from that and from every button id.
void CUpgradeConfirmDlg::reject() {
    done(kClosed);
}
