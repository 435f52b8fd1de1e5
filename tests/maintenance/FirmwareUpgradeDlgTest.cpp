// The firmware upgrade and confirmation dialogs over a main window and simulated devices.
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/FirmwareUpgradeDlg.h"
#include "maintenance/UpgradeConfirmDlg.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/maintenance/SimFrameSupport.h"

#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace frametest;

namespace {

// A valid firmware file with a version header ("9.1"), removed with the object.
class UpqFile {
  public:
    // The random bytes are seeded with the size, so two files of one size differ only in their tag
    // and a failed run can be repeated with the same content.
    explicit UpqFile(size_t size, uint32_t tag = 0x20120315u) : bytes_(size) {
        std::mt19937 random(static_cast<uint32_t>(size));
        for (uint8_t& byte : bytes_) {
            byte = static_cast<uint8_t>(random());
        }
        // The tag is stored with its lowest byte first: 0x20120315 becomes 15 03 12 20, followed
        // by 59 0 0 0. Files under 8 bytes skip this, which lets the tests build an empty one.
        for (int i = 0; i < 4 && size >= 8; ++i) {
            bytes_[i] = static_cast<uint8_t>(tag >> (8 * i));
            bytes_[4 + i] = i == 0 ? 59 : 0;
        }
        const char version[] = "9.1";
        // sizeof counts the closing zero, so bytes 12 to 15 are written. Without that zero the
        // random byte after "9.1" would run into the version text.
        for (size_t i = 0; i < sizeof version && 12 + i < size; ++i) {
            bytes_[12 + i] = static_cast<uint8_t>(version[i]);
        }
        char path[] = "/tmp/velmoor-upq-XXXXXX";
        // mkstemp replaces the X's in `path` with the name it created, so path_ can be taken only
        // afterwards. The check is an EXPECT because ASSERT returns from the function, which a
        // constructor does not allow.
        const int fd = ::mkstemp(path);
        EXPECT_EQ(::write(fd, bytes_.data(), bytes_.size()), static_cast<ssize_t>(size));
        ::close(fd);
        path_ = QString::fromUtf8(path);
    }
    ~UpqFile() { ::unlink(path_.toUtf8().constData()); }
    const QString& Path() const { return path_; }
    // Computed from the bytes in memory, so it keeps the value of the original content even after
    // a test has rewritten the file on disk.
    uint64_t Hash() const { return devsim::FirmwareHash(bytes_.data(), bytes_.size()); }

  private:
    std::vector<uint8_t> bytes_;
    QString path_;
};

QPushButton* Button(QWidget* dialog, int id) {
    // The dialogs name their controls with the decimal control id. An unknown id gives null, which
    // the callers here do not check for.
    return dialog->findChild<QPushButton*>(QString::number(id));
}

// Answers the next confirmation with `button` once it shows.
void AnswerConfirmation(int button) {
    // Has to be called before OnUpgrade: that call blocks in the confirmation's modal loop, and
    // the timer fires inside it. If the timer comes earlier, WaitUntil bridges the time until the
    // confirmation is up. The button is captured by value because this function has returned by
    // then.
    QTimer::singleShot(0, [button] {
        ASSERT_TRUE(WaitUntil([] {
            return qobject_cast<CUpgradeConfirmDlg*>(QApplication::activeModalWidget()) != nullptr;
        }));
        Button(QApplication::activeModalWidget(), button)->click();
    });
}

// A short name of a progress text, so a run reads as a sequence of stages.
char Stage(const QString& text) {
    // Texts with a changing part are matched by their beginning, fixed ones as a whole. Anything
    // else, a failure text included, becomes '?' and so spoils the expected sequence.
    if (text.startsWith("Preparing to upgrade")) {
        return 'P';
    }
    if (text.startsWith("Downloading ")) {
        return 'D';
    }
    if (text.startsWith("Updating ")) {
        return 'U';
    }
    if (text == "Rebooting") {
        return 'R';
    }
    if (text == "Upgrade succeeded") {
        return 'S';
    }
    return '?';
}

// The order in a test is: add the devices and their rules, Start, then Open. Browsing and
// upgrading are done by calling the dialog's handlers, and the outcome is read from the list, the
// server records and the simulator's counters.
class UpgradeDialog : public testing::Test {
  protected:
    // The frame gets as many servers as the simulator has devices at this moment, so a device
    // added later would have no row.
    void Start() { ASSERT_TRUE(simframe::StartFrame(fixture, sim, sim.DeviceCount())); }

