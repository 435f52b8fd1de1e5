// The file commands of the main window: camera-list export and import, the NVR server list,
// the MAC-address list and the basic report, through the file-dialog and message-box seams.
#include <QFileInfo>
#include <sys/stat.h>

#include "PaneTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/ExportNvrDlg.h"
#include "tests/devsim/DeviceSimulator.h"

using namespace frametest;
using namespace panetest;

namespace {

// Answers every file dialog with `path` and keeps the requests.
struct FileDialogLog {
    // The handler captures this object's address, so the log must stay where it was built while it
    // is installed. An empty path plays the user cancelling the dialog.
    explicit FileDialogLog(QString answer) : path(std::move(answer)) {
        seams::SetFileDialogHandler([this](const seams::FileDialogRequest& request) {
            requests.push_back(request);
            return path;
        });
    }
    // The seam is emptied, not set back to an earlier handler. Two logs must therefore not
    // overlap, or the end of one leaves the other without requests; the tests put each in its own
    // block for this reason.
    ~FileDialogLog() { seams::SetFileDialogHandler({}); }
    QString path;
    std::vector<seams::FileDialogRequest> requests;
};

// Builds one server's part of a configuration file; index 1 gives the heading [SERVER_0001]. No
// password is written, so tests that need one set it on the loaded record.
std::string ServerSection(int index, const std::string& name, const std::string& address, int port,
                          int checked, const std::string& httpPort = "80") {
    // Even the longest int fits: 8 characters before the number, 11 for -2147483648, 2 after it
    // and the terminator make 22 bytes.
    char section[32];
    std::snprintf(section, sizeof section, "[SERVER_%04d]\n", index);
    return std::string(section) + "Server Name=" + name + "\nAddress=" + address +
           "\nPort Number=" + std::to_string(port) + "\nHTTP Port Number=" + httpPort +
           "\nID=admin\nConnection Checked=" + std::to_string(checked) + "\n";
}

// Keeps the order in which the boxes appeared, so one comparison checks their number, order and
// wording together.
std::vector<std::string> Texts(const MessageBoxLog& boxes) {
    std::vector<std::string> texts;
    for (const seams::MessageBoxRequest& request : boxes.requests) {
        texts.push_back(request.text.toStdString());
    }
    return texts;
}

// Gives the permission bits without the file type. A file that cannot be examined gives 0, which
// fails a comparison with 0600 or 0644 instead of passing unnoticed.
mode_t FileMode(const QString& path) {
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Each server stands for one case: cam-0 connects, cam-1 is enabled but its device refuses, and
// cam-2 is not enabled. The report must fill the whole line for the first and stop after the
// address for the others.
TEST(Files, ReportsFromTheServersPaneOfSimulatedServers) {
    devsim::DeviceSimulator sim;
    devsim::DeviceOptions options;
    options.params[0x0202] = {20};         // first-stream resolution 320X288
    // The low byte comes first: 0xA0 is 160 and 0x0F * 256 is 3840, together 4000.
    options.params[0x0205] = {0xA0, 0x0F}; // first-stream bit rate 4000
    ASSERT_EQ(sim.AddDevices(3, options), 0);
    // The faults are set before the window exists, so cam-1 has no chance to connect first.
    sim.SetFaults(1, [] {
        devsim::DeviceFaults faults;
        faults.refuseConnections = true;
        return faults;
    }());
    FrameFixture fixture;
    // The file must be in place before Create, which starts the window with the servers it lists.
    WriteFile(fixture.DefaultFile(), "[GENERAL]\nServer Count=3\n" +
                                         ServerSection(0, "cam-0", "127.0.0.1", sim.Port(0), 1) +
                                         ServerSection(1, "cam-1", "127.0.0.1", sim.Port(1), 1) +
                                         ServerSection(2, "cam-2", "127.0.0.1", sim.Port(2), 0));
    CMainFrame& frame = fixture.Create();
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        // This is a working copy; the new password reaches the record through SetUserFields.
        ServerUserFields fields = GetUserFields(*record);
        fields.password = "9876";
        SetUserFields(*record, fields);
    }
    const ServerRecordPtr first = frame.Servers().Snapshot()[0];
    CServerListDlg* pane = frame.ServerPaneDlg();
    ASSERT_TRUE(WaitUntil([&] { return pane->RowText(0, 0) == "Connected"; }));
    // The disk figures are requested once the row reads Connected, and the wait below covers their
    // arrival.
    first->diskInfoRequest = 1;
    // The values need not arrive together, so the wait ends when all four are there, read under
    // the record's lock. The disk value returns in the report as 1000.00 GB, because 1048576000 /
    // 1024 / 1024 is 1000.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(first->lock);
        return first->diskInfo[4] == 1048576000 && first->streamBitrate[0] == 2048 &&
               first->settings.resolution1 == 20 && first->settings.bitrate1 == 4000;
    }));
    frame.OnSortBusy(1); // the rows hold still from here on
    Settle();
    // The exact state text of a refused server is left open here; the expected report takes it
    // from the row itself.
    ASSERT_NE(pane->RowText(1, 0), "Connected");

    const QString macFile = fixture.Folder() + "/mac.txt";
    const QString reportFile = fixture.Folder() + "/report.txt";
    MessageBoxLog boxes;
    {
        // The block ends this dialog log before the next one is installed, so its destructor
        // cannot remove the later handler.
        FileDialogLog dialog(macFile);
        frame.OnCommand(ID_SAVE_MAC_ADDRESS);
        ASSERT_EQ(dialog.requests.size(), 1u);
        EXPECT_TRUE(dialog.requests[0].save);
        EXPECT_EQ(dialog.requests[0].defaultExtension, "txt");
        EXPECT_EQ(dialog.requests[0].filter, "txt file (*.txt);;All Files (*.*)");
    }
    // Just the connected server has a line: its address without colons, ended by a carriage return
    // and line feed.
    EXPECT_EQ(ReadFile(macFile), "001C63000001\r\n");
    // Saving this list succeeds without a message, whereas the basic report below confirms its
    // success with one.
    EXPECT_TRUE(boxes.requests.empty());
    {
        FileDialogLog dialog(reportFile);
        frame.OnCommand(ID_SAVE_BASIC_REPORT);
        EXPECT_EQ(dialog.requests.at(0).filter, "txt files  (*.txt);;All Files (*.*)");
    }
    // Start-up time and cam-1's state come from the pane, as they differ from run to run; this
    // works because the rows were frozen above. The two tabs before 2048 enclose an empty Record
    // column, and lines of unconnected servers carry no trailing tabs.
    const std::string expected =
        "State\tName\tIP/Domain Name\tMac Address\tModel\tType\tFirmwrae\tStartUp Time\tRecord\t"
        "V-E P(kbps)\tEdge Storage\tResolution\tBitrate\r\n"
        "Connected\tcam-0\t127.0.0.1\t00:1C:63:00:00:01\tVS-1000\tEncoder\t1.0.0\t" +
        pane->RowText(0, 7).toStdString() + "\t\t2048\t1000.00 GB\t320X288\t4000\r\n" +
        pane->RowText(1, 0).toStdString() +
        "\tcam-1\t127.0.0.1\r\n"
        "Disconnected\tcam-2\t127.0.0.1\r\n";
    EXPECT_EQ(ReadFile(reportFile), expected);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Basic report save complete"});
    EXPECT_EQ(FileMode(reportFile), 0644u);

    // The pane's own context command writes the same list.
    {
        FileDialogLog dialog(fixture.Folder() + "/mac2.txt");
        pane->OnCommand(ID_SAVE_MAC_ADDRESS);
    }
    EXPECT_EQ(ReadFile(fixture.Folder() + "/mac2.txt"), "001C63000001\r\n");
    frame.OnSortBusy(0);
}

