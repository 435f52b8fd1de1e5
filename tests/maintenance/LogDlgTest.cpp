// The device log dialog over a simulated device: fetch, list, save.
#include "maintenance/LogDlg.h"

#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "mainframe/ServerListDlg.h"
#include "maintenance/LogText.h"
#include "tests/maintenance/LogsTestSupport.h"

using namespace logstest;

namespace {

// Runs the log dialog on a main window whose servers are simulated devices, so a listed line has
// crossed the connection, the fetch command and the record's buffer. A test adds devices, calls
// Start and WaitConnected, and then opens the dialog on a server. Replies come asynchronously, so
// the list is polled with WaitUntil, and Settle runs before a check that nothing more happened.
// The dialog and the connection share the server record, whose logDialogOpen, logFetchRequest and
// logBuffer the tests read or set directly.
class LogDialog : public LiveFrame {
  protected:
    QStringList Rows(const CLogDlg& dialog) {
        QStringList rows;
        for (int row = 0; row < dialog.List()->topLevelItemCount(); ++row) {
            rows << dialog.List()->topLevelItem(row)->text(0);
        }
        return rows;
    }
    // Answers the save dialog with `path`.
    void SaveTo(CLogDlg& dialog, const QString& path) {
        // The handler lives outside the fixture and holds its own copy of the path. Its checks run
        // while OnSave is asking for a file.
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest& request) {
            EXPECT_TRUE(request.save);
            EXPECT_EQ(request.filter, "Log Files  (*.log);;All Files (*.*)");
            EXPECT_EQ(request.defaultExtension, "log");
            return path;
        });
        dialog.OnSave();
        // Without this reset a later save in the same process would still be answered with this
        // path.
        seams::SetFileDialogHandler({});
    }

    // Removed with its contents when the fixture goes, so no test sees another's files.
    QTemporaryDir files;
};

TEST_F(LogDialog, FetchesListsAndSaves) {
    devsim::DeviceOptions options;
    // Two blank lines and a two-byte UTF-8 letter: five lines go in, three rows come out.
    options.logText = "System started\n\n\nNetwork up\ncaf\xc3\xa9 open\n";
    options.systemMode = 1;
    ASSERT_EQ(sim.AddDevice(options), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    const ServerRecordPtr server = Server(0);

    CLogDlg dialog(Frame(), &Frame());
    dialog.Open(server);
    EXPECT_EQ(server->logDialogOpen.load(), 1);
    ASSERT_TRUE(WaitUntil([&] { return dialog.List()->topLevelItemCount() == 3; }));
    EXPECT_EQ(Rows(dialog), (QStringList{"System started", "Network up", "caf\u00e9 open"}));
    // The request flag is down again by the time the rows are there.
    EXPECT_EQ(server->logFetchRequest.load(), 0);
    // The log is listed once: later events add nothing.
    Settle();
    Frame().OnServerState(WP_CA_STATUS, server);
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 3);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdLog), 1u);

    MessageBoxLog boxes;
    const QString path = files.path() + "/cam.log";
    SaveTo(dialog, path);
    EXPECT_TRUE(boxes.requests.empty());
    // Blank log lines are dropped here too, each line ends in CRLF, and the accented letter goes
    // back to its two UTF-8 bytes. Type reads Decoder because of systemMode 1.
    EXPECT_EQ(ReadFile(path), "****************\r\n* LOG MESSAGES *\r\n****************\r\n\r\n"
                              "Name : cam-0\r\nAddress : 127.0.0.1\r\nSystem ID : VELMOOR-SIM\r\n"
                              "Model : VS-1000\r\nType : Decoder\r\nFirmware Version : 1.0.0\r\n"
                              "\r\nSystem started\r\nNetwork up\r\ncaf\xc3\xa9 open\r\n");

    dialog.OnOK();
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(server->logDialogOpen.load(), 0);
    EXPECT_EQ(server->logFetchRequest.load(), 0);
}

