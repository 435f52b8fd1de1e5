// "Save log all" over several simulated servers: the summary, the files, Close during a run.
#include "maintenance/SaveLogAllDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "mainframe/CommandIds.h"
#include "maintenance/LogText.h"
#include "tests/maintenance/LogsTestSupport.h"

using namespace logstest;

namespace {

// Runs the dialog that saves the logs of all servers and checks its summary, its files and its
// closing. Devices and their first reply rules are set up before Start, which builds one server
// per device, and a folder must be known before OnSave. OnSave returns while the run goes on, and
// its end shows as a message box with the text built here. In that text the saved, failed and
// unconnected counts add up to the total.
QString Summary(int total, int saved, int failed, int notConnected) {
    return QStringLiteral("Complete to save logs.\r\nTotal server count : %1\r\nSuccess to save : "
                          "%2\r\nFail to call get log : %3\r\nDisconnect or Try connection or "
                          "ID/PW mismatch : %4")
        .arg(total)
        .arg(saved)
        .arg(failed)
        .arg(notConnected);
}

class SaveLogAll : public LiveFrame {
  protected:
    // The folder handler is global, so it is removed before the next test.
    ~SaveLogAll() override { seams::SetFolderDialogHandler({}); }

    void ChooseFolder(CSaveLogAllDlg& dialog, const QString& folder) {
        // The folder is captured by value because the handler stays installed after this method
        // returns.
        seams::SetFolderDialogHandler([folder](const QString& caption, const QString&) {
            EXPECT_EQ(caption, "Select save folder");
            return folder;
        });
        dialog.OnSetSavePath();
    }
    QStringList Files(const QString& folder) {
        // Hidden files are listed too, so a leftover one would show. Sorting by name keeps the
        // order fixed for comparisons.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static devsim::ReplyRule LogRule(devsim::ReplyRule::Kind kind) {
        devsim::ReplyRule rule;
        rule.id = devsim::kCmdLog;
        rule.kind = kind;
        return rule;
    }

