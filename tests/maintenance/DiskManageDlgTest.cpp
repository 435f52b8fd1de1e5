// The disk dialog over a simulated device: the state texts through a format, a failed format,
// a disconnect and reconnect, and the disk values after the dialog has closed.
#include "maintenance/DiskManageDlg.h"

#include <QTimer>
#include <set>

#include "mainframe/CommandIds.h"
#include "mainframe/PaneTexts.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/DiskTexts.h"
#include "maintenance/ServerIdentity.h"
#include "tests/maintenance/LogsTestSupport.h"

using namespace logstest;

namespace {

// The tests here call the dialog's handlers, such as OnDiskFormat and OnCloseButton, directly and
// wait with WaitUntil for what comes back through the connection. Apart from the last one, they
// open the dialog without a modal run, so the test body keeps control between two steps.
class DiskDialog : public LiveFrame {
  protected:
    // The ASSERT lines return from this helper alone, so after a failed start the calling test
    // still runs on to its next line. The identity wait at the end matters to tests that compare
    // the model text right after opening the dialog.
    void StartDevice(const devsim::DeviceOptions& options = FastFormat()) {
        ASSERT_EQ(sim.AddDevice(options), 0);
        Start(1);
        ASSERT_TRUE(WaitConnected(1));
        // The model shown is the Servers pane's copy, written when its row shows Connected.
        ASSERT_TRUE(WaitUntil([&] { return !ReadServerIdentity(*Server(0)).model.empty(); }));
    }
    static devsim::DeviceOptions FastFormat() {
        devsim::DeviceOptions options;
        // Five times the 50 that OpenDialog passes to SetRefreshInterval, so several refreshes fit
        // into one format step and FormatRunsThroughItsPhasesToDone can see the phases it looks
        // for.
        options.timing.diskFormatStepMs = 250;
        options.timing.restartRefuseMs = 300;
        return options;
    }
    std::unique_ptr<CDiskManageDlg> OpenDialog() {
        auto dialog = std::make_unique<CDiskManageDlg>(Frame(), Server(0), &Frame());
        dialog->SetRefreshInterval(50);
        dialog->Open();
        return dialog;
    }
    static QString Text(QWidget* dialog, int id) { return Control<QLabel>(dialog, id)->text(); }
    static QPushButton* FormatButton(QWidget* dialog) {
        return Control<QPushButton>(dialog, CDiskManageDlg::IDC_DISK_FORMAT);
    }
    // Waits for `count` more status polls of the server, so that its turns have come.
    bool WaitForPolls(int count) {
        // The tick is read afresh in each round, so a count of 2 needs two separate changes. One
        // change may belong to a turn already under way when the wait began; callers that must
        // show that nothing was sent therefore ask for two.
        for (int i = 0; i < count; ++i) {
            const uint32_t last = Server(0)->lastPollTick.load();
            if (!WaitUntil([&] { return Server(0)->lastPollTick.load() != last; })) {
                return false;
            }
        }
        return true;
    }
    int32_t DiskState() {
        // The disk words are plain integers shared with the connection's threads and are read
        // under the record's lock, unlike the atomics loaded elsewhere in these tests. Word 0 is
        // the state that DiskFormatting judges.
        std::lock_guard<std::mutex> guard(Server(0)->lock);
        return Server(0)->diskInfo[0];
    }
};

TEST_F(DiskDialog, ShowsIdentityAndDisk) {
    StartDevice();
    auto dialog = OpenDialog();
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_ADDRESS), "127.0.0.1");
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_SYSTEM_ID), "VELMOOR-SIM");
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_MODEL), "VS-1000");
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_TYPE), "Encoder");
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_FIRMWARE), "1.0.0");
    // The identity texts above are there as soon as the dialog opens, while the disk texts need an
    // answer from the device first, hence the wait before the size checks.
    ASSERT_TRUE(WaitUntil([&] {
        return Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS) == "USB Disk available";
    }));
    // The number is padded to ten characters: three spaces before 1000.00, four before 500.00.
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_DISK_SIZE), "   1000.00 G");
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_FREE_SPACE), "    500.00 G");
    EXPECT_TRUE(FormatButton(dialog.get())->isEnabled());

    // An event of another server changes nothing.
    auto other = std::make_shared<ServerRecord>();
    // State 0 would read "No disk" if the dialog took it over, so the unchanged text shows that it
    // compares the record with its own. No lock is needed, as no other thread knows this record.
    other->diskInfo = {0, 0, 0, 0, 0, 0};
    dialog->OnNetNotify(WP_CA_DISKINFO, other);
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS), "USB Disk available");
}