    CMainFrame& Frame() { return *fixture.frame; }

    // Opens the dialog as "&Upgrade" does (without its modal run) and records every change of
    // each row's "Progress".
    std::unique_ptr<CFirmwareUpgradeDlg> Open() {
        // Switched on before the dialog exists and left on when Open returns; TearDown switches it
        // off again, also for a test that ended early.
        Frame().ConnectionManager().SetUpgradeMode(1);
        auto dialog = std::make_unique<CFirmwareUpgradeDlg>(Frame(), "no", &Frame());
        dialog->show();
        // Connected after show(), so `progress` holds changes and not the texts the rows were
        // first filled with. A text that is replaced before the next one is still recorded, which
        // polling the list could miss.
        QObject::connect(dialog->List(), &QTreeWidget::itemChanged,
                         [this, list = dialog->List()](QTreeWidgetItem* item, int column) {
                             if (column == CFirmwareUpgradeDlg::ColProgress) {
                                 progress[list->indexOfTopLevelItem(item)].push_back(
                                     item->text(column));
                             }
                         });
        return dialog;
    }

    // Neighbouring texts of one stage fold into one letter: "Downloading" at several counts
    // followed by "Rebooting" gives "DR". A stage that came back later would add its letter again,
    // so the string also proves the order.
    std::string Stages(int row) {
        std::string stages;
        for (const QString& text : progress[row]) {
            if (text.trimmed().isEmpty()) {
                continue; // no upgrade yet
            }
            const char stage = Stage(text);
            if (stages.empty() || stages.back() != stage) {
                stages.push_back(stage);
            }
        }
        return stages;
    }

    void TearDown() override {
        // The frame can be missing when Start failed, and Frame() would then dereference null.
        if (fixture.frame) {
            Frame().ConnectionManager().SetUpgradeMode(0);
        }
    }

    // Members are destroyed in reverse order: the frame goes while the simulated devices it is
    // connected to still exist.
    devsim::DeviceSimulator sim;
    FrameFixture fixture;
    std::map<int, std::vector<QString>> progress;
};

// Records for the confirmation dialog alone, with no frame or connection behind them. The index
// gives the name, so the third version belongs to "cam-2".
std::vector<ServerRecordPtr> Servers(const std::vector<std::string>& versions) {
    std::vector<ServerRecordPtr> records;
    for (size_t i = 0; i < versions.size(); ++i) {
        auto record = MakeServer("cam-" + std::to_string(i), "127.0.0.1");
        SetAnsiField(record->firmwareVersion, versions[i]);
        records.push_back(record);
    }
    return records;
}

} // namespace

