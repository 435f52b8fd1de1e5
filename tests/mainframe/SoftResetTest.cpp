// The factory reset except network settings against simulated devices: the requests each
// device records, and a window that keeps running while a silent device is waited for.
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "tests/mainframe/HttpDeviceSupport.h"

using namespace frametest;
using namespace httptest;

namespace {

// Adds to the HTTP device fixture what the reset tests share: finding the progress window, and a
// reset that is held up at its first server.
class SoftReset : public HttpDevices {
  protected:
    // Searches the application's top-level windows, because the frame offers the tests no access
    // to the progress window. A hidden one counts as absent, so nullptr also means that it has
    // been closed.
    QProgressDialog* Progress() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<QProgressDialog*>(widget);
                progress && progress->isVisible()) {
                return progress;
            }
        }
        return nullptr;
    }
    // Starts "Reset all Servers" with the first device silent, so the reset stays on it.
    void ResetAllWithTheFirstDeviceSilent() {
        // Timing and fault are set before the command, so the first request already meets a silent
        // device.
        SetDeviceHttpTiming({2000, 60000});
        devsim::HttpFaults silent;
        silent.silent = true;
        http[0]->SetFaults(silent);
        Frame().OnCommand(ID_SOFT_RESET_ALL);
        // Returns only after the device has received the request, so the callers know the reset is
        // under way. Being an assertion inside a helper, it ends just this function, which is why
        // the callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(http[0]->WaitForRequests(1, std::chrono::seconds(5)));
    }
};

TEST_F(SoftReset, ResetOfTheSelectedConnectedServer) {
    Start(2, 2);
    ASSERT_TRUE(WaitConnected(1));
    CServerListDlg* pane = Frame().ServerPaneDlg();
    // The second server is selected although both are connected, so a reset sent to the first row
    // by mistake would show up in the requests of device 0.
    pane->SelectRow(pane->FindServerRow(Server(1)));
    MessageBoxLog boxes(QMessageBox::Yes);
    Frame().OnCommand(ID_SOFT_RESET);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Do you want to Factory Reset (except network settings)?\n");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Question);
    // The request is sent after the command has returned, so the test waits for it before reading
    // the record.
    ASSERT_TRUE(http[1]->WaitForRequests(1, std::chrono::seconds(5)));
    const devsim::HttpRequestRecord request = http[1]->Requests()[0];
    EXPECT_EQ(request.path, "/httpapi/WriteParam?action=writeparam&SYS_RESETSOFT=0");
    EXPECT_EQ(request.host, "127.0.0.1");
    EXPECT_TRUE(request.authorized);
    EXPECT_EQ(request.status, 200);
    EXPECT_TRUE(http[0]->Requests().empty());
    ASSERT_TRUE(WaitUntil([&] { return !Frame().SoftResetRunning(); }));
    EXPECT_EQ(boxes.requests.size(), 1u); // nothing is shown for the outcome
    // The device restarts: the session drops and comes back.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.Restarts(1) == 1; }, std::chrono::seconds(5)));
}

TEST_F(SoftReset, ResetWithoutAConnectedServerSaysNoCameraIsSelected) {
    Start(2, 1);
    ASSERT_TRUE(WaitConnected(0));
    CServerListDlg* pane = Frame().ServerPaneDlg();
    pane->SelectRow(pane->FindServerRow(Server(1)));
    MessageBoxLog boxes(QMessageBox::Yes);
    // Two situations must give the same message: a selected server that is not connected, and no
    // selection at all.
    Frame().OnCommand(ID_SOFT_RESET);
    pane->List()->clearSelection();
    Frame().OnCommand(ID_SOFT_RESET);
    ASSERT_EQ(boxes.requests.size(), 2u);
    for (const seams::MessageBoxRequest& request : boxes.requests) {
        EXPECT_EQ(request.text, "Camera is not selected!");
        EXPECT_EQ(request.icon, QMessageBox::Critical);
    }
    // Gives a reset that was started by mistake time to show itself before the request lists are
    // checked.
    Settle();
    EXPECT_FALSE(Frame().SoftResetRunning());
    EXPECT_TRUE(http[0]->Requests().empty());
    EXPECT_TRUE(http[1]->Requests().empty());
}

