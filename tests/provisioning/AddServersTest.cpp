// Adding many servers: the discovery dialog's hand-over (one device through the add-server
// form, several through the add-selected-servers form) and the add-by-range dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/ServerPane.h"
#include "provisioning/AddDiscoveredServers.h"
#include "provisioning/AddSelectedServersDlg.h"
#include "provisioning/AddServerDlg.h"
#include "provisioning/AddServerRangeDlg.h"
#include "provisioning/ServerBatch.h"
#include "tests/provisioning/DialogTestSupport.h"

using namespace frametest;
using dialogtest::ById;
using dialogtest::WhenModal;

namespace {

// Builds a discovery result from the fields the tests vary; the empty braces zero the rest.
// Callers pick macLast so that devices in one list differ: 0x15 gives 02:5A:3C:00:00:15. An
// address that does not parse fails the expectation but does not end the test, so the record is
// still returned.
DiscoveryDeviceInfo Device(const char* ip, uint8_t macLast, uint32_t basePort = 2222,
                           uint32_t httpPort = 80) {
    DiscoveryDeviceInfo info{};
    const uint8_t mac[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, macLast};
    std::copy(mac, mac + 6, info.mac);
    EXPECT_TRUE(DiscoveryAddressFromText(ip, info.ipAddress));
    info.basePort = basePort;
    info.httpPort = httpPort;
    return info;
}

// Takes the names from the row records, not from the displayed text, and sorts them so that a
// comparison does not depend on the pane's row order. The sort compares characters, so "CAM-21"
// comes before "CAM-7", and expected lists have to be written that way.
std::vector<std::string> RowNames(const ServerPane* pane) {
    std::vector<std::string> names;
    for (int row = 0; row < pane->RowCount(); ++row) {
        names.push_back(GetUserFields(*pane->RowRecord(row)).serverName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives an empty string when no tree item is selected, so a missing selection shows up as a failed
// comparison and not as a crash.
QString TreeSelection(const CMainFrame& frame) {
    const QList<QTreeWidgetItem*> selected = frame.GroupTree()->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

class AddServers : public testing::Test {
  protected:
    // Creates the main window on first use. A test that builds its own FrameFixture for each case,
    // and does not call this, therefore runs without a second window.
    CMainFrame& Frame() {
        if (!fixture.frame) {
            fixture.Create();
        }
        return *fixture.frame;
    }
    // Puts a server in place before a dialog runs. The record goes into the frame's collection
    // first and its row into the panes second, and tests look at both. The address is what makes a
    // later add collide; the name plays no part in that.
    void AddExisting(const std::string& name, const std::string& address) {
        const ServerRecordPtr record = MakeServer(name, address);
        Frame().AddServer(record);
        Frame().AddServerRow(record);
    }

    FrameFixture fixture;
};

TEST_F(AddServers, OneDeviceGoesThroughTheAddServerFormWithItsAddressAndPorts) {
    CMainFrame& frame = Frame();
    // The handler is armed before the call that opens the form, because that call does not return
    // until the form has been closed.
    WhenModal<CAddServerDlg>([](CAddServerDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Server");
        // The device supplies the address and both ports. The name starts empty for the user to
        // fill in, and the id and password are defaults, since Device sets neither.
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_NAME)->text(), "");
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_ADDRESS)->text(), "192.168.10.21");
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_PORT)->text(), "3000");
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_HTTP_PORT)->text(), "8080");
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_ID)->text(), "admin");
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_PASSWORD)->text(), "9876");
        dialog.Box(IDC_ADD_SERVER_NAME)->setText("door");
        dialog.OnOK();
    });
    // The return value counts the servers added, so one accepted form gives 1.
    EXPECT_EQ(AddDiscoveredServers(frame, &frame, {Device("192.168.10.21", 1, 3000, 8080)}), 1);
    const ServerRecordPtr record = frame.Servers().FindByName("door");
    ASSERT_TRUE(record);
    EXPECT_EQ(GetUserFields(*record).httpPort, "8080");
    for (ServerPane* pane : frame.Panes()) {
        EXPECT_EQ(RowNames(pane), (std::vector<std::string>{"door"}));
    }
    // An empty device list gives 0. No modal handler is armed for this call, so it has to return
    // without waiting on a form.
    EXPECT_EQ(AddDiscoveredServers(frame, &frame, {}), 0);
}