// The entries differ where a round trip could lose something: an ampersand in a name, capitals in
// an address, ports other than 2222, and an HTTP port that is 8080 or empty.
const std::string kThreeServers = "[GENERAL]\nServer Count=3\n" +
                                  ServerSection(0, "Lobby & gate", "10.0.0.5", 2222, 1) +
                                  ServerSection(1, "Yard", "Cam.Example", 3000, 0, "8080") +
                                  ServerSection(2, "Dock", "10.0.0.7", 2223, 1, "");

// One window exports and a second, with an empty program folder, imports, so whatever the second
// one holds must have come through the file.
TEST(Files, CameraListExportThenImportRecreatesTheServers) {
    FrameFixture source;
    WriteFile(source.DefaultFile(), kThreeServers);
    CMainFrame& from = source.Create();
    from.OnConnectToggle(); // no connection attempts to the made-up addresses
    for (const ServerRecordPtr& record : from.Servers().Snapshot()) {
        ServerUserFields fields = GetUserFields(*record);
        // The characters with a meaning in XML must be escaped on export and restored on import
        // for the password comparison below to hold.
        fields.password = fields.serverName == "Yard" ? "p&ss<>" : "9876";
        SetUserFields(*record, fields);
    }
    const QString file = source.Folder() + "/cameras.xml";
    {
        MessageBoxLog boxes;
        FileDialogLog dialog(file);
        from.OnCommand(ID_FILE_EXPORT_SERVERS);
        ASSERT_EQ(dialog.requests.size(), 1u);
        EXPECT_EQ(dialog.requests[0].initialPath, "OrvaneManager_Export");
        EXPECT_EQ(dialog.requests[0].defaultExtension, "xml");
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text,
                  "A camera list has been exported successfully.\r\n - File: " + file);
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Information);
    }
    // The file carries the passwords, so its owner alone may read or write it; the basic report,
    // which has none, is 0644.
    EXPECT_EQ(FileMode(file), 0600u);

    FrameFixture target;
    CMainFrame& to = target.Create();
    to.OnConnectToggle();
    {
        MessageBoxLog boxes;
        FileDialogLog dialog(file);
        to.OnCommand(ID_FILE_IMPORT_SERVERS);
        EXPECT_FALSE(dialog.requests.at(0).save);
        // A complete import is silent, while the export above shows a message.
        EXPECT_TRUE(boxes.requests.empty());
    }
    const std::vector<ServerRecordPtr> imported = to.Servers().Snapshot();
    ASSERT_EQ(imported.size(), 3u);
    const std::vector<ServerRecordPtr> original = from.Servers().Snapshot();
    for (size_t i = 0; i < imported.size(); ++i) {
        const ServerUserFields a = GetUserFields(*original[i]);
        const ServerUserFields b = GetUserFields(*imported[i]);
        EXPECT_EQ(b.serverName, a.serverName);
        // Import puts addresses in lower case, so Cam.Example comes back as cam.example; the other
        // compared fields must return unchanged.
        EXPECT_EQ(b.address, QString::fromStdString(a.address).toLower().toStdString());
        EXPECT_EQ(b.basePort, a.basePort);
        EXPECT_EQ(b.httpPort, a.httpPort);
        EXPECT_EQ(b.loginId, a.loginId);
        EXPECT_EQ(b.password, a.password);
        EXPECT_EQ(b.connectEnabled, a.connectEnabled);
    }
    // An imported server must appear in every server pane and in the root group, not just in the
    // server list.
    for (ServerPane* pane : PanesOf(to).All()) {
        EXPECT_EQ(pane->RowCount(), 3);
    }
    EXPECT_EQ(to.RootGroup()->ServerNames().size(), 3u);

    // The same file again: every camera is refused, by address or by name.
    MessageBoxLog again;
    FileDialogLog dialog(file);
    to.OnCommand(ID_FILE_IMPORT_SERVERS);
    // Names clash as well, yet the message speaks of the address, so that is checked first. Three
    // boxes in file order also show that one refusal does not stop the rest of the import.
    EXPECT_EQ(Texts(again),
              (std::vector<std::string>{
                  "Can't add a server because an address already exists.\n - address: 10.0.0.5",
                  "Can't add a server because an address already exists.\n - address: "
                  "cam.example",
                  "Can't add a server because an address already exists.\n - address: 10.0.0.7"}));
    for (const seams::MessageBoxRequest& request : again.requests) {
        EXPECT_EQ(request.icon, QMessageBox::Warning);
        EXPECT_EQ(request.caption, "Velmoor");
    }
    EXPECT_EQ(to.Servers().Size(), 3u);
}

