// CGroupDlg: a group's name and which servers belong to it, for a new group (add mode) or an
// existing one (modify mode, name fixed). It writes into the Group it was given; the caller
// puts a new group into the group list and the tree.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "provisioning/GroupMembers.h"

class QLineEdit;
class QListWidget;
class QPushButton;

class CGroupDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int kModeModify = 0;
    static constexpr int kModeAdd = 1;

    CGroupDlg(const ServerList& servers, const GroupList& groups, QWidget* parent = nullptr);

    // Preset by the caller in modify mode.
    std::string groupName;

    // IDOK once the group holds the name and members; IDCANCEL at once for a null group.
    int DoModal(Group* group, int mode);
    void OnInitDialog(Group* group, int mode);
    void OnMoveSelectedIn();
    void OnMoveSelectedOut();
    void OnMoveAllIn();
    void OnMoveAllOut();
    void OnOK();
    void OnCancel();

    QListWidget* NotIncludedList() const { return notIncluded_; }
    QListWidget* IncludedList() const { return included_; }
    QLineEdit* NameBox() const { return nameBox_; }

  private:
    void ShowLists();
    static std::vector<int> SelectedRows(const QListWidget* list);

    const ServerList& servers_;
    const GroupList& groups_;
    Group* group_ = nullptr;
    int mode_ = kModeAdd;
    std::unique_ptr<GroupMembersModel> model_;
    QLineEdit* nameBox_ = nullptr;
    QListWidget* notIncluded_ = nullptr;
    QListWidget* included_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* moveInButton_ = nullptr;
};
