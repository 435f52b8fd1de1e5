// The group dialog through its controls, the main window's "&Add Group" and "&Modify Group",
// and the configuration file written after these edits.
#include "provisioning/GroupDlg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/ServerPane.h"
#include "provisioning/AddServerDlg.h"
#include "provisioning/ServerBatch.h"
#include "registry/KdxFile.h"
#include "tests/provisioning/DialogTestSupport.h"

using namespace frametest;
using dialogtest::ById;
using dialogtest::WhenModal;

namespace {

using Names = std::vector<std::string>;

// Returns the texts in row order, so comparing them checks the sorting as well as the contents.
Names Items(const QListWidget* list) {
    Names names;
    for (int row = 0; row < list->count(); ++row) {
        names.push_back(list->item(row)->text().toStdString());
    }
    return names;
}

// Drops the earlier selection first, so that exactly the given names end up selected. A name that
// is not in the list is passed over without an error.
void Select(QListWidget* list, const Names& names) {
    list->clearSelection();
    for (const std::string& name : names) {
        for (QListWidgetItem* item :
             list->findItems(QString::fromStdString(name), Qt::MatchExactly)) {
            item->setSelected(true);
        }
    }
}

// Four servers in unsorted order, all at one address because the dialog's lists go by name, and
// one existing group for the duplicate name check. App() runs first because the tests build
// widgets, which need a QApplication.
class GroupDialog : public testing::Test {
  protected:
    GroupDialog() {
        App();
        for (const char* name : {"gate", "Attic", "yard", "bay"}) {
            servers.Add(MakeServer(name, "10.0.0.1"));
        }
        groups.Add(std::make_unique<Group>("Lobby"));
    }
    ServerList servers;
    GroupList groups;
};

// The dialog is never run modally here: OnInitDialog prepares it, the buttons are clicked directly
// and the outcome is read from result(). The moves change only the dialog's lists; the group stays
// empty until OnOK accepts the name.
TEST_F(GroupDialog, AddModeMovesNamesAndWritesTheMembersSorted) {
    Group group;
    CGroupDlg dialog(servers, groups);
    dialog.OnInitDialog(&group, CGroupDlg::kModeAdd);
    EXPECT_EQ(dialog.windowTitle(), "Add Group");
    EXPECT_TRUE(dialog.NameBox()->isEnabled());
    EXPECT_EQ(ById<QPushButton>(&dialog, 1)->text(), "Add");
    EXPECT_EQ(dialog.focusWidget(), dialog.NameBox());
    EXPECT_EQ(Items(dialog.NotIncludedList()), (Names{"Attic", "bay", "gate", "yard"}));
    EXPECT_TRUE(Items(dialog.IncludedList()).empty());

    Select(dialog.NotIncludedList(), {"yard", "Attic"});
    ById<QPushButton>(&dialog, 1017)->click(); // ">"
    EXPECT_EQ(Items(dialog.IncludedList()), (Names{"Attic", "yard"}));
    EXPECT_EQ(Items(dialog.NotIncludedList()), (Names{"bay", "gate"}));
    ById<QPushButton>(&dialog, 1019)->click(); // ">>"
    EXPECT_EQ(Items(dialog.IncludedList()), (Names{"Attic", "bay", "gate", "yard"}));
    Select(dialog.IncludedList(), {"gate"});
    ById<QPushButton>(&dialog, 1018)->click(); // "<"
    EXPECT_EQ(Items(dialog.NotIncludedList()), (Names{"gate"}));
    ById<QPushButton>(&dialog, 1017)->click(); // nothing selected: nothing moves
    EXPECT_EQ(Items(dialog.NotIncludedList()), (Names{"gate"}));

    struct Try {
        const char* name;
        const char* message;
    };
    // Each try has its own log, so one request means one message for this name. A refused name
    // must neither end the dialog with IDOK nor write members to the group.
    for (const Try& t :
         {Try{"", "Group Name Required"}, Try{"Lobby", "Group Name Already Exist"}}) {
        MessageBoxLog boxes(QMessageBox::Ok);
        dialog.NameBox()->setText(t.name);
        dialog.OnOK();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, t.message);
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
        EXPECT_NE(dialog.result(), CGroupDlg::IDOK);
        EXPECT_TRUE(group.ServerNames().empty());
    }
    dialog.NameBox()->setText("Outside");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), CGroupDlg::IDOK);
    EXPECT_EQ(group.name, "Outside");
    // gate was moved back out above, so it is the one server missing from the members.
    EXPECT_EQ(group.ServerNames(), (Names{"Attic", "bay", "yard"}));
}

