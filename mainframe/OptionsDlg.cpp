/*
 * Builds the options dialog in code and keeps two copies of each value: the text being edited in
 * the controls and the accepted text in the members. The constructor fills the controls from the
 * members, and OnOK copies back only after both checks pass. The caller reads the members once
 * exec has returned Accepted.
 */
#include "mainframe/OptionsDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainframe/AppOptions.h"
#include "mainframe/OptionsChecks.h"
#include "uikit/DialogSeams.h"

// The members are set before OnInitDialog runs, since the edit fields take their first text from
// them.
COptionsDlg::COptionsDlg(const QString& ddnsServerAddress, const QString& browserPath,
                         QWidget* parent)
    : QDialog(parent), ddnsServerAddress_(ddnsServerAddress), browserPath_(browserPath) {
    OnInitDialog();
}

void COptionsDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("Options"));
    setObjectName(QString::number(IDD));

    auto* ddnsGroup = new QGroupBox(QStringLiteral("DDNS Server IP Address"), this);
    ddnsEdit_ = new QLineEdit(ddnsServerAddress_, ddnsGroup);
    ddnsEdit_->setObjectName(QString::number(IDC_DDNS_ADDRESS));
    // Also cuts a longer address that was passed in, as QLineEdit truncates its present text to
    // the limit.
    ddnsEdit_->setMaxLength(255);
    (new QVBoxLayout(ddnsGroup))->addWidget(ddnsEdit_);

    auto* browserGroup = new QGroupBox(QStringLiteral("Internet Explorer"), this);
    browserEdit_ = new QLineEdit(browserPath_, browserGroup);
    browserEdit_->setObjectName(QString::number(IDC_BROWSER_PATH));
    auto* browse = new QPushButton(QStringLiteral("..."), browserGroup);
    browse->setObjectName(QString::number(IDC_BROWSE));
    browse->setFixedWidth(32);
    // Push buttons in a dialog are auto-default, so a focused one would take the Enter key; with
    // this off here and on Cancel, Enter stays with OK.
    browse->setAutoDefault(false);
    auto* browserRow = new QHBoxLayout(browserGroup);
    browserRow->addWidget(browserEdit_, 1);
    browserRow->addWidget(browse);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ddnsGroup);
    layout->addWidget(browserGroup);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(ok, &QPushButton::clicked, this, &COptionsDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &COptionsDlg::OnCancel);
    connect(browse, &QPushButton::clicked, this, &COptionsDlg::OnBrowse);
}

void COptionsDlg::OnBrowse() {
    // Programs carry no extension here: every file is offered first.
    const QString path =
        seams::FileDialog(this, {false, QStringLiteral("Open"),
                                 QStringLiteral("All Files (*);;Internet Explorer Files  (*.exe)"),
                                 QStringLiteral("exe")});
    // An empty path means that no file was chosen, and the typed text stays. A chosen path is not
    // checked until OK.
    if (!path.isEmpty()) {
        browserEdit_->setText(path);
    }
}

// Each value comes from its own control, as the user left it; a bad one keeps the dialog open.
void COptionsDlg::OnOK() {
    const QString ddns = ddnsEdit_->text().trimmed();
    const QString browser = browserEdit_->text().trimmed();
    std::string message = CheckDdnsServerAddress(ddns.toStdString());
    // Follows the check that ran last, so the focus goes to the field the message is about. The
    // browser is checked only once the address has passed, which gives one message at a time.
    QLineEdit* wrong = ddnsEdit_;
    if (message.empty()) {
        message = CheckBrowserPath(browser.toStdString(), kDefaultBrowserPath.toStdString());
        wrong = browserEdit_;
    }
    if (!message.empty()) {
        seams::MessageBox(this, QString::fromStdString(message), QMessageBox::Ok,
                          QMessageBox::Warning);
        wrong->setFocus();
        return;
    }
    // Stored together after both checks, so a refused entry never leaves one new value beside an
    // old one.
    ddnsServerAddress_ = ddns;
    browserPath_ = browser;
    done(QDialog::Accepted);
}

// The reject override leads here, so Escape takes this path as well. It has to call done and not
// reject, which would call back into this method without end.
void COptionsDlg::OnCancel() {
    done(QDialog::Rejected);
}