    QTemporaryDir files;
};

TEST_F(SaveLogAll, CountsAndFilesOverSeveralServers) {
    devsim::DeviceOptions options;
    options.logText = "line one\nline two\n";
    ASSERT_EQ(sim.AddDevices(5, options), 0);
    devsim::ReplyRule refuse = LogRule(devsim::ReplyRule::kBody);
    refuse.body.assign(kLogReplySize + 64, 1); // larger than any log: the command fails
    sim.AddReplyRule(2, refuse);
    sim.AddReplyRule(3, LogRule(devsim::ReplyRule::kNoReply)); // silent past the bound
    Start(4);                                                  // server 4 stays disconnected
    ASSERT_TRUE(WaitConnected(4));
    {
        // Two servers at one address keep a file each.
        ServerUserFields fields = GetUserFields(*Server(1));
        fields.address = "127.0.0.1";
        SetUserFields(*Server(1), fields);
    }

    CSaveLogAllDlg dialog(Frame(), QString(), &Frame());
    auto* list = Control<QTreeWidget>(&dialog, CSaveLogAllDlg::IDC_SERVER_LIST);
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Connected");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "cam-0");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "127.0.0.1");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "00:1C:63:00:00:01");
    EXPECT_EQ(list->topLevelItem(4)->text(0), "Disconnected");
    EXPECT_EQ(Control<QLabel>(&dialog, CSaveLogAllDlg::IDC_PROGRESS_TEXT)->text(), "0 / 5");
    EXPECT_TRUE(Control<QCheckBox>(&dialog, CSaveLogAllDlg::IDC_SELECT_ALL)->isHidden());

    const QString folder = Folder(files, "run");
    ChooseFolder(dialog, folder);
    EXPECT_EQ(Control<QLineEdit>(&dialog, CSaveLogAllDlg::IDC_SAVE_PATH)->text(), folder);
    // A bound a loaded host cannot miss for the devices that answer, short of the command
    // time-out that ends the silent one.
    LogSaveSettings settings;
    settings.boundMs = 3000;
    settings.commandTimeoutSeconds = 5;
    dialog.SetRunSettings(settings);
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog.OnSave();
    auto* save = Control<QPushButton>(&dialog, CSaveLogAllDlg::IDC_SAVE);
    auto* setPath = Control<QPushButton>(&dialog, CSaveLogAllDlg::IDC_SET_SAVE_PATH);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(setPath->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !boxes.requests.empty(); }));
    EXPECT_EQ(boxes.requests[0].text, Summary(5, 2, 1, 2));
    EXPECT_EQ(boxes.requests[0].caption, "Velmoor");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(setPath->isEnabled());
    EXPECT_EQ(Control<QLabel>(&dialog, CSaveLogAllDlg::IDC_PROGRESS_TEXT)->text(), "5 / 5");
    EXPECT_EQ(Files(folder), (QStringList{"LOG_[127.0.0.1] (2).log", "LOG_[127.0.0.1].log"}));
    const std::string text = ReadFile(folder + "/LOG_[127.0.0.1].log");
    EXPECT_NE(text.find("Name : cam-0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos);

    // A second Save counts from zero again.
    sim.ClearReplyRules(2);
    sim.ClearReplyRules(3);
    // The silent device's command timed out alone: its session stays.
    EXPECT_EQ(sim.SessionsOpened(3), 1);
    ASSERT_TRUE(WaitConnected(4));
    dialog.OnSave();
    ASSERT_TRUE(WaitUntil([&] { return boxes.requests.size() == 2; }));
    EXPECT_EQ(boxes.requests[1].text, Summary(5, 4, 0, 1));
    dialog.OnClose();
    EXPECT_EQ(dialog.result(), 2);
    EXPECT_EQ(dialog.SaveFolder(), folder);
}

TEST_F(SaveLogAll, NoFolderNoRun) {
    ASSERT_EQ(sim.AddDevice(), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    CSaveLogAllDlg dialog(Frame(), QString(), &Frame());
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog.OnSave();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Please set save path.");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(dialog.Running());
    // A cancelled folder choice keeps the folder.
    seams::SetFolderDialogHandler([](const QString&, const QString&) { return QString(); });
    dialog.OnSetSavePath();
    EXPECT_TRUE(dialog.SaveFolder().isEmpty());
}

TEST_F(SaveLogAll, AnEmptyPaneShowsTheSummaryAtOnce) {
    Start(0);
    CSaveLogAllDlg dialog(Frame(), Folder(files, "run"), &Frame());
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog.OnSave();
    // No server means no result that could end the run, so the summary has to come without one.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.requests.empty(); }));
    EXPECT_EQ(boxes.requests[0].text, Summary(0, 0, 0, 0));
}

TEST_F(SaveLogAll, CloseDuringARunTakesNoMoreResults) {
    ASSERT_EQ(sim.AddDevices(3), 0);
    for (int device = 0; device < 3; ++device) {
        devsim::ReplyRule slow = LogRule(devsim::ReplyRule::kDelay);
        slow.delayMs = 400;
        sim.AddReplyRule(device, slow);
    }
    Start(3);
    ASSERT_TRUE(WaitConnected(3));
    const QString folder = Folder(files, "run");
    MessageBoxLog boxes(QMessageBox::Ok);
    {
        auto dialog = std::make_unique<CSaveLogAllDlg>(Frame(), folder, &Frame());
        dialog->OnSave();
        EXPECT_TRUE(dialog->Running());
        // Closing waits until device 2 has the command, so the run is truly under way.
        ASSERT_TRUE(sim.WaitForCommand(2, devsim::kCmdLog, std::chrono::seconds(20)));
        dialog->OnClose();
        EXPECT_FALSE(dialog->Running());
    } // the dialog goes while its threads still wait for the devices
    // The condition never holds, so this is a fixed pause of 900 ms, well past the 400 ms delay of
    // the replies.
    WaitUntil([] { return false; }, 900); // the replies arrive meanwhile
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_TRUE(Files(folder).isEmpty());
    // The save threads outlive the dialog and have to end before the fixture takes the devices and
    // the folder away.
    EXPECT_TRUE(WaitForLogSaveThreads(std::chrono::seconds(20)));
}

TEST_F(SaveLogAll, TheWindowKeepsTheFolderChosenLast) {
    Start(0);
    CMainFrame& frame = Frame();
    const QString folder = Folder(files, "chosen");
    seams::SetFolderDialogHandler([folder](const QString&, const QString&) { return folder; });
    // Queued first, because OnCommand returns only after the dialog is closed. The callback
    // therefore has to close it on its own.
    QTimer::singleShot(0, &frame, [] {
        auto* dialog = qobject_cast<CSaveLogAllDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->OnSetSavePath();
        dialog->OnClose();
    });
    frame.OnCommand(ID_SAVE_LOG_ALL);
    QString shown;
    QTimer::singleShot(0, &frame, [&shown] {
        auto* dialog = qobject_cast<CSaveLogAllDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = Control<QLineEdit>(dialog, CSaveLogAllDlg::IDC_SAVE_PATH)->text();
        dialog->OnClose();
    });
    frame.OnCommand(ID_SAVE_LOG_ALL);
    // The first dialog is gone, so the folder can only have come through the frame.
    EXPECT_EQ(shown, folder);
}

} // namespace