// Runs the dialog without a modal loop: the test fills its public members, calls OnInitDialog to
// load the controls, and later reads the same members back as results.
TEST_F(AddServers, SharedFormOffersTheFirstDeviceAndMakesTheNamingExample) {
    CMainFrame& frame = Frame();
    frame.AddGroup(std::make_unique<Group>("Lobby"));
    frame.AddGroup(std::make_unique<Group>("Yard"));
    CAddSelectedServersDlg dialog(frame.Groups(), &frame);
    // These members must be set before OnInitDialog, which copies them into the controls. The
    // first two entries of shared stay empty; the other four appear in boxes 1113 to 1116.
    dialog.deviceCount = 3;
    dialog.exampleIp = "192.168.10.21";
    dialog.exampleMac = "02:5A:3C:00:00:15";
    dialog.shared = {"", "", "3000", "8080", "admin", "9876"};
    dialog.groupName = "Yard";
    dialog.OnInitDialog(1);
    EXPECT_EQ(dialog.windowTitle(), "Add Server");
    EXPECT_EQ(ById<QLabel>(&dialog, 1129)->text(), "3");
    const QTreeWidgetItem* example = ById<QTreeWidget>(&dialog, 1122)->topLevelItem(0);
    ASSERT_NE(example, nullptr);
    EXPECT_EQ(example->text(0), "192.168.10.21");
    EXPECT_EQ(example->text(1), "02:5A:3C:00:00:15");
    EXPECT_EQ(example->text(2), "Fixed IP");
    EXPECT_EQ(ById<QLineEdit>(&dialog, 1113)->text(), "3000");
    EXPECT_EQ(ById<QLineEdit>(&dialog, 1114)->text(), "8080");
    EXPECT_EQ(ById<QLineEdit>(&dialog, 1115)->text(), "admin");
    EXPECT_EQ(ById<QLineEdit>(&dialog, 1116)->text(), "9876");
    QComboBox* combo = ById<QComboBox>(&dialog, 1119);
    // The group named in groupName is moved to the front. Lobby was created before Yard, so
    // creation order would have put it first. With a group named, the list has no entry for the
    // root.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Yard");
    EXPECT_EQ(combo->itemText(1), "Lobby");
    QLineEdit* exampleName = ById<QLineEdit>(&dialog, 1123);
    EXPECT_EQ(exampleName->text(), "EXAMPLE");

    ById<QLineEdit>(&dialog, 1117)->setText("CAM");
    EXPECT_EQ(exampleName->text(), "EXAMPLE"); // typing a prefix does not refresh it
    struct Click {
        int option;
        const char* example;
    };
    // Each click rebuilds the example from the prefix and fixed sample values: the last number is
    // 100 although the device shown ends in 21. The example also puts spaces around the hyphen,
    // while the servers really added get names such as "CAM-21".
    const Click clicks[] = {{NameByLastNumber, "CAM - 100"},
                            {NameByMac, "CAM - 02:5A:3C:A4:00:00"},
                            {NameByMac, "CAM - 02:5A:3C:A4:00:00"}, // cannot be cleared
                            {NameByOrder, "CAM - 1"},
                            {NameByFullIp, "CAM - 192.168.10.100"}};
    for (const Click& click : clicks) {
        // The four boxes behave like radio buttons: a click checks one and clears the others, and
        // a click on the checked one leaves it checked. The inner loop relies on the options being
        // consecutive values from NameByLastNumber to NameByMac.
        dialog.NamingBox(click.option)->click();
        EXPECT_EQ(exampleName->text(), click.example);
        for (int option = NameByLastNumber; option <= NameByMac; ++option) {
            EXPECT_EQ(dialog.NamingBox(option)->isChecked(), option == click.option);
        }
    }

    // Ports are checked before the dialog closes.
    MessageBoxLog boxes(QMessageBox::Ok);
    // Port 0 is refused with one message and the result does not become IDOK, so the same dialog
    // can be corrected and confirmed again below.
    ById<QLineEdit>(&dialog, 1113)->setText("0");
    dialog.OnOK();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, kPortInvalidText);
    EXPECT_NE(dialog.result(), CAddSelectedServersDlg::IDOK);
    ById<QLineEdit>(&dialog, 1113)->setText("2222");
    // The combo box can be edited, and a name that matches no group is accepted and handed back in
    // groupName.
    combo->setEditText("Garage");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), CAddSelectedServersDlg::IDOK);
    EXPECT_EQ(dialog.namingOption, NameByFullIp);
    EXPECT_EQ(dialog.prefix, "CAM");
    EXPECT_EQ(dialog.groupName, "Garage");
    EXPECT_EQ(dialog.shared.basePort, "2222");
}

