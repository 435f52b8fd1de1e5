// The add or modify server form: its boxes in the template's order, OK's checks, and the two
// ways the main window and the discovery dialog run it.
#include "provisioning/AddServerDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "provisioning/NewServerDefaults.h"
#include "registry/KdxFile.h"
#include "uikit/DialogSeams.h"

namespace {

// The id, turned into decimal text, becomes the box's object name, and Box() finds the widget by
// that name.
struct BoxSpec {
    int id;
    const char* label;
};
// The order here is the order of the grid rows and of keyboard focus. OnInitDialog and OnOK look
// up each of these ids and use the result unchecked, so an entry can't be dropped without changing
// both.
const BoxSpec kBoxes[] = {{IDC_ADD_SERVER_NAME, "Server Name"},
                          {IDC_ADD_SERVER_ADDRESS, "Address"},
                          {IDC_ADD_SERVER_PORT, "Port"},
                          {IDC_ADD_SERVER_HTTP_PORT, "HTTP Port"},
                          {IDC_ADD_SERVER_ID, "ID"},
                          {IDC_ADD_SERVER_PASSWORD, "Password"}};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

ServerFormTexts NewServerTexts() {
    const NewServerDefaults& defaults = GetNewServerDefaults();
    ServerFormTexts texts;
    texts.basePort = defaults.basePort;
    texts.httpPort = defaults.httpPort;
    texts.loginId = defaults.loginId;
    texts.password = defaults.password;
    return texts;
}

CAddServerDlg::CAddServerDlg(ServerList& servers, QWidget* parent)
    : QDialog(parent), texts(NewServerTexts()), servers_(servers) {
    auto* grid = new QGridLayout;
    int row = 0;
    for (const BoxSpec& spec : kBoxes) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString::number(spec.id));
        box->setMinimumWidth(200);
        auto* label = new QLabel(QString::fromUtf8(spec.label), this);
        label->setBuddy(box);
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1);
        ++row;
    }
    Box(IDC_ADD_SERVER_PASSWORD)->setEchoMode(QLineEdit::Password);

    okButton_ = new QPushButton(QStringLiteral("Add"), this);
    okButton_->setObjectName(QStringLiteral("1"));
    okButton_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    connect(okButton_, &QPushButton::clicked, this, &CAddServerDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CAddServerDlg::OnCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// Returns null for an id that has no entry in kBoxes.
QLineEdit* CAddServerDlg::Box(int id) const {
    return findChild<QLineEdit*>(QString::number(id));
}

int CAddServerDlg::DoModal(const ServerRecordPtr& record, int mode) {
    if (!record) {
        return IDCANCEL;
    }
    OnInitDialog(record, mode);
    // Escape and the window's close button end exec() with 0, which is neither constant; the
    // mapping turns that into IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

// Has to run before OnOK, which writes into the record stored here and picks its checks by the
// stored mode.
void CAddServerDlg::OnInitDialog(const ServerRecordPtr& record, int mode) {
    record_ = record;
    mode_ = mode;
    Box(IDC_ADD_SERVER_NAME)->setText(Text(texts.name));
    Box(IDC_ADD_SERVER_ADDRESS)->setText(Text(texts.address));
    Box(IDC_ADD_SERVER_PORT)->setText(Text(texts.basePort));
    Box(IDC_ADD_SERVER_HTTP_PORT)->setText(Text(texts.httpPort));
    Box(IDC_ADD_SERVER_ID)->setText(Text(texts.loginId));
    Box(IDC_ADD_SERVER_PASSWORD)->setText(Text(texts.password));
    const bool add = mode == kModeAdd;
    setWindowTitle(add ? QStringLiteral("Add Server")
                       : QStringLiteral("Modify Server Information"));
    // A disabled box still gives its text, so OnOK reads the unchanged name back from it in modify
    // mode.
    Box(IDC_ADD_SERVER_NAME)->setEnabled(add);
    okButton_->setText(add ? QStringLiteral("Add") : QStringLiteral("Modify"));
    (add ? static_cast<QWidget*>(Box(IDC_ADD_SERVER_NAME)) : Box(IDC_ADD_SERVER_ADDRESS))
        ->setFocus();
}

void CAddServerDlg::OnOK() {
    ServerFormTexts form;
    form.name = Box(IDC_ADD_SERVER_NAME)->text().toStdString();
    form.address = Box(IDC_ADD_SERVER_ADDRESS)->text().toStdString();
    form.basePort = Box(IDC_ADD_SERVER_PORT)->text().toStdString();
    form.httpPort = Box(IDC_ADD_SERVER_HTTP_PORT)->text().toStdString();
    form.loginId = Box(IDC_ADD_SERVER_ID)->text().toStdString();
    form.password = Box(IDC_ADD_SERVER_PASSWORD)->text().toStdString();
    const FormProblem problem = CheckServerForm(form, mode_ == kModeAdd, servers_);
    if (!problem.Ok()) {
        seams::MessageBox(this, Text(problem.message));
        Box(problem.controlId)->setFocus();
        return;
    }
    if (form.password.empty()) {
        form.password = texts.password; // the password cannot be set to empty here
    }
    if (mode_ == kModeAdd) {
        form.name = KdxServerName(form.name); // as the next load gives it back
    }
    texts = form;
    ServerUserFields fields = GetUserFields(*record_);
    fields.serverName = form.name;
    fields.address = form.address;
    fields.basePort = form.basePort;
    fields.httpPort = form.httpPort;
    fields.loginId = form.loginId;
    fields.password = form.password;
    servers_.SetUserFields(*record_, fields);
    done(IDOK);
}

void CAddServerDlg::OnCancel() {
    done(IDCANCEL);
}

// The record stays local until OK, so Cancel just drops it and the frame never sees it.
ServerRecordPtr AddServerThroughDialog(IConsoleFrame& frame, QWidget* parent,
                                       const ServerFormTexts* preset) {
    auto record = std::make_shared<ServerRecord>();
    CAddServerDlg dialog(frame.Servers(), parent);
    if (preset != nullptr) {
        dialog.texts = *preset;
    }
    if (dialog.DoModal(record, CAddServerDlg::kModeAdd) != CAddServerDlg::IDOK) {
        return nullptr;
    }
    Group* current = frame.CurrentGroup();
    // Only a group other than the root is given the name. With the root group or no group current,
    // the server is added to the frame alone.
    if (current != nullptr && current != frame.RootGroup()) {
        current->AddServerName(dialog.texts.name);
    }
    frame.AddServer(record);
    frame.AddServerRow(record);
    return record;
}

bool ModifyServerThroughDialog(IConsoleFrame& frame, QWidget* parent,
                               const ServerRecordPtr& record) {
    if (!record) {
        return false;
    }
    // Copied before the dialog runs, since OnOK writes straight into the same record and the old
    // values would be gone for the comparison below.
    const ServerUserFields before = GetUserFields(*record);
    CAddServerDlg dialog(frame.Servers(), parent);
    // Filled by position: the order must match the members of ServerFormTexts. All six are texts,
    // so a swapped pair would compile without complaint.
    dialog.texts = {before.serverName, before.address, before.basePort,
                    before.httpPort,   before.loginId, before.password};
    if (dialog.DoModal(record, CAddServerDlg::kModeModify) != CAddServerDlg::IDOK) {
        return false;
    }
    const ServerUserFields after = GetUserFields(*record);
    // The HTTP port is left out: changing only that port, say from 80 to 8080, updates the record
    // and its rows but leaves the session running.
    const bool sessionChanged =
        after.address != before.address || after.basePort != before.basePort ||
        after.loginId != before.loginId || after.password != before.password;
    if (sessionChanged && record->state.load() != StateDisconnected) {
        frame.ConnectionManager().Disconnect(record);
    }
    frame.UpdateServerRows(record);
    return true;
}
