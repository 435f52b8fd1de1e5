// The group form: the name box, the two sorted lists and the four move buttons.
#include "provisioning/GroupDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/DialogSeams.h"

namespace {

constexpr int IDC_NOT_INCLUDED = 1015;
constexpr int IDC_INCLUDED = 1016;
constexpr int IDC_MOVE_IN = 1017;
constexpr int IDC_MOVE_OUT = 1018;
constexpr int IDC_MOVE_ALL_IN = 1019;
constexpr int IDC_MOVE_ALL_OUT = 1020;

QListWidget* NewList(QWidget* parent, int id) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::number(id));
    // Extended selection lets the user move several names in one step with Ctrl or Shift.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setMinimumSize(160, 220);
    return list;
}

void Fill(QListWidget* list, const std::vector<std::string>& names) {
    list->clear();
    for (const std::string& name : names) {
        list->addItem(QString::fromStdString(name));
    }
}

} // namespace

// The server and group lists are held by reference, so both must outlive the dialog. The widgets
// have the dialog as parent, which deletes them with it.
CGroupDlg::CGroupDlg(const ServerList& servers, const GroupList& groups, QWidget* parent)
    : QDialog(parent), servers_(servers), groups_(groups) {
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameBox_ = new QLineEdit(this);
    nameBox_->setObjectName(QString::number(IDC_GROUP_NAME));
    nameRow->addWidget(new QLabel(QStringLiteral("Group Name"), this));
    nameRow->addWidget(nameBox_, 1);
    layout->addLayout(nameRow);

    auto* lists = new QGridLayout;
    notIncluded_ = NewList(this, IDC_NOT_INCLUDED);
    included_ = NewList(this, IDC_INCLUDED);
    lists->addWidget(new QLabel(QStringLiteral("Not Included Servers"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("Included Servers"), this), 0, 2);
    lists->addWidget(notIncluded_, 1, 0);
    lists->addWidget(included_, 1, 2);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    struct MoveSpec {
        int id;
        const char* text;
        void (CGroupDlg::*handler)();
    };
    // Each row ties a button's id and label to its handler, so another move button needs just one
    // more entry here.
    const MoveSpec specs[] = {{IDC_MOVE_IN, ">", &CGroupDlg::OnMoveSelectedIn},
                              {IDC_MOVE_OUT, "<", &CGroupDlg::OnMoveSelectedOut},
                              {IDC_MOVE_ALL_IN, ">>", &CGroupDlg::OnMoveAllIn},
                              {IDC_MOVE_ALL_OUT, "<<", &CGroupDlg::OnMoveAllOut}};
    for (const MoveSpec& spec : specs) {
        auto* button = new QPushButton(QString::fromUtf8(spec.text), this);
        button->setObjectName(QString::number(spec.id));
        // Push buttons in a dialog are auto-default, so Enter would press a focused move button;
        // switching that off leaves Enter to the default button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, spec.handler);
        moves->addWidget(button);
        // This button is kept because it takes the first focus in modify mode.
        if (spec.id == IDC_MOVE_IN) {
            moveInButton_ = button;
        }
    }
    moves->addStretch(1);
    lists->addLayout(moves, 1, 1);
    layout->addLayout(lists, 1);

    okButton_ = new QPushButton(QStringLiteral("Add"), this);
    // The object names "1" and "2" equal IDOK and IDCANCEL.
    okButton_->setObjectName(QStringLiteral("1"));
    okButton_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    connect(okButton_, &QPushButton::clicked, this, &CGroupDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CGroupDlg::OnCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

int CGroupDlg::DoModal(Group* group, int mode) {
    if (group == nullptr) {
        return IDCANCEL;
    }
    OnInitDialog(group, mode);
    // Closing with Escape makes exec return 0, which is neither constant, so everything except
    // IDOK is reported as IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

void CGroupDlg::OnInitDialog(Group* group, int mode) {
    // The raw pointer is used again in OnOK, so the group must stay alive until the dialog ends.
    group_ = group;
    mode_ = mode;
    nameBox_->setText(QString::fromStdString(groupName));
    // A new model for each opening discards moves left from an earlier one, and it must exist
    // before ShowLists reads it.
    model_ = std::make_unique<GroupMembersModel>(*group, servers_);
    ShowLists();
    const bool add = mode == kModeAdd;
    setWindowTitle(add ? QStringLiteral("Add Group") : QStringLiteral("Modify Group Information"));
    // A disabled box can't take the focus, which is why modify mode starts on the move button
    // instead.
    nameBox_->setEnabled(add);
    okButton_->setText(add ? QStringLiteral("Add") : QStringLiteral("Modify"));
    (add ? static_cast<QWidget*>(nameBox_) : moveInButton_)->setFocus();
}

// Refills both lists from the model, so row i is always name i there and a selected row can serve
// as a position. The refill also clears the selection.
void CGroupDlg::ShowLists() {
    Fill(notIncluded_, model_->NotIncluded());
    Fill(included_, model_->Included());
}

// The rows come in selection order, not necessarily ascending; the model sorts them itself.
std::vector<int> CGroupDlg::SelectedRows(const QListWidget* list) {
    std::vector<int> rows;
    for (const QListWidgetItem* item : list->selectedItems()) {
        rows.push_back(list->row(item));
    }
    return rows;
}

void CGroupDlg::OnMoveSelectedIn() {
    // The rows must be read before the move, because they refer to the lists as shown.
    model_->MoveSelectedIn(SelectedRows(notIncluded_));
    ShowLists();
}

void CGroupDlg::OnMoveSelectedOut() {
    model_->MoveSelectedOut(SelectedRows(included_));
    ShowLists();
}

void CGroupDlg::OnMoveAllIn() {
    model_->MoveAllIn();
    ShowLists();
}

void CGroupDlg::OnMoveAllOut() {
    model_->MoveAllOut();
    ShowLists();
}

// Checks the name first and writes to the group only when it passes. On a refusal the dialog stays
// open with all moves kept in the model.
void CGroupDlg::OnOK() {
    const std::string name = nameBox_->text().toStdString();
    const FormProblem problem = CheckGroupName(name, mode_ == kModeAdd, groups_);
    if (!problem.Ok()) {
        seams::MessageBox(this, QString::fromStdString(problem.message), QMessageBox::Ok,
                          QMessageBox::Critical);
        nameBox_->setFocus();
        return;
    }
    ApplyGroupMembers(*group_, name, model_->Included());
    // The accepted name is left in the public field, where the caller can read it after DoModal
    // returns.
    groupName = name;
    done(IDOK);
}

// The moves have changed only the model, so leaving here keeps the group as it was.
void CGroupDlg::OnCancel() {
    done(IDCANCEL);
}