// A line wider than the list is not cut: the column takes its width and the list scrolls to it.
TEST_F(LogDialog, ALongLineCanBeScrolledToItsEnd) {
    // 22 + 300 + 4 = 326 characters, so the row cannot fit the view; the scroll bar check below
    // confirms it.
    const std::string longLine = "kernel: eth0 link up, " + std::string(300, 'x') + " END";
    devsim::DeviceOptions options;
    options.logText = "short\n" + longLine + "\n";
    ASSERT_EQ(sim.AddDevice(options), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    CLogDlg dialog(Frame(), &Frame());
    dialog.Open(Server(0));
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.List()->topLevelItemCount() == 2; }));
    Settle();
    QTreeWidget* list = dialog.List();
    EXPECT_EQ(list->topLevelItem(1)->text(0), QString::fromStdString(longLine));
    // Measured in the list's own font. The column may be wider than the bare text because of cell
    // margins, hence "at least".
    const int textWidth = list->fontMetrics().horizontalAdvance(QString::fromStdString(longLine));
    EXPECT_GE(list->columnWidth(0), textWidth);
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);
    // Scrolled to the end, the line's end is inside the view.
    list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
    // The scroll value is the first visible pixel, so adding the viewport width gives the right
    // edge. A 2000 pixel text in a 400 pixel view needs a maximum of 1600 or more.
    EXPECT_GE(list->horizontalScrollBar()->value() + list->viewport()->width(), textWidth);
    dialog.OnOK();
}

TEST_F(LogDialog, EachOpeningStartsEmptyAndAsksOnce) {
    ASSERT_EQ(sim.AddDevice(), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    for (int opening = 1; opening <= 2; ++opening) {
        CLogDlg dialog(Frame(), &Frame());
        dialog.Open(Server(0));
        // Read before the event loop has run: a log left by the previous opening must not appear.
        EXPECT_EQ(dialog.List()->topLevelItemCount(), 0);
        ASSERT_TRUE(WaitUntil([&] { return dialog.List()->topLevelItemCount() == 2; }));
        // The simulator's count runs on across openings: 1 after the first, 2 after the second.
        EXPECT_EQ(sim.CountReceived(0, devsim::kCmdLog), static_cast<size_t>(opening));
        dialog.OnCancel();
        EXPECT_EQ(dialog.result(), 2);
    }
    // With no server DoModal returns the same 2 as a cancel instead of waiting for a user.
    EXPECT_EQ(CLogDlg(Frame()).DoModal(nullptr), 2);
}

TEST_F(LogDialog, AReplyWithByteZeroClearIsNotListed) {
    ASSERT_EQ(sim.AddDevice(), 0);
    devsim::ReplyRule stale;
    stale.id = devsim::kCmdLog;
    stale.kind = devsim::ReplyRule::kBody;
    stale.body.assign(kLogReplySize, 0);
    // Text starts at offset 4. The nine bytes leave out the terminator, which the zero fill
    // supplies, and byte 0 stays 0.
    std::memcpy(stale.body.data() + 4, "old line\n", 9);
    sim.AddReplyRule(0, stale);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    CLogDlg dialog(Frame(), &Frame());
    dialog.Open(Server(0));
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdLog, std::chrono::seconds(20)));
    // The command has arrived and the request flag is down, so the reply has been dealt with. An
    // empty list seen any earlier would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return Server(0)->logFetchRequest.load() == 0; }));
    Settle();
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 0);

    // An empty list saves the banner and the identity only.
    const QString path = files.path() + "/empty.log";
    SaveTo(dialog, path);
    EXPECT_EQ(ReadFile(path), "****************\r\n* LOG MESSAGES *\r\n****************\r\n\r\n"
                              "Name : cam-0\r\nAddress : 127.0.0.1\r\nSystem ID : VELMOOR-SIM\r\n"
                              "Model : VS-1000\r\nType : Encoder\r\nFirmware Version : 1.0.0\r\n"
                              "\r\n");
}