// With a user group current, an imported camera joins both that group and the root group. Faulty
// entries are reported one by one and do not keep the good one out.
TEST(Files, ImportWithAUserGroupSelectedAddsItsMembers) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(),
              "[GENERAL]\nGroup Count=1\n[GROUP_0000]\nGroup Name=G\nEntry Count=0\n");
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    // The user group is the second top-level item; the assertion below confirms the choice before
    // the import relies on it.
    frame.GroupTree()->setCurrentItem(frame.GroupTree()->topLevelItem(1));
    ASSERT_EQ(frame.CurrentGroup()->name, "G");
    const QString file = fixture.Folder() + "/in.xml";
    // The first camera has a name and an accepted scheme but no port, the second has no name, and
    // the third has a name but a foreign scheme. One server and two messages must result.
    WriteFile(file, "<root><camera_list><camera><name>n1</name><address>quevo://10.1.1.1//video1+"
                    "audio1</address></camera><camera><address>10.1.1.2</address></camera>"
                    "<camera><name>n3</name><address>rtsp://x/</address></camera>"
                    "</camera_list></root>");
    MessageBoxLog boxes;
    FileDialogLog dialog(file);
    frame.OnCommand(ID_FILE_IMPORT_SERVERS);
    EXPECT_EQ(Texts(boxes),
              (std::vector<std::string>{
                  "Failed to import a camera because an name is empty\n",
                  "Failed to import a camera because a camera type is not ZNC/ZNS\n - address: "
                  "rtsp://x/"}));
    EXPECT_EQ(frame.CurrentGroup()->ServerNames(), std::vector<std::string>{"n1"});
    EXPECT_EQ(frame.RootGroup()->ServerNames(), std::vector<std::string>{"n1"});
    EXPECT_EQ(frame.ServerPaneDlg()->RowCount(), 1);
    EXPECT_EQ(GetUserFields(*frame.Servers().Snapshot().at(0)).basePort, "2222");
}

