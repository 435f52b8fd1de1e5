// Closing the main window by signal while a Server Setup apply waits on a slow device and
// another device has fallen silent: the close cuts the apply's wait instead of sitting it out,
// and no server is connected again while the window closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTabBar>
#include <QTimer>

#include "mainframe/CommandIds.h"
#include "maintenance/ServerSetupDlg.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"
#include "tests/mainframe/SimFrameTestSupport.h"

using namespace frametest;

namespace {

TEST(CloseDuringApply, ASignalsCloseCutsTheApplyAndConnectsNoServerAgain) {
    devsim::DeviceSimulator sim;
    ASSERT_EQ(sim.AddDevices(2), 0);
    FrameFixture fixture;
    CMainFrame& frame = simframetest::CreateFrameOverDevices(fixture, sim, 2, 2);
    // A silent device is found lost well before the apply's read would time out (10 s).
    ConnectionTiming timing = frame.ConnectionManager().GetTiming();
    timing.keepAliveSeconds = 5;
    frame.ConnectionManager().SetTiming(timing);
    ASSERT_TRUE(WaitUntil([&] {
        for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
            if (record->state.load() != StateConnected) {
                return false;
            }
        }
        return true;
    }));
    frame.show();
    Settle();

    // cam-0 answers its reads late; cam-1 answers nothing, keep-alives included.
    sim.AddReplyRule(0, devsim::DelayRule(devsim::kCmdParamRead, 9000));
    devsim::DeviceFaults silent;
    silent.stall = true;
    silent.stopKeepAlives = true;
    sim.SetFaults(1, silent);

    int sessionsAtClose = -1;
    size_t loginsAtClose = 0;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil(
            [] { return qobject_cast<CServerSetupDlg*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<CServerSetupDlg*>(QApplication::activeModalWidget());
        qobject_cast<QAbstractButton*>(dialog->Control(IDC_SELECT_ALL))->click();
        qobject_cast<QTabBar*>(dialog->Control(IDC_SETUP_TAB))->setCurrentIndex(PageNetwork);
        const size_t writes = sim.CountReceived(0, devsim::kCmdParamWrite);
        qobject_cast<QAbstractButton*>(dialog->Control(IDC_APPLY_SETTINGS))->click();
        // cam-0's write is out: the apply now waits for the read that confirms it.
        ASSERT_TRUE(
            sim.WaitForCommand(0, devsim::kCmdParamWrite, std::chrono::seconds(20), writes + 1));
        ASSERT_TRUE(dialog->Applying());
        sessionsAtClose = sim.SessionsOpened(1);
        loginsAtClose = sim.CountReceived(1, devsim::kCmdLogin);
        frame.CloseFromMainLoop(); // as SIGTERM does
        closed = true;
    });
    frame.OnCommand(ID_SERVER_SETUP);
    ASSERT_TRUE(closed);

    // The command has returned; the close goes on from the main loop.
    ASSERT_TRUE(WaitUntil([&] { return !frame.isVisible(); }, 60000));
    EXPECT_EQ(frame.ConnectionManager().IsRunning(), 0);
    EXPECT_EQ(sim.SessionsOpened(1), sessionsAtClose);
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdLogin), loginsAtClose);
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdParamWrite), 0u); // cancelled with the close
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.OpenSessions(0) == 0 && sim.OpenSessions(1) == 0; },
                              std::chrono::seconds(20)));
    fixture.frame.reset();
}

} // namespace