TEST_F(DiskDialog, FormatRunsThroughItsPhasesToDone) {
    StartDevice();
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnDiskFormat();
    ASSERT_EQ(boxes.requests.size(), 1u);
    // The question names the server before anything is erased.
    EXPECT_EQ(boxes.requests[0].text, "Do you really want to format the disk?\n\nName : "
                                      "cam-0\nAddress : 127.0.0.1");
    // Checked without a wait: OnDiskFormat sets this text itself before it returns, ahead of any
    // answer from the device.
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS),
              "Disk formatting : Reboot for starting...");

    std::vector<QString> seen;
    bool formatEnabledWhileFormatting = false;
    const bool done = WaitUntil([&] {
        const QString status = Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS);
        // A status is kept only when it differs from the one before, so a text that stands for
        // many polls is a single entry.
        if (seen.empty() || seen.back() != status) {
            seen.push_back(status);
        }
        // The comparison minds case: "Reboot for starting..." is left out, but "Disk formatting :
        // Starting..." counts as a phase. The prefix also fits "Disk format needed", which goes
        // with an enabled button, so the check relies on the device not reporting that state
        // during the run.
        const bool phase = status.startsWith("Disk format") && !status.endsWith("starting...");
        if (phase && FormatButton(dialog.get())->isEnabled()) {
            formatEnabledWhileFormatting = true;
        }
        // The old "USB Disk available" can still turn up once after the reboot text, before the
        // format has taken hold. That makes two entries and is not taken for the end; a third
        // entry means that something came in between.
        return status == "USB Disk available" && seen.size() > 2;
    });
    ASSERT_TRUE(done) << seen.back().toStdString();
    // The set drops the order, so what follows proves that each phase was shown, not when. The
    // inode text carries running counters and is matched by its prefix instead.
    const std::set<QString> phases(seen.begin(), seen.end());
    for (const char* phase : {"Disk formatting : Progressing...", "Disk formatting : Starting...",
                              "Disk format done, please wait for reboot"}) {
        EXPECT_EQ(phases.count(QString::fromUtf8(phase)), 1u) << phase;
    }
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& status) {
        return status.startsWith("Disk formatting : Writing inode tables ");
    }));
    EXPECT_FALSE(formatEnabledWhileFormatting);
    EXPECT_EQ(boxes.requests.size(), 1u); // no error box
}

TEST_F(DiskDialog, ClosingDuringAFormatAsksFirst) {
    StartDevice();
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnDiskFormat();
    // Waits on the record's own state and not on the dialog's text, since the text already speaks
    // of formatting before the device has reported state 4 or 5.
    ASSERT_TRUE(WaitUntil([&] { return DiskFormatting(DiskState()); }));
    boxes.answer = QMessageBox::Cancel;
    dialog->OnCloseButton();
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.requests[1].text,
              "Disk format is in progress.\n\rDo you really want to close the window?\r\n(Disk "
              "format keeps going on after closing the window.)");
    // isVisible is false for a window that was never shown, so the check after Cancel means
    // something only once the dialog has been shown.
    dialog->show();
    dialog->OnCloseButton();
    EXPECT_TRUE(dialog->isVisible()); // Cancel keeps it open
    boxes.answer = QMessageBox::Ok;
    dialog->OnCloseButton();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), CDiskManageDlg::IDC_CLOSE);
}

TEST_F(DiskDialog, AFailedFormatIsReported) {
    StartDevice();
    devsim::ReplyRule refuse;
    refuse.id = devsim::kCmdDiskFormat;
    refuse.kind = devsim::ReplyRule::kBody;
    // The format command is answered with the single word 1 instead of the usual reply. The error
    // box comes later, through the event loop, so the test waits for the second request; the first
    // is the question.
    refuse.body = devsim::Words({1});
    sim.AddReplyRule(0, refuse);
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnDiskFormat();
    ASSERT_TRUE(WaitUntil([&] { return boxes.requests.size() == 2; }));
    EXPECT_EQ(boxes.requests[1].text, "Error on disk formatting");
    EXPECT_EQ(boxes.requests[1].caption, "Velmoor");
}

TEST_F(DiskDialog, DisconnectAndReconnect) {
    StartDevice();
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    devsim::DeviceFaults faults;
    // Set before the sessions are dropped; the other way round, the console could connect again in
    // between and the disconnected state might never be seen.
    faults.refuseConnections = true;
    sim.SetFaults(0, faults);
    sim.DropSessions(0);
    ASSERT_TRUE(WaitUntil([&] { return !FormatButton(dialog.get())->isEnabled(); }));
    ASSERT_TRUE(WaitUntil([&] { return Server(0)->state.load() != StateConnected; }));
    Settle();
    // While disconnected, no disk request is left pending, yet the last status text stays; only
    // the button shows the loss.
    EXPECT_EQ(Server(0)->diskInfoRequest.load(), 0);
    EXPECT_EQ(Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS), "USB Disk available");

    // Back again: the reads go on and show what the device says now.
    devsim::ReplyRule noDisk;
    noDisk.id = devsim::kCmdDiskInfo;
    noDisk.kind = devsim::ReplyRule::kBody;
    noDisk.body = devsim::Words({0, 0, 0, 0, 0, 0});
    // Added before the faults are lifted, so that the first disk read after the reconnect already
    // gets six zeros, which read "No disk" and keep the button disabled.
    sim.AddReplyRule(0, noDisk);
    sim.SetFaults(0, {});
    ASSERT_TRUE(WaitConnected(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS) == "No disk"; }));
    EXPECT_FALSE(FormatButton(dialog.get())->isEnabled());
}