// The dialog lists only names that still have a server, and OK writes the shown list back. That is
// how "gone" leaves the group although nobody moved it, and how the members end up sorted.
TEST_F(GroupDialog, ModifyModeKeepsTheNameAndDropsNamesWithoutServers) {
    Group* lobby = groups.At(0);
    lobby->AddServerName("yard");
    lobby->AddServerName("gone");
    lobby->AddServerName("Attic");
    CGroupDlg dialog(servers, groups);
    dialog.groupName = "Lobby";
    dialog.OnInitDialog(lobby, CGroupDlg::kModeModify);
    EXPECT_EQ(dialog.windowTitle(), "Modify Group Information");
    EXPECT_FALSE(dialog.NameBox()->isEnabled());
    EXPECT_EQ(dialog.NameBox()->text(), "Lobby");
    EXPECT_EQ(ById<QPushButton>(&dialog, 1)->text(), "Modify");
    EXPECT_EQ(dialog.focusWidget(), ById<QPushButton>(&dialog, 1017));
    EXPECT_EQ(Items(dialog.IncludedList()), (Names{"Attic", "yard"}));
    EXPECT_EQ(Items(dialog.NotIncludedList()), (Names{"bay", "gate"}));
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog.OnOK(); // the unchanged name needs no uniqueness check
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(dialog.result(), CGroupDlg::IDOK);
    EXPECT_EQ(lobby->ServerNames(), (Names{"Attic", "yard"}));
}

// Moving everything out empties the dialog's list, but the group is written only by OnOK, so
// cancelling keeps yard as its member.
TEST_F(GroupDialog, CancelLeavesTheGroupAlone) {
    Group* lobby = groups.At(0);
    lobby->AddServerName("yard");
    CGroupDlg dialog(servers, groups);
    dialog.groupName = "Lobby";
    dialog.OnInitDialog(lobby, CGroupDlg::kModeModify);
    ById<QPushButton>(&dialog, 1020)->click(); // "<<"
    dialog.OnCancel();
    EXPECT_EQ(lobby->ServerNames(), (Names{"yard"}));
    // Without a group, DoModal has to return by itself: no callback is waiting to close a dialog,
    // so one that opened would hang the test.
    EXPECT_EQ(dialog.DoModal(nullptr, CGroupDlg::kModeAdd), CGroupDlg::IDCANCEL);
}

// Runs the group commands through a main window that already holds three servers.
class GroupCommands : public testing::Test {
  protected:
    CMainFrame& Start() {
        CMainFrame& frame = fixture.Create();
        for (const char* name : {"gate", "Attic", "yard"}) {
            // The address ends in the first letter of the name, as in "10.0.0.g" for gate, which
            // keeps the three texts different.
            const ServerRecordPtr record = MakeServer(name, std::string("10.0.0.") + name[0]);
            frame.AddServer(record);
            frame.AddServerRow(record);
        }
        return frame;
    }
    FrameFixture fixture;
};