// Each case presses its buttons in turn and checks which server is asked about. An answer "to all"
// covers the servers with the same installed version: with 1.0, 2.0, 1.0 the first Yes to All
// settles cam-0 and cam-2 at once, and cam-1 is still asked about. The dialog's result is the last
// button pressed, whatever the earlier answers were.
TEST(UpgradeConfirm, AnswersDecideTheServers) {
    App();
    struct Case {
        const char* what;
        std::vector<std::string> versions;
        // Needs as many entries as `shown`, which is read with the same index; `accepted` has one
        // entry per version instead.
        std::vector<int> buttons;
        std::vector<std::string> shown; // the server named before each button
        int result;
        std::vector<int> accepted;
    };
    using D = CUpgradeConfirmDlg;
    const std::vector<Case> cases = {
        {"yes to each",
         {"1.0", "1.0", "2.0"},
         {D::IDC_YES, D::IDC_YES, D::IDC_YES},
         {"cam-0", "cam-1", "cam-2"},
         D::IDC_YES,
         {1, 1, 1}},
        {"no, yes, no",
         {"1.0", "1.0", "2.0"},
         {D::IDC_NO, D::IDC_YES, D::IDC_NO},
         {"cam-0", "cam-1", "cam-2"},
         D::IDC_NO,
         {0, 1, 0}},
        {"yes to all of one version",
         {"1.0", "2.0", "1.0"},
         {D::IDC_YES_TO_ALL, D::IDC_NO},
         {"cam-0", "cam-1"},
         D::IDC_NO,
         {1, 0, 1}},
        {"yes to all of every version",
         {"1.0", "1.0", "1.0"},
         {D::IDC_YES_TO_ALL},
         {"cam-0"},
         D::IDC_YES_TO_ALL,
         {1, 1, 1}},
        {"not to all moves to another version",
         {"1.0", "1.0", "1.0", "2.0"},
         {D::IDC_NOT_TO_ALL, D::IDC_YES},
         {"cam-0", "cam-3"},
         D::IDC_YES,
         {0, 0, 0, 1}},
        {"not to all at the end",
         {"1.0", "2.0", "2.0"},
         {D::IDC_YES, D::IDC_NOT_TO_ALL},
         {"cam-0", "cam-1"},
         D::IDC_NOT_TO_ALL,
         {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ServerRecordPtr> records = Servers(c.versions);
        CUpgradeConfirmDlg dialog;
        dialog.SetNewVersion("9.1");
        for (const ServerRecordPtr& record : records) {
            EXPECT_EQ(dialog.AddServer(record), 1);
        }
        // A server already in the list is refused with 0 and the count stays as it was, so nobody
        // is asked twice about one server.
        EXPECT_EQ(dialog.AddServer(records[0]), 0);
        EXPECT_EQ(dialog.GetCount(), static_cast<int>(records.size()));
        // Begin comes after the servers were added, as it puts the first of them up for question.
        // show() stands in for DoModal, which would not return until the dialog was answered.
        ASSERT_TRUE(dialog.Begin());
        dialog.show();
        auto label = [&](int id) {
            return dialog.findChild<QLabel*>(QString::number(id))->text().toStdString();
        };
        EXPECT_EQ(label(D::IDC_NEW_VERSION), "New Version : 9.1");
        EXPECT_EQ(label(D::IDC_QUESTION), "Do you really want to upgrade?");
        for (size_t i = 0; i < c.buttons.size(); ++i) {
            // The dialog must stay open while a server is undecided. Stopping here avoids pressing
            // buttons of a dialog that finished too early.
            ASSERT_FALSE(dialog.isHidden());
            EXPECT_EQ(label(D::IDC_SERVER_NAME), "Server Name : " + c.shown[i]);
            Button(&dialog, c.buttons[i])->click();
        }
        EXPECT_TRUE(dialog.isHidden());
        EXPECT_EQ(dialog.result(), c.result);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(dialog.IsAccepted(records[i]), c.accepted[i]) << i;
        }
    }
}

TEST(UpgradeConfirm, ClosingOrNoServerDecidesNothing) {
    App();
    const std::vector<ServerRecordPtr> records = Servers({"1.0", "2.0"});
    CUpgradeConfirmDlg dialog;
    dialog.AddServer(records[0]);
    dialog.AddServer(records[1]);
    ASSERT_TRUE(dialog.Begin());
    dialog.show();
    auto label = [&](int id) {
        return dialog.findChild<QLabel*>(QString::number(id))->text().toStdString();
    };
    EXPECT_EQ(label(CUpgradeConfirmDlg::IDC_INSTALLED_VERSION), "Installed Version : 1.0");
    // Closing counts neither as yes nor as no: the result is a value of its own and the server
    // shown is not accepted. A record that was never added also reads as 0.
    dialog.close();
    EXPECT_EQ(dialog.result(), CUpgradeConfirmDlg::kClosed);
    EXPECT_EQ(dialog.IsAccepted(records[0]), 0);
    EXPECT_EQ(dialog.IsAccepted(MakeServer("x", "127.0.0.1")), 0);

    CUpgradeConfirmDlg empty;
    // With no server to ask about, DoModal comes back by itself. Nothing is set up here to press a
    // button, so a dialog that did open would hang the test.
    EXPECT_EQ(empty.DoModal(), CUpgradeConfirmDlg::IDC_NOT_TO_ALL);
}

TEST_F(UpgradeDialog, TwoServersReceiveTheFileAndShowEveryStage) {
    devsim::DeviceOptions options;
    // These times keep the stages apart. One that passed between two updates of the row would
    // leave no text, and its letter would be missing from "PDURS".
    options.timing.firmwareUpdateMs = 1500; // long enough for a progress poll
    options.timing.restartRefuseMs = 300;
    options.timing.restartDelayMs = 0; // down before the console connects again
    sim.AddDevices(2, options);
    for (int device = 0; device < 2; ++device) {
        const devsim::ReplyRule paced = devsim::DelayRule(
            devsim::kCmdFirmwareBlock, 10); // the download lasts long enough to be seen
        sim.AddReplyRule(device, paced);
    }
    Start();
    UpqFile file(200000);
    auto dialog = Open();
    ASSERT_EQ(dialog->List()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog->List()->topLevelItem(0)->text(CFirmwareUpgradeDlg::ColState), "Connected");
    EXPECT_EQ(dialog->List()->topLevelItem(0)->text(CFirmwareUpgradeDlg::ColType), "Encoder");
    EXPECT_FALSE(Button(dialog.get(), CFirmwareUpgradeDlg::IDC_UPGRADE)->isEnabled());
    {
        // The block ends the prepared answer together with the browse it was meant for.
        FileAnswer answer(file.Path());
        dialog->OnBrowse();
    }
    EXPECT_EQ(dialog->findChild<QLineEdit*>("1022")->text(), file.Path());
    ASSERT_TRUE(Button(dialog.get(), CFirmwareUpgradeDlg::IDC_UPGRADE)->isEnabled());

    AnswerConfirmation(CUpgradeConfirmDlg::IDC_YES_TO_ALL);
    dialog->OnUpgrade();
    // OnUpgrade returns once the confirmation is answered, while the transfers go on in the
    // background. Both buttons stay off meanwhile, so neither the file nor the run can be replaced
    // under them.
    EXPECT_FALSE(Button(dialog.get(), CFirmwareUpgradeDlg::IDC_UPGRADE)->isEnabled());
    EXPECT_FALSE(Button(dialog.get(), CFirmwareUpgradeDlg::IDC_BROWSE)->isEnabled());
    auto progressOf = [&](int row) {
        return dialog->List()->topLevelItem(row)->text(CFirmwareUpgradeDlg::ColProgress);
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return progressOf(0) == "Upgrade succeeded" && progressOf(1) == "Upgrade succeeded";
        },
        60000));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Equal hashes mean that the device put together exactly the bytes of the file; the
        // upgrade count of 1 rules out a second pass.
        EXPECT_EQ(sim.Firmware(row).hash, file.Hash());
        EXPECT_EQ(sim.Firmware(row).upgrades, 1);
        EXPECT_EQ(Stages(row), "PDURS");
    }
    // Within a second of the last end the buttons are back.
    ASSERT_TRUE(WaitUntil(
        [&] { return Button(dialog.get(), CFirmwareUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, 3000));
    EXPECT_TRUE(Button(dialog.get(), CFirmwareUpgradeDlg::IDC_BROWSE)->isEnabled());
    dialog->OnClose();
    EXPECT_EQ(dialog->result(), CFirmwareUpgradeDlg::IDCLOSE_BUTTON);
    for (const ServerRecordPtr& record : Frame().Servers().Snapshot()) {
        EXPECT_EQ(record->upgradeSelected.load(), 0);
    }
}

TEST_F(UpgradeDialog, DeviceFailuresShowTheirTexts) {
    // Three devices fail in three ways. The first takes at most 1000 bytes and refuses a file of
    // 100000 at the start, the second answers a block with 1, and the third drops its session
    // during the blocks. The order of the AddDevice calls decides which row is which.
    devsim::DeviceOptions refusing;
    refusing.maxFirmwareSize = 1000; // the start is refused
    sim.AddDevice(refusing);
    sim.AddDevices(2);
    devsim::ReplyRule refuseBlock;
    refuseBlock.id = devsim::kCmdFirmwareBlock;
    refuseBlock.kind = devsim::ReplyRule::kBody;
    refuseBlock.body = devsim::Words({1});
    // Lets two blocks through before the refusal, so this device fails in the middle of the
    // transfer. Its row still reads "Fail to start", the same text as for a refused start.
    refuseBlock.skip = 2;
    sim.AddReplyRule(1, refuseBlock);
    devsim::ReplyRule drop;
    drop.id = devsim::kCmdFirmwareBlock;
    drop.kind = devsim::ReplyRule::kDropSession;
    drop.skip = 2;
    sim.AddReplyRule(2, drop);
    Start();
    UpqFile file(100000);
    auto dialog = Open();
    {
        FileAnswer answer(file.Path());
        dialog->OnBrowse();
    }
    AnswerConfirmation(CUpgradeConfirmDlg::IDC_YES_TO_ALL);
    dialog->OnUpgrade();
    QTreeWidget* list = dialog->List();
    auto reads = [&](int row, const char* text) {
        return list->topLevelItem(row)->text(CFirmwareUpgradeDlg::ColProgress) == text;
    };
    ASSERT_TRUE(WaitUntil([&] {
        return reads(0, "Fail to start") && reads(1, "Fail to start") &&
               reads(2, "Fail to download");
    }));
    // The refusal comes before any data: not one block was sent to this device.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), 0u);
    EXPECT_EQ(sim.Firmware(1).upgrades, 0);
    EXPECT_EQ(sim.Firmware(2).upgrades, 0);
    // The dropped server's box is cleared; its progress text stays.
    EXPECT_EQ(list->topLevelItem(2)->checkState(CFirmwareUpgradeDlg::ColSel), Qt::Unchecked);
    // The buttons return even though no server succeeded, and the failure text is still there
    // afterwards.
    ASSERT_TRUE(WaitUntil(
        [&] { return Button(dialog.get(), CFirmwareUpgradeDlg::IDC_UPGRADE)->isEnabled(); }));
    EXPECT_TRUE(reads(2, "Fail to download"));
    dialog->OnClose();
}

TEST_F(UpgradeDialog, ClosingMidTransferStopsEverySenderFirst) {
    sim.AddDevices(2);
    for (int device = 0; device < 2; ++device) {
        const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdFirmwareBlock, 20);
        sim.AddReplyRule(device, slow);
    }
    Start();
    // 2,044,000 bytes, which the last check of this test takes as 500 blocks. At 20 ms each the
    // transfer would last about 10 seconds, long enough to be cut in the middle.
    UpqFile file(4088 * 500);
    auto dialog = Open();
    {
        FileAnswer answer(file.Path());
        dialog->OnBrowse();
    }
    AnswerConfirmation(CUpgradeConfirmDlg::IDC_YES_TO_ALL);
    dialog->OnUpgrade();
    const std::vector<ServerRecordPtr> records = Frame().Servers().Snapshot();
    // Both transfers must be under way before the close; otherwise the test could pass without a
    // sender to stop.
    ASSERT_TRUE(WaitUntil([&] {
        return sim.CountReceived(0, devsim::kCmdFirmwareBlock) >= 3 &&
               sim.CountReceived(1, devsim::kCmdFirmwareBlock) >= 3;
    }));
    dialog->close(); // the window's close box
    // close() does not hide the window at once. The dialog first enters its closing state and
    // disappears when the senders have ended, which is why the counts are taken after the wait.
    EXPECT_TRUE(dialog->Closing());
    ASSERT_TRUE(WaitUntil([&] { return dialog->isHidden(); }));
    EXPECT_EQ(dialog->result(), CFirmwareUpgradeDlg::IDCLOSE_BUTTON);
    const size_t sent0 = sim.CountReceived(0, devsim::kCmdFirmwareBlock);
    const size_t sent1 = sim.CountReceived(1, devsim::kCmdFirmwareBlock);
    for (const ServerRecordPtr& record : records) {
        EXPECT_EQ(record->upgradeSelected.load(), 0);
        // The file handle is back to -1 on each record, and none is left in the downloading state,
        // so a later upgrade starts from a clean record.
        EXPECT_EQ(record->upgradeFile.load(), -1);
        EXPECT_NE(record->upgradeState.load(), UPGRADE_DOWNLOADING);
    }
    EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
    // Events after the close reach no dialog; no sender sends any more.
    Frame().ConnectionManager().SetUpgradeMode(0);
    Frame().OnServerState(WP_CA_UPGRADE, records[0]);
    // Fifteen times the 20 ms delay of a block: a sender still alive would push the counts past
    // sent0 and sent1 in this time.
    QThread::msleep(300);
    Settle();
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), sent0);
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdFirmwareBlock), sent1);
    EXPECT_LT(sent0, 500u);
}