// One way to pick the target group in the shared form. groupsAfter leaves out the root, which has
// a tree item of its own, so the tree shows one top-level item more than this count.
struct GroupChoiceCase {
    const char* what;
    const char* startGroup; // "" for the root group
    const char* comboText;  // nullptr keeps the first entry
    const char* groupAfter; // the current group's name afterwards, "" for the root
    size_t groupsAfter;
};

TEST_F(AddServers, SeveralDevicesAreNamedGroupedAndSkippedOneByOne) {
    // Lobby exists in each case, so a count of 2 means that a group was created. With a null
    // comboText the first entry decides: the root when no group is current, otherwise the current
    // group.
    const GroupChoiceCase cases[] = {
        {"a new group", "", "Garage", "Garage", 2},
        {"an existing group", "", "Lobby", "Lobby", 1},
        {"All Server Group", "", nullptr, "", 1},
        {"the current group", "Lobby", nullptr, "Lobby", 1},
    };
    for (const GroupChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        FrameFixture local;
        CMainFrame& frame = local.Create();
        const ServerRecordPtr existing = MakeServer("old", "192.168.10.8");
        frame.AddServer(existing);
        frame.AddServerRow(existing);
        Group* lobby = frame.AddGroup(std::make_unique<Group>("Lobby"));
        // The group has to be selected before the devices are handed over, because the current
        // group decides which entry the combo box starts with.
        if (*c.startGroup != '\0') {
            frame.SelectGroup(lobby);
        }
        const std::vector<DiscoveryDeviceInfo> devices = {Device("192.168.10.21", 0x15),
                                                          Device("192.168.10.8", 0x08),
                                                          Device("192.168.10.7", 0x07)};
        const char* comboText = c.comboText;
        WhenModal<CAddSelectedServersDlg>([comboText](CAddSelectedServersDlg& dialog) {
            ById<QLineEdit>(&dialog, 1117)->setText("CAM");
            dialog.NamingBox(NameByLastNumber)->click();
            if (comboText != nullptr) {
                ById<QComboBox>(&dialog, 1119)->setEditText(comboText);
            }
            dialog.OnOK();
        });
        // The log must exist before the call, since the skipped address is reported in a message
        // box while the devices are being added.
        MessageBoxLog boxes(QMessageBox::Ok);
        std::vector<bool> added;
        EXPECT_EQ(AddDiscoveredServers(frame, &frame, devices, &added), 2);
        // The flags follow the order of the devices passed in, so a caller can match each result
        // to its device.
        EXPECT_EQ(added, (std::vector<bool>{true, false, true}));
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, "IP : 192.168.10.8 is Already Exist");
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Information);

        const ServerRecordPtr cam21 = frame.Servers().FindByName("CAM-21");
        ASSERT_TRUE(cam21);
        EXPECT_EQ(GetUserFields(*cam21).address, "192.168.10.21");
        EXPECT_EQ(cam21->connectEnabled.load(), 0);
        ASSERT_TRUE(frame.Servers().FindByName("CAM-7"));
        EXPECT_EQ(frame.Groups().Size(), c.groupsAfter);
        EXPECT_EQ(frame.GroupTree()->topLevelItemCount(), static_cast<int>(c.groupsAfter) + 1);
        EXPECT_EQ(frame.CurrentGroup()->name, c.groupAfter);
        // This order suits both comparisons below: it is the order in which the devices were added
        // and also the character order that RowNames sorts into.
        const std::vector<std::string> both = {"CAM-21", "CAM-7"};
        // When a group ends up current, the panes show its members alone, so "old" is missing from
        // them. In the root case the panes list it with the two new servers, and Lobby stays
        // empty.
        if (*c.groupAfter != '\0') {
            EXPECT_EQ(frame.CurrentGroup()->ServerNames(), both);
            EXPECT_EQ(TreeSelection(frame), c.groupAfter);
            for (ServerPane* pane : frame.Panes()) {
                EXPECT_EQ(RowNames(pane), both);
            }
        } else {
            EXPECT_TRUE(lobby->ServerNames().empty());
            for (ServerPane* pane : frame.Panes()) {
                EXPECT_EQ(RowNames(pane), (std::vector<std::string>{"CAM-21", "CAM-7", "old"}));
            }
        }
    }
}