TEST(Files, ImportOfAFileThatIsNotACameraList) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    const QString binary = fixture.Folder() + "/binary.xml";
    // The literal is split because E and F are hexadecimal digits: written together, the escape
    // would run on into the letters.
    const char elf[] = "\x7f"
                       "ELF\x02\x01\x01\0\0\0<\x01\xff";
    // The explicit length keeps the zero bytes inside the data, where a plain conversion would
    // stop at the first; subtracting 1 drops the terminator.
    WriteFile(binary, std::string(elf, sizeof elf - 1));
    const QString other = fixture.Folder() + "/other.xml";
    WriteFile(other, "<list><camera_list/></list>");
    const QString missing = fixture.Folder() + "/missing.xml";
    for (const QString& path : {binary, other, missing}) {
        MessageBoxLog boxes;
        FileDialogLog dialog(path);
        frame.OnCommand(ID_FILE_IMPORT_SERVERS);
        // Well-formed XML with a different root element adds nothing and says nothing. The box is
        // for a file that cannot be parsed or opened.
        if (path == other) {
            EXPECT_TRUE(boxes.requests.empty());
        } else {
            ASSERT_EQ(boxes.requests.size(), 1u) << path.toStdString();
            EXPECT_EQ(boxes.requests[0].text, "Fail to load the xml file.");
            EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
        }
    }
    EXPECT_EQ(frame.Servers().Size(), 0u);

    // Cancel in the file dialog: nothing happens.
    MessageBoxLog boxes;
    // Braces are needed: with round brackets the line would declare a function that returns a log.
    // The empty path means cancelled.
    FileDialogLog dialog{QString()};
    frame.OnCommand(ID_FILE_IMPORT_SERVERS);
    EXPECT_TRUE(boxes.requests.empty());
}