TEST_F(UpgradeDialog, UnusableFilesAreRefusedAndTheChoiceKept) {
    sim.AddDevices(1);
    Start();
    UpqFile good(5000);
    // One byte under the limit of 4088 that the message names.
    UpqFile shortFile(4087);
    UpqFile wrongKind(5000, 0x12345678u);
    UpqFile empty(0);
    auto dialog = Open();
    MessageBoxLog boxes(QMessageBox::Ok);
    struct Case {
        QString path;
        const char* message;
    };
    // The unusable files come before any good one, so Image() must stay empty after each. The last
    // path is a directory, which cannot be opened as a file and gets a message of its own.
    const std::vector<Case> cases = {
        {shortFile.Path(), "Invalid Firmware File\nThe file is shorter than 4088 bytes."},
        {wrongKind.Path(), "Invalid Firmware File"},
        {empty.Path(), "Invalid Firmware File\nThe file is empty."},
        {QStringLiteral("/tmp"), "File Open Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.requests.clear();
        FileAnswer answer(c.path);
        dialog->OnBrowse();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text.toStdString(), c.message);
        EXPECT_EQ(boxes.requests[0].caption, "Velmoor");
        EXPECT_FALSE(dialog->Image());
    }
    boxes.requests.clear();
    // Without a chosen file the upgrade ends with a message and opens no confirmation.
    dialog->OnUpgrade();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Firmware file not found");

    {
        FileAnswer answer(good.Path());
        dialog->OnBrowse();
    }
    ASSERT_TRUE(dialog->Image());
    {
        boxes.requests.clear();
        // A refused file must not displace the one already accepted: the path shown and the image
        // still belong to the good file.
        FileAnswer answer(wrongKind.Path());
        dialog->OnBrowse();
    }
    EXPECT_EQ(dialog->findChild<QLineEdit*>("1022")->text(), good.Path());
    EXPECT_EQ(dialog->Image()->Header().newVersion, "9.1");

    // A file changed after its check is not sent.
    frametest::WriteFile(good.Path(), std::string(6000, 'x'));
    boxes.requests.clear();
    // No answer to a confirmation is prepared here, so the change has to be noticed before one
    // opens. The file went from 5000 to 6000 bytes since it was checked.
    dialog->OnUpgrade();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.startsWith("The firmware file has changed"));
    EXPECT_EQ(Frame().Servers().Snapshot()[0]->upgradeSelected.load(), 0);
    dialog->OnClose();
}

