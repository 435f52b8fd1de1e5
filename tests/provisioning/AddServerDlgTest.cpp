// The add or modify server dialog through its boxes, and the main window's "&Add Server" and
// "&Modify Server Information" against simulated devices.
#include "provisioning/AddServerDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/ServerPane.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/provisioning/DialogTestSupport.h"

using namespace frametest;
using dialogtest::WhenModal;

namespace {

// Writes straight into the edit boxes, as a user would type. setText also works on a disabled box,
// so this serves modify mode too, where the name can't be edited.
void Fill(CAddServerDlg& dialog, const ServerFormTexts& texts) {
    dialog.Box(IDC_ADD_SERVER_NAME)->setText(QString::fromStdString(texts.name));
    dialog.Box(IDC_ADD_SERVER_ADDRESS)->setText(QString::fromStdString(texts.address));
    dialog.Box(IDC_ADD_SERVER_PORT)->setText(QString::fromStdString(texts.basePort));
    dialog.Box(IDC_ADD_SERVER_HTTP_PORT)->setText(QString::fromStdString(texts.httpPort));
    dialog.Box(IDC_ADD_SERVER_ID)->setText(QString::fromStdString(texts.loginId));
    dialog.Box(IDC_ADD_SERVER_PASSWORD)->setText(QString::fromStdString(texts.password));
}

// Brings the record's fields into the form's type, so that what the dialog stored can be compared
// with what was typed.
ServerFormTexts Fields(const ServerRecord& record) {
    const ServerUserFields f = GetUserFields(record);
    return {f.serverName, f.address, f.basePort, f.httpPort, f.loginId, f.password};
}

bool operator==(const ServerFormTexts& a, const ServerFormTexts& b) {
    return a.name == b.name && a.address == b.address && a.basePort == b.basePort &&
           a.httpPort == b.httpPort && a.loginId == b.loginId && a.password == b.password;
}

// The defaults come from the dialog and not from the record, which is empty here. Opening places
// the focus in the name box, the first one to fill in.
TEST(AddServerDlg, OpensWithTheDefaultsOfANewServer) {
    App();
    ServerList servers;
    CAddServerDlg dialog(servers);
    dialog.OnInitDialog(std::make_shared<ServerRecord>(), CAddServerDlg::kModeAdd);
    EXPECT_EQ(dialog.windowTitle(), "Add Server");
    EXPECT_EQ(dialog.OkButton()->text(), "Add");
    EXPECT_TRUE(dialog.Box(IDC_ADD_SERVER_NAME)->isEnabled());
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_NAME)->text(), "");
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_PORT)->text(), "2222");
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_HTTP_PORT)->text(), "80");
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_ID)->text(), "admin");
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_PASSWORD)->text(), "9876");
    EXPECT_EQ(dialog.focusWidget(), dialog.Box(IDC_ADD_SERVER_NAME));
    // Without a record there is nothing to edit, so DoModal returns at once as if cancelled and
    // never shows the dialog. If it did open, the test would hang, since nothing is set up to
    // close it.
    EXPECT_EQ(dialog.DoModal(nullptr, CAddServerDlg::kModeAdd), CAddServerDlg::IDCANCEL);
    EXPECT_FALSE(dialog.isVisible());
}

// One run of OK: the typed texts, the message expected and the box that gets the focus. When a
// message is expected, `written` holds the old values, because a refused entry must leave the
// record untouched.
struct OkCase {
    const char* what;
    int mode;
    ServerFormTexts typed;
    const char* message; // empty: accepted
    int focus;
    ServerFormTexts written; // the record's fields after OK
};