// A format confirmed while the session dropped is not kept for a later connect.
TEST_F(DiskDialog, AFormatConfirmedAfterTheSessionDroppedIsNeverSent) {
    StartDevice();
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    std::vector<seams::MessageBoxRequest> boxes;
    // A handler of its own instead of MessageBoxLog, because the session has to drop between the
    // question and its answer. It returns a value, so it can use EXPECT but not ASSERT, which
    // needs a void function.
    seams::SetMessageBoxHandler([&](const seams::MessageBoxRequest& request) {
        boxes.push_back(request);
        if (boxes.size() == 1) { // the question: the device drops meanwhile
            sim.SetFaults(0, {.refuseConnections = true});
            sim.DropSessions(0);
            EXPECT_TRUE(WaitUntil([&] { return Server(0)->state.load() != StateConnected; }));
        }
        return QMessageBox::Ok;
    });
    dialog->OnDiskFormat();
    // The handler refers to locals of this test and must be gone before they are.
    seams::SetMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Server Disconnected. The disk was not formatted.");
    EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
    EXPECT_EQ(Server(0)->diskFormatRequest.load(), 0);
    EXPECT_NE(Text(dialog.get(), CDiskManageDlg::IDC_DISK_STATUS),
              "Disk formatting : Reboot for starting...");
    dialog->OnCloseButton();

    // The device comes back and gets two poll turns, so a request that had been left behind would
    // have had its chance to go out before the count is taken.
    sim.SetFaults(0, {});
    ASSERT_TRUE(WaitConnected(1));
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdDiskFormat), 0u);
}

// A format asked for goes with the dialog: closing it before the request is carried out
// drops the request.
TEST_F(DiskDialog, ClosingDropsAFormatNotYetSent) {
    StartDevice();
    auto dialog = OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
    Frame().ConnectionManager().SetPause(1); // the workers hold the request meanwhile
    MessageBoxLog boxes(QMessageBox::Ok);
    dialog->OnDiskFormat();
    EXPECT_EQ(Server(0)->diskFormatRequest.load(), 1);
    dialog->OnCloseButton();
    EXPECT_EQ(Server(0)->diskFormatRequest.load(), 0);
    // Lifting the pause gives the workers their turn again. Without the two polls after it, a
    // count of zero would prove nothing.
    Frame().ConnectionManager().SetPause(0);
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdDiskFormat), 0u);
}

TEST_F(DiskDialog, DiskValuesStayAfterTheDialogCloses) {
    StartDevice();
    {
        auto dialog = OpenDialog();
        ASSERT_TRUE(WaitUntil([&] { return FormatButton(dialog.get())->isEnabled(); }));
        // The timer renews the request only; the words read stay.
        for (int i = 0; i < 10; ++i) {
            // Called directly, so the ten rounds don't depend on the interval. The state must read
            // 3 in each round: a handler that cleared the words before asking again would be
            // caught here.
            dialog->OnTimer();
            EXPECT_EQ(DiskState(), 3);
            Settle();
        }
        dialog->OnCloseButton();
    }
    EXPECT_EQ(DiskState(), 3);
    EXPECT_EQ(Server(0)->diskInfoRequest.load(), 0);
    {
        std::lock_guard<std::mutex> guard(Server(0)->lock);
        // The value is in units of which 1048576 make one G: 1048576000 / 1048576 = 1000.00, the
        // figure that the pane's text below repeats.
        EXPECT_EQ(Server(0)->diskInfo[4], 1048576000);
    }
    // The Peripherals pane goes on showing the disk read.
    EXPECT_EQ(MakePeripheralRowTexts(*Server(0), true)[11], "1000.00 GB");
}

TEST_F(DiskDialog, TheCommandRegistersTheDialogWhileItRuns) {
    StartDevice();
    CMainFrame& frame = Frame();
    frame.ServerPaneDlg()->SelectRow(0);
    bool enabled = false;
    int ticks = 0;
    WithModal([&] { frame.OnCommand(ID_DISK_MANAGE); },
              [&](QWidget* modal) {
                  auto* dialog = qobject_cast<CDiskManageDlg*>(modal);
                  EXPECT_NE(dialog, nullptr);
                  enabled = FormatButton(dialog)->isEnabled();
                  // Returning false has the check called again later. After 1000 rounds without an
                  // enabled button the dialog is closed all the same, so the modal run ends and
                  // the test fails on `enabled` instead of hanging.
                  if (!enabled && ++ticks < 1000) {
                      return false;
                  }
                  dialog->OnCloseButton();
                  return true;
              });
    EXPECT_TRUE(enabled);
    // Unregistered: an event after the close reaches no dialog.
    frame.OnServerState(WP_CA_DISKINFO, Server(0));
    EXPECT_EQ(Server(0)->diskInfoRequest.load(), 0);
}

} // namespace
