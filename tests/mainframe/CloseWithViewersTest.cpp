// Closing the main window while a popup viewer streams and PTZ questions still wait: the
// streams and questions end before the protocol library's peers go (AddressSanitizer sees any
// use after).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/PtzFirmwareDlg.h"
#include "tests/maintenance/SimFrameSupport.h"
#include "viewer/PopupViewerDlg.h"

using namespace frametest;

namespace {

TEST(CloseWithViewers, APopupStreamingAndWaitingPtzQuestionsEndBeforeThePeersGo) {
    devsim::DeviceSimulator sim;
    sim.AddDevices(2);
    sim.StartCamera(0);
    FrameFixture fixture;
    ASSERT_TRUE(simframe::StartFrame(fixture, sim, 2));
    CMainFrame& frame = *fixture.frame;
    frame.show();

    frame.ServerPaneDlg()->SelectRow(0);
    frame.OnCommand(ID_POPUP_VIEWER);
    const QList<CPopupViewerDlg*> popups = frame.findChildren<CPopupViewerDlg*>();
    ASSERT_EQ(popups.size(), 1);
    QPointer<CPopupViewerDlg> popup = popups.front();
    EXPECT_EQ(popup->windowTitle(), "cam-0");
    ASSERT_TRUE(WaitUntil([&] { return popup->isVisible() && popup->VideoArea()->Picture(); }));

    // cam-1 never answers its question; the list is closed while it waits.
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim.SetFaults(1, silent);
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil(
            [] { return qobject_cast<CPtzFirmwareDlg*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<CPtzFirmwareDlg*>(QApplication::activeModalWidget());
        EXPECT_EQ(dialog->QueryCount(), 2);
        QThread::msleep(100); // the questions are on their way
        dialog->OnClose();
    });
    frame.OnCommand(ID_SHOW_PTZ_FIRMWARE);
    EXPECT_FALSE(PtzFirmwareQueries::WaitForAll(std::chrono::milliseconds(0)));

    frame.close();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(popup.isNull()); // its stream closed and its threads joined
    EXPECT_TRUE(PtzFirmwareQueries::WaitForAll(std::chrono::milliseconds(0)));
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenSessions(0) == 0; }));
    fixture.frame.reset();
}

} // namespace