TEST(AddServerDlg, OkChecksInOrderAndWritesTheRecordOnlyWhenAllPass) {
    App();
    const ServerFormTexts old = {"cam", "10.0.0.9", "2222", "80", "admin", "old-pw"};
    const OkCase cases[] = {
        {"add",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "3000", "8080", "root", "pw"},
         "",
         0,
         {"new", "10.0.0.5", "3000", "8080", "root", "pw"}},
        {"add: the name as the configuration keeps it",
         CAddServerDlg::kModeAdd,
         {" new\tcam ", "10.0.0.5", "2222", "80", "admin", "pw"},
         "",
         0,
         {"new cam", "10.0.0.5", "2222", "80", "admin", "pw"}},
        {"add: empty password keeps the default",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "2222", "80", "admin", ""},
         "",
         0,
         {"new", "10.0.0.5", "2222", "80", "admin", "9876"}},
        {"modify: empty password keeps the record's",
         CAddServerDlg::kModeModify,
         {"cam", "10.0.0.7", "2222", "80", "admin", ""},
         "",
         0,
         {"cam", "10.0.0.7", "2222", "80", "admin", "old-pw"}},
        {"add: name taken",
         CAddServerDlg::kModeAdd,
         {"taken", "10.0.0.5", "2222", "80", "admin", "9876"},
         "Server Name Already Exist",
         IDC_ADD_SERVER_NAME,
         old},
        {"add: name empty",
         CAddServerDlg::kModeAdd,
         {"", "", "", "", "", ""},
         "Server Name Required",
         IDC_ADD_SERVER_NAME,
         old},
        {"modify: address empty",
         CAddServerDlg::kModeModify,
         {"cam", "", "", "", "", ""},
         "Address Required",
         IDC_ADD_SERVER_ADDRESS,
         old},
        {"add: port empty",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "", "", "", ""},
         "Port Number Required",
         IDC_ADD_SERVER_PORT,
         old},
        {"add: port 0",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "0", "80", "admin", "x"},
         kPortInvalidText,
         IDC_ADD_SERVER_PORT,
         old},
        {"add: HTTP port empty",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "2222", "", "", ""},
         "HTTP Port Number Required",
         IDC_ADD_SERVER_HTTP_PORT,
         old},
        {"modify: HTTP port 65536",
         CAddServerDlg::kModeModify,
         {"cam", "10.0.0.5", "2222", "65536", "admin", "x"},
         kHttpPortInvalidText,
         IDC_ADD_SERVER_HTTP_PORT,
         old},
        {"add: ID empty",
         CAddServerDlg::kModeAdd,
         {"new", "10.0.0.5", "2222", "80", "", ""},
         "Login ID Required",
         IDC_ADD_SERVER_ID,
         old},
        {"add: 15-byte ID",
         CAddServerDlg::kModeAdd,
         {"new", "a", "1", "2", std::string(15, 'i'), "x"},
         "",
         0,
         {"new", "a", "1", "2", std::string(15, 'i'), "x"}},
        {"modify: 16-byte ID",
         CAddServerDlg::kModeModify,
         {"cam", "a", "1", "2", std::string(16, 'i'), "x"},
         "Login ID length is too long",
         IDC_ADD_SERVER_ID,
         old},
        {"add: 16-byte password",
         CAddServerDlg::kModeAdd,
         {"new", "a", "1", "2", "admin", std::string(16, 'p')},
         "Login Password length is too long",
         IDC_ADD_SERVER_PASSWORD,
         old},
        {"add: non-ASCII password of 16 bytes",
         CAddServerDlg::kModeAdd,
         {"new", "a", "1", "2", "admin", "\u00df\u00df\u00df\u00df\u00df\u00df\u00df\u00df"},
         "Login Password length is too long",
         IDC_ADD_SERVER_PASSWORD,
         old},
        // Login ID and password go to the device in its code page (Windows-1252).
        {"add: password in the code page",
         CAddServerDlg::kModeAdd,
         {"new", "a", "1", "2", "j\u00fcrgen", "p\u00e4ssw\u00f6rd"},
         "",
         0,
         {"new", "a", "1", "2", "j\u00fcrgen", "p\u00e4ssw\u00f6rd"}},
        {"modify: ID outside the code page",
         CAddServerDlg::kModeModify,
         {"cam", "a", "1", "2", "\u03a9mega", "x"},
         "Login ID has a character that the device's code page (WINDOWS-1252) cannot hold",
         IDC_ADD_SERVER_ID,
         old},
        {"add: password outside the code page",
         CAddServerDlg::kModeAdd,
         {"new", "a", "1", "2", "admin", "\u043f\u0430\u0440\u043e\u043b\u044c"},
         "Login Password has a character that the device's code page (WINDOWS-1252) cannot hold",
         IDC_ADD_SERVER_PASSWORD,
         old},
    };
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.what);
        ServerList servers;
        auto taken = std::make_shared<ServerRecord>();
        taken->serverName = "taken";
        servers.Add(taken);
        auto record = std::make_shared<ServerRecord>();
        SetUserFields(*record, {old.name, old.address, old.basePort, old.httpPort, old.loginId,
                                old.password, 0});
        CAddServerDlg dialog(servers);
        if (c.mode == CAddServerDlg::kModeModify) {
            dialog.texts = old;
        }
        dialog.OnInitDialog(record, c.mode);
        Fill(dialog, c.typed);
        MessageBoxLog boxes(QMessageBox::Ok);
        dialog.OnOK();
        if (*c.message == '\0') {
            EXPECT_TRUE(boxes.requests.empty());
            EXPECT_EQ(dialog.result(), CAddServerDlg::IDOK);
        } else {
            ASSERT_EQ(boxes.requests.size(), 1u);
            EXPECT_EQ(boxes.requests[0].text, c.message);
            EXPECT_EQ(boxes.requests[0].caption, "Velmoor");
            EXPECT_EQ(boxes.requests[0].icon, QMessageBox::NoIcon);
            EXPECT_EQ(dialog.focusWidget(), dialog.Box(c.focus));
            EXPECT_NE(dialog.result(), CAddServerDlg::IDOK);
        }
        EXPECT_TRUE(Fields(*record) == c.written);
    }
}