TEST_F(LogDialog, AnotherServersLogIsNotListed) {
    ASSERT_EQ(sim.AddDevices(2), 0);
    Start(2);
    ASSERT_TRUE(WaitConnected(2));
    {
        // A log fetched for server 1 whose dialog closed before it was listed.
        std::lock_guard<std::mutex> guard(Server(1)->lock);
        // Byte 0 set marks the buffer as holding a log, so only the server's identity can keep it
        // out of the list. The ten bytes copied next include the terminator.
        Server(1)->logBuffer[0] = 1;
        std::memcpy(Server(1)->logBuffer.data() + 4, "not mine\n", 10);
    }
    CLogDlg dialog(Frame(), &Frame());
    dialog.Open(Server(0));
    Frame().OnServerState(WP_CA_STATUS, Server(1));
    // Must be read before the next wait, which lets server 0's own two lines arrive.
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return dialog.List()->topLevelItemCount() == 2; }));
}

TEST_F(LogDialog, AFileThatCannotBeWrittenSaysSo) {
    ASSERT_EQ(sim.AddDevice(), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    CLogDlg dialog(Frame(), &Frame());
    dialog.Open(Server(0));
    ASSERT_TRUE(WaitUntil([&] { return dialog.List()->topLevelItemCount() == 2; }));
    MessageBoxLog boxes(QMessageBox::Ok);
    SaveTo(dialog, files.path() + "/no such folder/x.log");
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Fail to create file");
    EXPECT_EQ(boxes.requests[0].caption, "Velmoor");

    // A file that exists and may not be written is left as it was.
    const QString kept = files.path() + "/kept.log";
    WriteFile(kept, "old");
    QFile::setPermissions(kept, QFileDevice::ReadOwner);
    // An account that may write regardless of permissions, such as root, still sees the file as
    // writable; the check is skipped there.
    if (!QFileInfo(kept).isWritable()) {
        SaveTo(dialog, kept);
        // The box log was not cleared, so this is the missing folder's message plus one more.
        EXPECT_EQ(boxes.requests.size(), 2u);
        EXPECT_EQ(ReadFile(kept), "old");
    }
}

TEST_F(LogDialog, TheCommandNeedsAConnectedServer) {
    ASSERT_EQ(sim.AddDevices(2), 0);
    Start(1);
    ASSERT_TRUE(WaitConnected(1));
    CMainFrame& frame = Frame();
    frame.ServerPaneDlg()->SelectRow(1); // not connected: nothing opens
    bool opened = false;
    // A modal dialog's own loop would fire this timer and be seen as the active modal. If nothing
    // opens, it fires later and finds none.
    QTimer::singleShot(0, &frame, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    frame.OnCommand(32788);
    Settle();
    EXPECT_FALSE(opened);
    EXPECT_EQ(Server(1)->logDialogOpen.load(), 0);

    frame.ServerPaneDlg()->SelectRow(0);
    int rows = -1;
    int ticks = 0;
    // OnCommand returns only after the dialog closes, so the checks run from WithModal's timer.
    WithModal([&] { frame.OnCommand(32788); },
              [&](QWidget* modal) {
                  auto* dialog = qobject_cast<CLogDlg*>(modal);
                  EXPECT_NE(dialog, nullptr);
                  EXPECT_EQ(Server(0)->logDialogOpen.load(), 1);
                  // At one call every 20 ms, 1000 ticks give the log about 20 seconds. After that
                  // the dialog is closed anyway, and the row count fails the test instead of a
                  // hang.
                  if (dialog->List()->topLevelItemCount() < 2 && ++ticks < 1000) {
                      return false;
                  }
                  rows = dialog->List()->topLevelItemCount();
                  dialog->OnOK();
                  return true;
              });
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(Server(0)->logDialogOpen.load(), 0);
}

} // namespace