TEST_F(AddServers, CancelOfTheSharedFormAddsNothing) {
    CMainFrame& frame = Frame();
    WhenModal<CAddSelectedServersDlg>([](CAddSelectedServersDlg& dialog) { dialog.OnCancel(); });
    std::vector<bool> added;
    EXPECT_EQ(
        AddDiscoveredServers(frame, &frame, {Device("10.0.0.1", 1), Device("10.0.0.2", 2)}, &added),
        0);
    // After a cancel the vector still has one entry per device, each false, so a caller can index
    // it without checking how the form ended.
    EXPECT_EQ(added, (std::vector<bool>{false, false}));
    EXPECT_EQ(frame.Servers().Size(), 0u);
}

// The range dialog as a user fills it: the fourth octet runs from 100 to 103.
class AddRange : public AddServers {
  protected:
    // Calls OnInitDialog directly, so the tests can press the dialog's buttons one by one without
    // a modal loop.
    void SetUp() override {
        dialog = std::make_unique<CAddServerRangeDlg>(Frame(), &Frame());
        dialog->OnInitDialog(1);
    }
    void Generate(int octet, const char* to, bool fullIp, const char* prefix) {
        dialog->OctetBox(octet)->click();
        dialog->ToBox(octet)->setText(to);
        ById<QCheckBox>(dialog.get(), fullIp ? 1101 : 1100)->click();
        ById<QLineEdit>(dialog.get(), 1117)->setText(prefix);
        dialog->OnGenerate();
    }
    // Keeps the rows in display order, unlike RowNames, because the order of the list is part of
    // what is tested.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < dialog->List()->topLevelItemCount(); ++row) {
            texts.push_back(dialog->List()->topLevelItem(row)->text(column).toStdString());
        }
        return texts;
    }

    // The frame is this dialog's Qt parent. As a member of the derived fixture the pointer is
    // destroyed before the base fixture, so the dialog is gone before its parent could delete it
    // as a child.
    std::unique_ptr<CAddServerRangeDlg> dialog;
};