// The name is shown but can't be edited in modify mode, and the title and button text change with
// the mode.
TEST(AddServerDlg, ModifyModeFixesTheName) {
    App();
    ServerList servers;
    CAddServerDlg dialog(servers);
    dialog.texts.name = "cam";
    dialog.OnInitDialog(std::make_shared<ServerRecord>(), CAddServerDlg::kModeModify);
    EXPECT_EQ(dialog.windowTitle(), "Modify Server Information");
    EXPECT_EQ(dialog.OkButton()->text(), "Modify");
    EXPECT_FALSE(dialog.Box(IDC_ADD_SERVER_NAME)->isEnabled());
    EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_NAME)->text(), "cam");
}

// Runs the menu commands in a real main window against simulated devices. Tests first add the
// devices they need, then start the window, and only then send commands.
class ServerCommands : public testing::Test {
  protected:
    CMainFrame& Start() {
        CMainFrame& frame = fixture.Create();
        // The connection manager starts in the background, so the tests wait here until it runs.
        // Otherwise a later check could see a server unconnected merely because nothing was
        // working yet.
        EXPECT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
        return frame;
    }
    // Adds a server through "&Add Server" for simulator device `device`.
    void AddThroughCommand(CMainFrame& frame, const std::string& name, int device) {
        const ServerFormTexts texts = {name, "127.0.0.1", std::to_string(sim.Port(device)),
                                       "80", "admin",     "9876"};
        // The handler has to be in place before the command is sent, because OnCommand doesn't
        // return until the dialog is closed. It holds its own copy of the texts, so it doesn't
        // depend on local variables when it runs.
        WhenModal<CAddServerDlg>([texts](CAddServerDlg& dialog) {
            Fill(dialog, texts);
            dialog.OnOK();
        });
        frame.OnCommand(ID_SERVER_ADD);
    }

    // Members are destroyed in reverse order, so the main window and its connections go before the
    // simulated devices they talk to.
    devsim::DeviceSimulator sim;
    FrameFixture fixture;
};

TEST_F(ServerCommands, AddedServerJoinsEveryPaneAndTheGroupAndConnectsOnceChecked) {
    ASSERT_EQ(sim.AddDevices(1), 0);
    CMainFrame& frame = Start();
    Group* lobby = frame.AddGroup(std::make_unique<Group>("Lobby"));
    // A new server joins the selected group, so the group must be current before the command is
    // sent. The root group lists the server as well.
    frame.SelectGroup(lobby);
    ASSERT_EQ(frame.CurrentGroup(), lobby);
    AddThroughCommand(frame, "door", 0);

    const ServerRecordPtr record = frame.Servers().FindByName("door");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->connectEnabled.load(), 0);
    EXPECT_EQ(lobby->ServerNames(), (std::vector<std::string>{"door"}));
    EXPECT_EQ(frame.RootGroup()->ServerNames(), (std::vector<std::string>{"door"}));
    // All panes hold the same record object, not copies, so a change to the record is seen by each
    // of them. The new row starts unchecked.
    for (ServerPane* pane : frame.Panes()) {
        ASSERT_EQ(pane->RowCount(), 1);
        EXPECT_EQ(pane->RowRecord(0), record);
        EXPECT_FALSE(pane->IsRowChecked(0));
    }
    EXPECT_EQ(frame.ServerPaneDlg()->RowText(0, 2), "127.0.0.1");
    // Gives the manager time to connect by mistake; without this pause the check for
    // "disconnected" would pass even if a connection were about to start.
    Settle();
    EXPECT_EQ(record->state.load(), StateDisconnected); // not checked, not connected

    // Checking the row in the window sets `connectEnabled` on the record, and the manager then
    // connects on its own. That takes time, so the state is waited for and not read once.
    frame.ServerPaneDlg()->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(record->connectEnabled.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return record->state.load() == StateConnected; }));
    // One session is expected although the server has a row in several panes.
    EXPECT_EQ(sim.OpenSessions(0), 1);
}

