// CMainFrame: adding and modifying servers and groups, and the group tree's items that follow
// the groups.
#include "mainframe/MainFrame.h"

#include "provisioning/AddServerDlg.h"
#include "provisioning/AddServerRangeDlg.h"
#include "provisioning/GroupDlg.h"

// The item keeps the bare group pointer in Qt::UserRole, which is how GroupItem and OnGroupModify
// get from tree to group; the item owns nothing.
void CMainFrame::AppendGroupItem(Group* group) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(group->name)});
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
    groupTree_->addTopLevelItem(item);
}

// Compares the stored pointers, not the names, so a renamed group is still found; nullptr when no
// top-level item carries the group.
QTreeWidgetItem* CMainFrame::GroupItem(const Group* group) const {
    for (int i = 0; i < groupTree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = groupTree_->topLevelItem(i);
        if (item->data(0, Qt::UserRole).value<void*>() == group) {
            return item;
        }
    }
    return nullptr;
}

// The group list takes ownership first, because the tree item stores the pointer that Add returns.
Group* CMainFrame::AddGroup(std::unique_ptr<Group> group) {
    Group* added = groups_.Add(std::move(group));
    AppendGroupItem(added);
    return added;
}

void CMainFrame::SelectGroup(const Group* group) {
    QTreeWidgetItem* item = GroupItem(group);
    if (item == nullptr) {
        return;
    }
    groupTree_->setCurrentItem(item); // the selection handler shows the group
    // Setting an item that is already current emits no change signal, so the handler is called
    // directly while currentGroup_ still differs.
    if (currentGroup_ != group) {
        OnTreeSelChanged();
    }
}

void CMainFrame::OnServerAdd() {
    AddServerThroughDialog(*this, this);
}

void CMainFrame::OnServerModify() {
    ModifyServerThroughDialog(*this, this, GetSelectedServer());
}

void CMainFrame::OnServerAddMultiple() {
    CAddServerRangeDlg dialog(*this, this);
    dialog.DoModal(std::make_shared<ServerRecord>(), 1);
}

void CMainFrame::OnGroupAdd() {
    auto group = std::make_unique<Group>();
    CGroupDlg dialog(servers_, groups_, this);
    // Until OK the group belongs to this function, so any other result destroys it on return.
    if (dialog.DoModal(group.get(), CGroupDlg::kModeAdd) == CGroupDlg::IDOK) {
        AddGroup(std::move(group));
    }
}

void CMainFrame::OnGroupModify() {
    QTreeWidgetItem* item = groupTree_->currentItem();
    // Index 0, the first top-level item, cannot be modified here, and neither can a nested item,
    // whose index is -1.
    if (item == nullptr || !item->isSelected() || groupTree_->indexOfTopLevelItem(item) <= 0) {
        return;
    }
    auto* group = static_cast<Group*>(item->data(0, Qt::UserRole).value<void*>());
    CGroupDlg dialog(servers_, groups_, this);
    dialog.groupName = group->name;
    if (dialog.DoModal(group, CGroupDlg::kModeModify) != CGroupDlg::IDOK) {
        return;
    }
    item->setText(0, QString::fromStdString(group->name));
    // The selection may have moved while the dialog was open; the panes are refreshed only if this
    // item still holds it.
    if (item == groupTree_->currentItem() && item->isSelected()) {
        RefreshPanes();
    }
}