TEST_F(AddRange, OpensWithTheDefaults) {
    EXPECT_EQ(dialog->windowTitle(), "Add Server");
    const char* const from[4] = {"192", "168", "10", "100"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog->FromBox(i)->text(), from[i]);
        // The From boxes carry consecutive ids: 0x4D2 is 1234, so the four are named "1234" to
        // "1237".
        EXPECT_EQ(dialog->FromBox(i)->objectName(), QString::number(0x4D2 + i));
        EXPECT_EQ(dialog->ToBox(i)->text(), "");
        EXPECT_FALSE(dialog->OctetBox(i)->isChecked());
    }
    EXPECT_EQ(ById<QLineEdit>(dialog.get(), 1113)->text(), "2222");
    EXPECT_EQ(ById<QLineEdit>(dialog.get(), 1114)->text(), "80");
    EXPECT_EQ(ById<QLineEdit>(dialog.get(), 1115)->text(), "admin");
    EXPECT_EQ(ById<QLineEdit>(dialog.get(), 1116)->text(), "9876");
    // No group is current here, so the combo box starts with the entry for the root.
    EXPECT_EQ(ById<QComboBox>(dialog.get(), 1119)->itemText(0), "All Server Group");
    EXPECT_EQ(ById<QLabel>(dialog.get(), 1010)->text(), "0");
    EXPECT_EQ(dialog->List()->columnCount(), 6);
    EXPECT_EQ(dialog->List()->headerItem()->text(5), "PW");
}

TEST_F(AddRange, OctetBoxFixesTheOtherOctets) {
    // Choosing the running octet pins the other three: each To box takes over its From value, and
    // both boxes are disabled so that they cannot drift apart.
    dialog->OctetBox(3)->click();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialog->ToBox(i)->text(), dialog->FromBox(i)->text());
        EXPECT_FALSE(dialog->FromBox(i)->isEnabled());
        EXPECT_FALSE(dialog->ToBox(i)->isEnabled());
    }
    EXPECT_TRUE(dialog->FromBox(3)->isEnabled());
    EXPECT_TRUE(dialog->ToBox(3)->isEnabled());
    dialog->OctetBox(3)->click(); // cleared again
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog->ToBox(i)->text(), "");
        EXPECT_TRUE(dialog->FromBox(i)->isEnabled());
    }

    MessageBoxLog boxes(QMessageBox::Ok);
    // The octets that do not run need a From value to copy. With the fourth one blank, choosing
    // the third is refused: the box clears itself again and nothing is locked.
    dialog->FromBox(3)->clear();
    dialog->OctetBox(2)->click();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Please fill out all the blanks");
    EXPECT_FALSE(dialog->OctetBox(2)->isChecked());
    EXPECT_TRUE(dialog->FromBox(3)->isEnabled());
}

TEST_F(AddRange, GenerateProposesOneRowPerAddressAndHidesThePassword) {
    // Both ends belong to the range, so 100 to 103 gives four rows.
    Generate(3, "103", true, "CAM");
    EXPECT_EQ(Column(0), (std::vector<std::string>{"CAM-192.168.10.100", "CAM-192.168.10.101",
                                                   "CAM-192.168.10.102", "CAM-192.168.10.103"}));
    // The password column shows stars, so the real value has to be read through RowPassword and
    // not from the cell text.
    EXPECT_EQ(Column(5), (std::vector<std::string>(4, "****")));
    EXPECT_EQ(CAddServerRangeDlg::RowPassword(0, dialog->List()), "9876");
    EXPECT_EQ(ById<QLabel>(dialog.get(), 1010)->text(), "4");

    // A second Generate puts its rows first; the timed sort then orders them by name.
    ById<QCheckBox>(dialog.get(), 1100)->click();
    dialog->ToBox(3)->setText("101");
    dialog->OnGenerate();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"CAM-100", "CAM-101", "CAM-192.168.10.100",
                                                   "CAM-192.168.10.101", "CAM-192.168.10.102",
                                                   "CAM-192.168.10.103"}));
    // The label counts the rows of the latest Generate, not the whole list: it says 2 while six
    // rows are shown.
    EXPECT_EQ(ById<QLabel>(dialog.get(), 1010)->text(), "2");
    // Equal From and To values are a valid range of one address. The new row stays on top until
    // the sort runs, then falls behind "CAM-100".
    dialog->FromBox(3)->setText("120");
    dialog->ToBox(3)->setText("120");
    dialog->OnGenerate();
    EXPECT_EQ(Column(0).front(), "CAM-120");
    // Called directly so that the test does not have to wait for the real timer.
    dialog->OnTimer();
    EXPECT_EQ(Column(0).front(), "CAM-100");
    EXPECT_EQ(Column(0).back(), "CAM-192.168.10.103");

    // A click on another column sorts by it; a second click turns the direction.
    dialog->OnColumnClick(1);
    EXPECT_EQ(Column(1).front(), "192.168.10.100");
    dialog->OnColumnClick(1);
    EXPECT_EQ(Column(1).front(), "192.168.10.120");
    EXPECT_EQ(dialog->List()->header()->sortIndicatorSection(), 1);

    dialog->OnClearList();
    EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
    EXPECT_EQ(ById<QLabel>(dialog.get(), 1010)->text(), "0");
}