// A name is typed before the cancel, so the test shows that entered text is thrown away and not
// merely that an empty form adds nothing.
TEST_F(ServerCommands, CancelAddsNothing) {
    CMainFrame& frame = Start();
    WhenModal<CAddServerDlg>([](CAddServerDlg& dialog) {
        dialog.Box(IDC_ADD_SERVER_NAME)->setText("door");
        dialog.OnCancel();
    });
    frame.OnCommand(ID_SERVER_ADD);
    EXPECT_EQ(frame.Servers().Size(), 0u);
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 0);
}

TEST_F(ServerCommands, ModifyRewritesEveryPaneAndReconnectsWithTheNewValues) {
    ASSERT_EQ(sim.AddDevices(2), 0);
    CMainFrame& frame = Start();
    AddThroughCommand(frame, "door", 0);
    const ServerRecordPtr record = frame.Servers().FindByName("door");
    ASSERT_TRUE(record);
    // The modify command acts on the selected row, so a row must be selected first.
    frame.ServerPaneDlg()->SelectRow(0);

    // A server that is not connected: its rows show the new address.
    WhenModal<CAddServerDlg>([](CAddServerDlg& dialog) {
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_ADDRESS)->text(), "127.0.0.1");
        dialog.Box(IDC_ADD_SERVER_ADDRESS)->setText("127.0.0.9");
        dialog.OnOK();
    });
    frame.OnCommand(ID_SERVER_MODIFY);
    EXPECT_EQ(GetUserFields(*record).address, "127.0.0.9");
    EXPECT_EQ(frame.ServerPaneDlg()->RowText(0, 2), "127.0.0.9");
    // The change rewrites the existing rows: each pane still has one row, tied to the same record,
    // rather than a second row for the new address.
    for (ServerPane* pane : frame.Panes()) {
        ASSERT_EQ(pane->RowCount(), 1);
        EXPECT_EQ(pane->RowRecord(0), record);
    }
    // Puts the address of the simulator back, because the next steps need a server that can
    // connect.
    WhenModal<CAddServerDlg>([](CAddServerDlg& dialog) {
        dialog.Box(IDC_ADD_SERVER_ADDRESS)->setText("127.0.0.1");
        dialog.OnOK();
    });
    frame.OnCommand(ID_SERVER_MODIFY);

    frame.ServerPaneDlg()->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(WaitUntil([&] { return record->state.load() == StateConnected; }));
    frame.ServerPaneDlg()->SelectRow(0);

    // Nothing changed: the session stays.
    WhenModal<CAddServerDlg>([](CAddServerDlg& dialog) { dialog.OnOK(); });
    // The state alone could miss a quick drop and reconnect. The count of closed sessions staying
    // at zero proves that the first session was never touched.
    frame.OnCommand(ID_SERVER_MODIFY);
    Settle();
    EXPECT_EQ(record->state.load(), StateConnected);
    EXPECT_EQ(sim.SessionsClosed(0), 0);

    // A new port: the server leaves device 0 and logs in at device 1.
    const std::string port = std::to_string(sim.Port(1));
    WhenModal<CAddServerDlg>([port](CAddServerDlg& dialog) {
        EXPECT_EQ(dialog.Box(IDC_ADD_SERVER_NAME)->text(), "door");
        EXPECT_FALSE(dialog.Box(IDC_ADD_SERVER_NAME)->isEnabled());
        dialog.Box(IDC_ADD_SERVER_PORT)->setText(QString::fromStdString(port));
        dialog.OnOK();
    });
    frame.OnCommand(ID_SERVER_MODIFY);
    // The record holds the new port as soon as the command returns, while the connection follows
    // later in the background.
    EXPECT_EQ(GetUserFields(*record).basePort, port);
    // Both counts must hold at the same time: the old device has been left and the new one has
    // exactly one session. The record's state is waited for separately, because the device can
    // count the session before the login is finished on this side.
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(1) == 1 && sim.OpenSessions(0) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return record->state.load() == StateConnected; }));
}

} // namespace