TEST_F(UpgradeDialog, MenuUpgradesEveryServerAndThePaneOnlyItsOwn) {
    sim.AddDevices(3);
    Start();
    // -1 stands for a dialog that never appeared; it is set again before the second run so that
    // the 3 of the first cannot linger.
    int rows = -1;
    auto closeWhenShown = [&rows] {
        QTimer::singleShot(0, [&rows] {
            ASSERT_TRUE(WaitUntil([] {
                return qobject_cast<CFirmwareUpgradeDlg*>(QApplication::activeModalWidget());
            }));
            auto* dialog = qobject_cast<CFirmwareUpgradeDlg*>(QApplication::activeModalWidget());
            rows = dialog->List()->topLevelItemCount();
            dialog->OnClose();
        });
    };
    // Queued before the command, because OnCommand returns only after the modal dialog has closed.
    // `rows` is captured by reference and has its value by then.
    closeWhenShown();
    Frame().OnCommand(ID_TOOLS_UPGRADE);
    EXPECT_EQ(rows, 3);

    // The panes' entry: the selected server only (the addresses differ by port only here, so
    // give the second server an address of its own).
    const ServerRecordPtr second = Frame().Servers().Snapshot()[1];
    ServerUserFields fields = GetUserFields(*second);
    fields.address = "127.0.0.1 ";
    SetUserFields(*second, fields);
    // The row is looked up by the record, so the test does not depend on how the pane orders its
    // servers.
    Frame().ServerPaneDlg()->SelectRow(Frame().ServerPaneDlg()->FindServerRow(second));
    rows = -1;
    closeWhenShown();
    Frame().OnUpgradeSelected();
    EXPECT_EQ(rows, 1);
}