TEST_F(AddRange, LoginOutsideTheDeviceCodePageIsRefusedInBothForms) {
    struct Case {
        const char* loginId;
        const char* password;
        const char* message;
    };
    const Case cases[] = {
        {"\u03a9mega", "9876",
         "Login ID has a character that the device's code page (WINDOWS-1252) cannot hold"},
        {"admin", "\u5bc6\u7801",
         "Login Password has a character that the device's code page (WINDOWS-1252) cannot hold"},
    };
    dialog->OctetBox(3)->click();
    dialog->ToBox(3)->setText("101");
    ById<QCheckBox>(dialog.get(), 1100)->click();
    ById<QLineEdit>(dialog.get(), 1117)->setText("CAM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The range dialog refuses to propose rows with it.
        ById<QLineEdit>(dialog.get(), 1115)->setText(QString::fromUtf8(c.loginId));
        ById<QLineEdit>(dialog.get(), 1116)->setText(QString::fromUtf8(c.password));
        {
            MessageBoxLog boxes(QMessageBox::Ok);
            dialog->OnGenerate();
            ASSERT_EQ(boxes.requests.size(), 1u);
            EXPECT_EQ(boxes.requests[0].text, c.message);
            EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
        }
        // The form of the devices chosen in discovery stays open with it.
        CAddSelectedServersDlg selected(Frame().Groups(), &Frame());
        selected.deviceCount = 2;
        selected.shared = {"", "", "2222", "80", c.loginId, c.password};
        selected.OnInitDialog(1);
        MessageBoxLog boxes(QMessageBox::Ok);
        selected.OnOK();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, c.message);
        EXPECT_NE(selected.result(), CAddSelectedServersDlg::IDOK);
    }
    // Characters of the code page pass.
    ById<QLineEdit>(dialog.get(), 1116)->setText(QString::fromUtf8("p\u00e4ssw\u00f6rd"));
    ById<QLineEdit>(dialog.get(), 1115)->setText("admin");
    dialog->OnGenerate();
    EXPECT_EQ(dialog->List()->topLevelItemCount(), 2);
}

TEST_F(AddRange, GenerateRefusesWhatIsNoRange) {
    struct Case {
        const char* what;
        const char* from4;
        const char* to;
        const char* message;
    };
    const Case cases[] = {
        {"To below From", "100", "99", "Please Check IP range"},
        {"To 256", "100", "256",
         "The To address \"192.168.10.256\" is not a valid address.\nPlease enter four numbers "
         "from 0 to 255 separated by dots, such as 192.168.10.100."},
        {"From text", "1a", "5",
         "The From address \"192.168.10.1a\" is not a valid address.\nPlease enter four numbers "
         "from 0 to 255 separated by dots, such as 192.168.10.100."},
    };
    dialog->OctetBox(3)->click();
    ById<QCheckBox>(dialog.get(), 1100)->click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog->FromBox(3)->setText(c.from4);
        dialog->ToBox(3)->setText(c.to);
        MessageBoxLog boxes(QMessageBox::Ok);
        dialog->OnGenerate();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, c.message);
        EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
    }
    dialog->OctetBox(3)->click(); // no running octet
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnGenerate();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Please Check IP range");
}