TEST_F(GroupCommands, AddGroupAppendsATreeItemAndModifyRefreshesThePanes) {
    CMainFrame& frame = Start();
    // Has to be set up before the command. OnCommand does not return until the modal dialog has
    // ended, so the callback must already be waiting on its timer to fill the dialog and close it.
    WhenModal<CGroupDlg>([](CGroupDlg& dialog) {
        dialog.NameBox()->setText("Outside");
        Select(dialog.NotIncludedList(), {"yard"});
        dialog.OnMoveSelectedIn();
        dialog.OnOK();
    });
    frame.OnCommand(ID_GROUP_ADD);
    ASSERT_EQ(frame.Groups().Size(), 1u);
    Group* outside = frame.Groups().At(0);
    EXPECT_EQ(outside->name, "Outside");
    EXPECT_EQ(outside->ServerNames(), (Names{"yard"}));
    // The root item is at index 0 and the new group follows it at index 1.
    ASSERT_EQ(frame.GroupTree()->topLevelItemCount(), 2);
    QTreeWidgetItem* item = frame.GroupTree()->topLevelItem(1);
    EXPECT_EQ(item->text(0), "Outside");
    EXPECT_FALSE(item->isSelected()); // appended, not selected
    EXPECT_EQ(frame.CurrentGroup(), frame.RootGroup());

    // Cancel adds no group.
    WhenModal<CGroupDlg>([](CGroupDlg& dialog) { dialog.OnCancel(); });
    frame.OnCommand(ID_GROUP_ADD);
    EXPECT_EQ(frame.Groups().Size(), 1u);
    EXPECT_EQ(frame.GroupTree()->topLevelItemCount(), 2);

    // Modify on the root item opens nothing.
    frame.OnCommand(ID_GROUP_MODIFY);
    // No callback was set up for this command, so an opened dialog would have blocked the call
    // above instead of letting the test reach this line.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Making the item current also switches the current group, which is the one that the modify
    // command edits. Its single member yard gives the pane one row.
    frame.GroupTree()->setCurrentItem(item);
    ASSERT_EQ(frame.CurrentGroup(), outside);
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 1);
    WhenModal<CGroupDlg>([](CGroupDlg& dialog) {
        EXPECT_EQ(dialog.NameBox()->text(), "Outside");
        dialog.OnMoveAllIn();
        dialog.OnOK();
    });
    frame.OnCommand(ID_GROUP_MODIFY);
    EXPECT_EQ(outside->ServerNames(), (Names{"Attic", "gate", "yard"}));
    EXPECT_EQ(item->text(0), "Outside");
    // The rows must follow the new members without the group being selected again: one row before
    // the change and three after it.
    for (ServerPane* pane : frame.Panes()) {
        EXPECT_EQ(pane->RowCount(), 3);
    }
}

// Servers and groups made through the dialogs are written to the file and read back alike.
TEST_F(GroupCommands, ConfigurationWrittenAfterTheEditsReadsBackTheSame) {
    CMainFrame& frame = Start();
    WhenModal<CGroupDlg>([](CGroupDlg& dialog) {
        dialog.NameBox()->setText("Outside");
        dialog.OnMoveAllIn();
        dialog.OnOK();
    });
    frame.OnCommand(ID_GROUP_ADD);
    AddNewServers(frame,
                  {{"door", "10.0.1.1", "3000", "8080", "root", "pa\u00dfwort"},
                   {"hall", "10.0.1.2", "2222", "80", "admin", "9876"}},
                  {});
    UseChosenGroup(frame, "Garage");
    AddNewServers(frame, {{"car", "10.0.1.3", "2222", "80", "admin", "9876"}}, {});

    const QString path = fixture.Folder() + "/edited.kdx";
    ASSERT_TRUE(frame.SaveConfig(path));
    ServerList servers;
    Group root;
    GroupList groups;
    KdxSettings settings;
    ASSERT_EQ(ReadKdxFile(path.toStdString(), KdxScope::Full, servers, root, groups, settings),
              KdxReadStatus::Read);
    const std::vector<ServerRecordPtr> written = frame.Servers().Snapshot();
    const std::vector<ServerRecordPtr> read = servers.Snapshot();
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        const ServerUserFields a = GetUserFields(*written[i]);
        const ServerUserFields b = GetUserFields(*read[i]);
        SCOPED_TRACE(a.serverName);
        EXPECT_EQ(b.serverName, a.serverName);
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.basePort, a.basePort);
        EXPECT_EQ(b.httpPort, a.httpPort);
        EXPECT_EQ(b.loginId, a.loginId);
        EXPECT_EQ(b.password, a.password);
        EXPECT_EQ(b.connectEnabled, a.connectEnabled);
    }
    EXPECT_EQ(root.ServerNames(), frame.RootGroup()->ServerNames());
    ASSERT_EQ(groups.Size(), 2u);
    EXPECT_EQ(groups.At(0)->name, "Outside");
    EXPECT_EQ(groups.At(0)->ServerNames(), (Names{"Attic", "gate", "yard"}));
    EXPECT_EQ(groups.At(1)->name, "Garage");
    EXPECT_EQ(groups.At(1)->ServerNames(), (Names{"car"}));
}

} // namespace