// A folder that cannot take a new file, for any user: its path names a regular file.
TEST(Files, WritesThatFailSayWhyAndWriteNothing) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kThreeServers);
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    const QString notAFolder = fixture.Folder() + "/plain";
    WriteFile(notAFolder, "x");
    const QString path = notAFolder + "/out.txt";
    // Only the fixed start of each message is listed, since the path and the rest follow it; the
    // path is checked separately.
    const std::map<int, std::string> failures = {
        {ID_FILE_EXPORT_SERVERS, "Failed to export a camera list.("},
        {ID_SAVE_MAC_ADDRESS, "Failed to save the MAC address list.\r\n - File: "},
        {ID_SAVE_BASIC_REPORT, "Failed to save the basic report.\r\n - File: "},
    };
    for (const auto& [id, start] : failures) {
        MessageBoxLog boxes;
        FileDialogLog dialog(path);
        frame.OnCommand(id);
        ASSERT_EQ(boxes.requests.size(), 1u) << id;
        // A backward search from position 0 can match nowhere but at the start, so this is a
        // starts-with test.
        EXPECT_EQ(boxes.requests[0].text.toStdString().rfind(start, 0), 0u)
            << boxes.requests[0].text.toStdString();
        EXPECT_TRUE(boxes.requests[0].text.contains(path));
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    }
    // The regular file used as a folder must keep its content, as a failed write may not replace
    // part of the path.
    EXPECT_EQ(ReadFile(notAFolder), "x");
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Prepares three servers with connecting switched off, as their addresses are made up. Names,
// ports and passwords differ so that escaping and the port in the address show up in the exported
// text.
class ExportNvr : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(fixture.DefaultFile(), "[GENERAL]\nServer Count=3\n" +
                                             ServerSection(0, "Gate", "192.168.0.10", 2222, 0) +
                                             ServerSection(1, "Yard", "10.0.0.2", 2222, 0) +
                                             ServerSection(2, "R&D <lab>", "cam.example", 3000, 0));
        fixture.Create().OnConnectToggle();
        for (const ServerRecordPtr& record : fixture.frame->Servers().Snapshot()) {
            ServerUserFields fields = GetUserFields(*record);
            fields.password = fields.serverName == "Gate" ? "9876" : "a&b\"c";
            SetUserFields(*record, fields);
        }
    }
    // The row is a position in the list as now sorted, not the server's index, so the same number
    // can mean another server after a sort.
    static void Tick(CExportNvrDlg& dialog, int row) {
        dialog.List()->topLevelItem(row)->setCheckState(0, Qt::Checked);
    }
    FrameFixture fixture;
};

// Leaving out the middle row shows that ids count the exported servers: the third row gets id 2,
// not 3.
TEST_F(ExportNvr, TickedRowsGoIntoTheFileByteForByte) {
    CExportNvrDlg dialog(fixture.frame->Servers());
    EXPECT_EQ(dialog.windowTitle(), "Export to Kelvarn");
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 3);
    // Column 0 holds just the tick box; the name is in column 1 and the address in column 2.
    EXPECT_EQ(dialog.List()->topLevelItem(0)->text(0), "");
    EXPECT_EQ(dialog.List()->topLevelItem(2)->text(2), "cam.example");
    Tick(dialog, 0);
    Tick(dialog, 2);
    const QString file = fixture.Folder() + "/nvrlist.ncf";
    MessageBoxLog boxes;
    FileDialogLog files(file);
    dialog.OnSave();
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].defaultExtension, "ncf");
    EXPECT_EQ(files.requests[0].filter, "VMS config file (*.ncf);;All Files (*.*)");
    // The folder in front of the suggested name is left open, so the check covers the ending
    // alone.
    EXPECT_TRUE(files.requests[0].initialPath.endsWith("/nvrlist.ncf"));
    // Unlike the server's own setting, which is off for all three, connection_state is written as
    // 1. The port is part of the address, markup characters and the quote are escaped, and no line
    // end follows the closing root tag.
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n<root>\r\n<STREAMER>\r\n<server_list>\r\n"
        "<server id=\"1\" tcfid=\"0\" bias=\"720\">\r\n<name>Gate</name>\r\n"
        "<connection_state>1</connection_state>\r\n<group>Orvane Manager</group>\r\n"
        "<address>quevo://192.168.0.10:2222//video1+audio1</address>\r\n"
        "<use_backward_audio>1</use_backward_audio>\r\n<ptz>1</ptz>\r\n<login>admin</login>\r\n"
        "<pass>9876</pass>\r\n<users><user name=\"admin\" avail=\"1\"/></users>\r\n</server>\r\n"
        "<server id=\"2\" tcfid=\"0\" bias=\"720\">\r\n<name>R&amp;D &lt;lab&gt;</name>\r\n"
        "<connection_state>1</connection_state>\r\n<group>Orvane Manager</group>\r\n"
        "<address>quevo://cam.example:3000//video1+audio1</address>\r\n"
        "<use_backward_audio>1</use_backward_audio>\r\n<ptz>1</ptz>\r\n<login>admin</login>\r\n"
        "<pass>a&amp;b&quot;c</pass>\r\n<users><user name=\"admin\" avail=\"1\"/></users>\r\n"
        "</server>\r\n</server_list>\r\n</STREAMER>\r\n</root>";
    EXPECT_EQ(ReadFile(file), expected);
    // The passwords stand in the file as readable text, hence access for the owner alone.
    EXPECT_EQ(FileMode(file), 0600u);
    EXPECT_EQ(Texts(boxes),
              std::vector<std::string>{
                  ("VMS config file has been created successfully.\r\n\r\nFile : " + file)
                      .toStdString()});
}