TEST_F(AddRange, AddMakesServersOfTheCheckedRowsAndSkipsTakenAddresses) {
    AddExisting("old", "192.168.10.101");
    Frame().AddGroup(std::make_unique<Group>("Lobby"));
    // With an empty prefix the hyphen is dropped too, so the rows are named "100" to "103".
    Generate(3, "103", false, "");
    {
        // Fresh rows start unchecked, so Add refuses and the dialog stays open. The inner scope
        // ends this log before the one for the real Add begins.
        MessageBoxLog boxes(QMessageBox::Ok);
        dialog->OnAdd();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, "Please check the Servers to be added");
        EXPECT_NE(dialog->result(), CAddServerRangeDlg::IDOK);
    }
    QCheckBox* selectAll = ById<QCheckBox>(dialog.get(), 1111);
    selectAll->click();
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(dialog->List()->topLevelItem(row)->checkState(0), Qt::Checked);
    }
    dialog->List()->topLevelItem(3)->setCheckState(0, Qt::Unchecked); // .103 stays out
    ById<QComboBox>(dialog.get(), 1119)->setEditText("Lobby");
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnAdd();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "IP : 192.168.10.101 is Already Exist");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Information);
    EXPECT_EQ(dialog->result(), CAddServerRangeDlg::IDOK);
    // Afterwards the row that became a server is unchecked, while the row refused for its address
    // keeps its mark. The dialog still closes with IDOK despite the refusal.
    EXPECT_FALSE(selectAll->isChecked());
    EXPECT_EQ(dialog->List()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(dialog->List()->topLevelItem(1)->checkState(0), Qt::Checked); // the skipped one

    CMainFrame& frame = Frame();
    // The typed name matched the existing Lobby, so no second group was made; that group also
    // became the current one.
    EXPECT_EQ(frame.Groups().Size(), 1u);
    EXPECT_EQ(frame.CurrentGroup()->name, "Lobby");
    EXPECT_EQ(TreeSelection(frame), "Lobby");
    EXPECT_EQ(frame.CurrentGroup()->ServerNames(), (std::vector<std::string>{"100", "102"}));
    const ServerRecordPtr record = frame.Servers().FindByName("102");
    ASSERT_TRUE(record);
    const ServerUserFields fields = GetUserFields(*record);
    EXPECT_EQ(fields.address, "192.168.10.102");
    // The server gets the real password, not the stars shown in the list.
    EXPECT_EQ(fields.password, "9876");
    EXPECT_EQ(fields.connectEnabled, 0);
    for (ServerPane* pane : frame.Panes()) {
        EXPECT_EQ(RowNames(pane), (std::vector<std::string>{"100", "102"}));
    }
}

TEST_F(AddServers, AddMultipleServersCommandRunsTheRangeDialog) {
    CMainFrame& frame = Frame();
    // The steps have an order: Generate needs the running octet and a naming choice, and the
    // select-all box is clicked once there are rows to check. The default start of 100 with a To
    // value of 101 gives two servers.
    WhenModal<CAddServerRangeDlg>([](CAddServerRangeDlg& dialog) {
        dialog.OctetBox(3)->click();
        dialog.ToBox(3)->setText("101");
        ById<QCheckBox>(&dialog, 1100)->click();
        dialog.OnGenerate();
        ById<QCheckBox>(&dialog, 1111)->click();
        dialog.OnAdd();
    });
    frame.OnCommand(ID_SERVER_ADD_MULTIPLE);
    EXPECT_EQ(frame.Servers().Size(), 2u);
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 2);
    // The group entry was left at the root, so the command adds servers without creating a group.
    EXPECT_EQ(frame.Groups().Size(), 0u);
}

} // namespace