TEST_F(SoftReset, ResetAllAsksEveryCheckedServerAndCountsTheAccepted) {
    Start(4, 3);
    ASSERT_TRUE(WaitConnected(0));
    // One device stays silent within the bound, one refuses the login, the fourth is unchecked.
    devsim::HttpFaults silent;
    silent.silent = true;
    http[1]->SetFaults(silent);
    // The window still logs in with the old password, so this device answers 401 and is counted as
    // asked but not as accepted.
    sim.Configure(2, [](devsim::DeviceOptions& o) { o.password = "other"; });
    MessageBoxLog boxes(QMessageBox::Yes);
    Frame().OnCommand(ID_SOFT_RESET_ALL);
    ASSERT_EQ(boxes.requests.size(), 1u);
    // The question counts the checked servers, whether or not they can be reached.
    EXPECT_EQ(boxes.requests[0].text,
              "Do you want to Factory reset(except network settings)\r\n3 cameras(video servers)?");

    // The command has returned while the silent device is waited for: the window runs on.
    ASSERT_TRUE(http[1]->WaitForRequests(1, std::chrono::seconds(5)));
    EXPECT_TRUE(Frame().SoftResetRunning());
    bool ran = false;
    // A zero timer fires only when the event loop turns, so this proves that the window is not
    // blocked by the silent device.
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_TRUE(WaitUntil([&] { return ran; }));
    QProgressDialog* progress = Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_TRUE(Frame().SoftResetRunning());

    // The second box appears after the silent device has used up its time and the third has been
    // asked.
    ASSERT_TRUE(WaitUntil([&] { return boxes.requests.size() == 2; }));
    EXPECT_EQ(boxes.requests[1].text,
              "1 of 3 servers accepted the factory reset (except network settings).");
    EXPECT_EQ(boxes.requests[1].icon, QMessageBox::Information);
    for (int i = 0; i < 3; ++i) {
        // One request per server: neither the silence nor the refused login leads to a second try.
        ASSERT_EQ(http[static_cast<size_t>(i)]->Requests().size(), 1u) << i;
        EXPECT_EQ(http[static_cast<size_t>(i)]->Requests()[0].path, SoftResetPath()) << i;
    }
    EXPECT_EQ(http[2]->Requests()[0].status, 401);
    EXPECT_TRUE(http[3]->Requests().empty());
    // The last checked row stays selected.
    CServerListDlg* pane = Frame().ServerPaneDlg();
    // The pointer is compared rather than the row number, so the check does not depend on the
    // order of the rows.
    EXPECT_EQ(pane->GetSelectedServer(), Server(2));
    // The result box comes before the end of the run, so the test waits for both the flag and the
    // progress window to clear.
    ASSERT_TRUE(WaitUntil([&] { return !Frame().SoftResetRunning() && Progress() == nullptr; }));
}

TEST_F(SoftReset, ResetAllWithNoCheckedRowAsksAboutNoneAndSendsNothing) {
    Start(2, 0);
    MessageBoxLog boxes(QMessageBox::Yes);
    Frame().OnCommand(ID_SOFT_RESET_ALL);
    ASSERT_EQ(boxes.requests.size(), 1u);
    // The question is asked even for zero servers, and answering Yes to it starts nothing.
    EXPECT_EQ(boxes.requests[0].text,
              "Do you want to Factory reset(except network settings)\r\n0 cameras(video servers)?");
    Settle();
    EXPECT_FALSE(Frame().SoftResetRunning());
    EXPECT_TRUE(http[0]->Requests().empty());
}

TEST_F(SoftReset, CancelStopsBeforeTheNextServer) {
    Start(3, 3);
    MessageBoxLog boxes(QMessageBox::Yes);
    ASSERT_NO_FATAL_FAILURE(ResetAllWithTheFirstDeviceSilent());
    ASSERT_TRUE(WaitUntil([&] { return Progress() != nullptr; }));
    QPushButton* cancel = Progress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    // The click comes while the first server is being waited for; it must end that wait and keep
    // the loop from going on to the second.
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.requests.size() == 2; }));
    // The first server was asked but gave no answer, so it is missing from both numbers: 0
    // accepted, and 3 - 1 = 2 not asked.
    EXPECT_EQ(boxes.requests[1].text,
              "0 of 3 servers accepted the factory reset (except network settings).\n"
              "Cancelled: 2 servers were not asked.");
    EXPECT_TRUE(http[1]->Requests().empty());
    EXPECT_TRUE(http[2]->Requests().empty());
}

TEST_F(SoftReset, ClosingTheWindowEndsARunningReset) {
    Start(1, 1);
    MessageBoxLog boxes(QMessageBox::Yes);
    ASSERT_NO_FATAL_FAILURE(ResetAllWithTheFirstDeviceSilent());
    EXPECT_TRUE(Frame().SoftResetRunning());
    fixture.frame.reset(); // cancels the wait and joins the worker
    // The timing is put back after the worker has been joined, so it does not change under a
    // running request.
    SetDeviceHttpTiming(saved);
    // Only the question was shown: a reset ended by closing the window reports no result.
    EXPECT_EQ(boxes.requests.size(), 1u);
}

} // namespace