// Both refusals must come before the user is asked for a file, so the file-dialog log, shared by
// the two dialogs, has to stay empty.
TEST_F(ExportNvr, NothingTickedOrNoServersAsksBeforeAnyFileDialog) {
    CExportNvrDlg dialog(fixture.frame->Servers());
    MessageBoxLog boxes;
    FileDialogLog files(fixture.Folder() + "/x.ncf");
    dialog.OnSave();
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Please select the server."});
    ServerList none;
    CExportNvrDlg empty(none);
    empty.OnSave();
    // Nothing is ticked in an empty list either, so this message shows that the missing servers
    // are noticed first.
    EXPECT_EQ(Texts(boxes).back(), "Please register the server.");
    EXPECT_TRUE(files.requests.empty());
    EXPECT_FALSE(QFileInfo::exists(fixture.Folder() + "/x.ncf"));
}

// Ticks belong to records, not to row positions, so sorting must carry them along.
TEST_F(ExportNvr, SortingAndSelectAllKeepTicksWithTheirRecords) {
    CExportNvrDlg dialog(fixture.frame->Servers());
    Tick(dialog, 1); // Yard
    dialog.OnColumnClick(1);
    // The timer's handler is called directly to avoid a wait. It must keep the current direction:
    // the first click sorts names downwards, so Yard stays ahead of R&D and Gate.
    dialog.OnTimer(CExportNvrDlg::kResortTimerId);
    QTreeWidget* list = dialog.List();
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Yard");
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    const std::vector<ServerRecordPtr> ticked = dialog.TickedRecords();
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(GetUserFields(*ticked[0]).serverName, "Yard");
    dialog.OnColumnClick(1); // the other direction
    // Upwards the order is Gate, R&D, Yard, so the ticked row moves from position 0 to 2.
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Yard");
    EXPECT_EQ(list->topLevelItem(2)->checkState(0), Qt::Checked);
    dialog.SelectAllBox()->setChecked(true);
    // The handler follows the state of the box, so the box is set first; the same call ticks all
    // three rows here and clears them below.
    dialog.OnSelectAll();
    EXPECT_EQ(dialog.TickedRecords().size(), 3u);
    dialog.SelectAllBox()->setChecked(false);
    dialog.OnSelectAll();
    EXPECT_TRUE(dialog.TickedRecords().empty());
}

TEST_F(ExportNvr, TheFileMenuOpensTheDialog) {
    ASSERT_TRUE(CMainFrame::HasCommandHandler(ID_FILE_EXPORT_NVR));
    EXPECT_TRUE(fixture.frame->Action(ID_FILE_EXPORT_NVR)->isEnabled());
    bool seen = false;
    // The command returns once the dialog is closed, so the check is queued beforehand and runs in
    // the event loop that turns while the dialog is open.
    QTimer::singleShot(0, [&seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // The cast gives null for other top-level widgets, and the visibility test skips a
            // dialog that is not on screen.
            if (auto* dialog = qobject_cast<CExportNvrDlg*>(widget);
                dialog && dialog->isVisible()) {
                seen = dialog->List()->topLevelItemCount() == 3;
                // Closing from here ends the wait inside OnCommand; without it the test would
                // hang.
                dialog->OnClose();
            }
        }
    });
    fixture.frame->OnCommand(ID_FILE_EXPORT_NVR);
    EXPECT_TRUE(seen);
}

} // namespace
