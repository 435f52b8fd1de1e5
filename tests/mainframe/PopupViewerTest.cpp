// The popup live viewer from the main window's command, against a simulated camera.
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"
#include "viewer/PopupViewerDlg.h"
#include "viewer/VideoDecoder.h"

#include <QKeyEvent>
#include <QTreeWidget>
#include <QWheelEvent>

#include <string>

namespace {

using namespace frametest;

// Runs the popup viewer from end to end: a simulated device streams its camera, the main window
// opens a popup by command, and the tests read the picture, sizes and statistics from the dialog.
// SetUp starts the camera before the window exists. OpenPopup then adds the server and returns the
// new dialog, and Showing waits for its first picture. What is changed on the simulator arrives
// through the stream some time later, so the tests poll for it.
class PopupViewerTest : public testing::Test {
  protected:
    void SetUp() override {
        device_ = sim_.AddDevice();
        sim_.StartCamera(device_);
        frame_ = &fixture_.Create();
        Settle();
    }
    // Adds the camera as a server and opens a popup for it.
    CPopupViewerDlg* OpenPopup(const std::string& address = "127.0.0.1",
                               std::string basePort = {}) {
        // An empty port stands for the simulator's own, which a default argument cannot name
        // because it depends on members.
        if (basePort.empty()) {
            basePort = std::to_string(sim_.Port(device_));
        }
        // Only the first call makes the server. Later calls in the same test reuse it and ignore
        // their address and port.
        if (!server_) {
            server_ = MakeServer("cam-1", address, 0, basePort);
            frame_->AddServer(server_);
            frame_->RefreshPanes();
        }
        // A popup closed earlier may still be a child of the window, so the new one is recognised
        // as the child that was not there before. Null means that the command opened none.
        const auto before = frame_->findChildren<CPopupViewerDlg*>();
        frame_->OnCommand(ID_POPUP_VIEWER);
        for (CPopupViewerDlg* p : frame_->findChildren<CPopupViewerDlg*>()) {
            if (!before.contains(p)) {
                return p;
            }
        }
        return nullptr;
    }
    static bool Showing(CPopupViewerDlg* popup) {
        // Tests that use Picture() without a null check depend on this wait having succeeded.
        return WaitUntil([&] { return popup->isVisible() && popup->VideoArea()->Picture(); });
    }

    // Declared before fixture_ and so destroyed after it: the device is still there while the
    // window and its popups are torn down.
    devsim::DeviceSimulator sim_;
    int device_ = -1;
    FrameFixture fixture_;
    CMainFrame* frame_ = nullptr;
    ServerRecordPtr server_;
};

TEST_F(PopupViewerTest, ShowsTheCamerasPictureAndStatistics) {
    CPopupViewerDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(Showing(popup));
    EXPECT_EQ(popup->windowTitle(), "cam-1");
    EXPECT_EQ(popup->VideoArea()->Picture()->width, 720);
    // Width 400, 720 x 480: the picture (400 - borderX) wide, two thirds of that high, with
    // the 50-pixel list under it.
    const int client = 400 - popup->Layout().borderX;
    EXPECT_EQ(popup->VideoArea()->width(), client);
    // Multiplies before dividing, as 480 / 720 alone would be 0 in integers. For a client width of
    // 400 this gives 192000 / 720 = 266.
    EXPECT_EQ(popup->VideoArea()->height(), client * 480 / 720);
    EXPECT_EQ(popup->StatisticsList()->y(), client * 480 / 720);
    EXPECT_EQ(popup->StatisticsList()->height(), 50);
    QTreeWidget* list = popup->StatisticsList();
    EXPECT_EQ(list->objectName(), "1020");
    EXPECT_EQ(list->headerItem()->text(2), "V-E P(fps)");
    QTreeWidgetItem* row = list->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), "127.0.0.1");
    // The rate needs some seconds of stream to build up, so the lower bound is waited for and the
    // upper one checked afterwards.
    ASSERT_TRUE(WaitUntil([&] { return row->text(2).toInt() >= 25; }, 8000));
    EXPECT_LE(row->text(2).toInt(), 35);
    EXPECT_GT(row->text(3).toInt(), 100);
    EXPECT_GT(row->text(4).toInt(), 50);
}

TEST_F(PopupViewerTest, StoppedVideoShowsTheLossScreenUntilItReturns) {
    CPopupViewerDlg* popup = OpenPopup();
    ASSERT_TRUE(Showing(popup));
    sim_.SetCameraVideo(device_, false);
    ASSERT_TRUE(WaitUntil([&] { return popup->VideoLoss(); }, 8000));
    // Lets the hiding and repainting finish before the window is grabbed.
    Settle();
    const QImage shot = popup->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(0, 0, 200));
    EXPECT_FALSE(popup->StatisticsList()->isVisible());
    EXPECT_FALSE(popup->VideoArea()->isVisible());
    const viewer::PicturePtr last = popup->VideoArea()->Picture();
    sim_.SetCameraVideo(device_, true);
    ASSERT_TRUE(WaitUntil([&] { return !popup->VideoLoss(); }, 8000));
    EXPECT_TRUE(popup->StatisticsList()->isVisible());
    // The end of the loss does not by itself prove that decoding goes on; a picture other than the
    // last one does.
    EXPECT_TRUE(WaitUntil([&] { return popup->VideoArea()->Picture() != last; }, 8000));
}

TEST_F(PopupViewerTest, AResolutionChangeResizesTheWindow) {
    CPopupViewerDlg* popup = OpenPopup();
    ASSERT_TRUE(Showing(popup));
    sim_.SetParam(device_, 0x0202, {17});
    ASSERT_TRUE(WaitUntil([&] { return popup->VideoArea()->Picture()->width == 1920; }, 15000));
    const int client = 400 - popup->Layout().borderX;
    // Worked out in float and then cut, since the result has to match to the pixel: a client width
    // of 390 gives 390 / 1.7778 = 219.4, so 219.
    const int picture = static_cast<int>(client / (1920.0f / 1080.0f));
    // The window may follow the new picture a moment later, so its height gets a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return popup->VideoArea()->height() == picture; }));
    EXPECT_EQ(popup->StoredHeight(), picture + popup->Layout().extraY);
    EXPECT_EQ(popup->StoredWidth(), 400);
}

TEST_F(PopupViewerTest, UserResizeKeepsTheAspect) {
    CPopupViewerDlg* popup = OpenPopup();
    ASSERT_TRUE(Showing(popup));
    const viewer::PopupLayout& l = popup->Layout();
    // A width of 60 is raised to the minimum of 100, and the height follows from the width at 720
    // / 480 = 1.5, whatever was asked for. A visible widget gets its resize event at once, so no
    // wait is needed.
    popup->resize(60, popup->height());
    EXPECT_EQ(popup->StoredWidth(), 100);
    EXPECT_EQ(popup->StoredHeight(), static_cast<int>((100 - l.borderX) / 1.5f + l.extraY));
    EXPECT_EQ(popup->VideoArea()->width(), 100 - l.borderX);
}

TEST_F(PopupViewerTest, WheelTurnsZoomAndTheStepEnds) {
    CPopupViewerDlg* popup = OpenPopup();
    ASSERT_TRUE(Showing(popup));
    const int32_t stream = popup->StreamHandle();
    const QPointF at(50, 50);
    // An angle of 120 is one notch of a usual wheel. One notch forward takes the zoom from 1.0 to
    // 1.25, and one back returns it to 1.0.
    QWheelEvent forward(at, popup->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(popup->VideoArea(), &forward);
    EXPECT_FLOAT_EQ(popup->Control().StreamZoom(stream), 1.25f);
    Settle();
    QWheelEvent back(at, popup->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(popup->VideoArea(), &back);
    EXPECT_FLOAT_EQ(popup->Control().StreamZoom(stream), 1.0f);
    // An angle of 0 is neither forward nor back and leaves the zoom alone.
    QWheelEvent none(at, popup->mapToGlobal(at), QPoint(), QPoint(0, 0), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(popup->VideoArea(), &none);
    EXPECT_FLOAT_EQ(popup->Control().StreamZoom(stream), 1.0f);
}

TEST_F(PopupViewerTest, AnAddressWithAPortNeedsNoBasePort) {
    // The base port of 1 is not the simulator's, so a picture can only come through the port in
    // the address.
    CPopupViewerDlg* popup = OpenPopup("127.0.0.1:" + std::to_string(sim_.Port(device_)), "1");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(Showing(popup));
}

TEST_F(PopupViewerTest, ClosedPopupsLeaveNoThreadOrSessionBehind) {
    // One popup shown first: the camera's encoder and Qt's painting start their own threads.
    {
        QPointer<CPopupViewerDlg> first = OpenPopup();
        ASSERT_TRUE(Showing(first));
        Settle();
        first->close();
        // The QPointer turns null when the dialog is deleted, so this waits for more than its
        // hiding.
        ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }));
    }
    const int threads = ThreadCount();
    for (int i = 0; i < 20; ++i) {
        QPointer<CPopupViewerDlg> popup = OpenPopup();
        ASSERT_NE(popup, nullptr);
        // Popups 0, 5, 10 and 15 are closed with a picture on show, the others possibly while
        // still starting. As even ones use close() and odd ones Escape, both ways of closing meet
        // both cases.
        if (i % 5 == 0) {
            ASSERT_TRUE(Showing(popup));
        }
        if (i % 2 == 0) {
            popup->close();
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(popup, &escape);
        }
        ASSERT_TRUE(WaitUntil([&] { return popup.isNull(); }));
    }
    // A joined thread leaves the process's task list a moment after the join returns.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, 5000)) << ThreadCount();
    EXPECT_TRUE(WaitUntil([&] { return sim_.OpenSessions(device_) == 0; }));
    // A second command for the same server opens a new popup.
    CPopupViewerDlg* again = OpenPopup();
    EXPECT_NE(again, nullptr);
}

TEST_F(PopupViewerTest, TheChannelTableFollowsTheCamerasVideo) {
    // Made here and not by OpenPopup, because the connect flag has to be 1 for the main window
    // itself to connect.
    server_ = MakeServer("cam-1", "127.0.0.1", 1, std::to_string(sim_.Port(device_)));
    frame_->AddServer(server_);
    const auto camera = [&] {
        std::lock_guard<std::mutex> guard(server_->lock);
        // Until the table is filled this gives -1, which keeps "not known yet" apart from 0, no
        // video. The lock is held for one reading only, so the table can be updated between polls.
        return server_->channels.empty() ? -1 : server_->channels[0].camera;
    };
    ASSERT_TRUE(WaitUntil([&] { return server_->state == StateConnected && camera() == 1; }));
    sim_.SetCameraVideo(device_, false);
    EXPECT_TRUE(WaitUntil([&] { return camera() == 0; }));
    sim_.SetCameraVideo(device_, true);
    EXPECT_TRUE(WaitUntil([&] { return camera() == 1; }));
}

TEST_F(PopupViewerTest, MissingDecodersAreNamedAndNoPopupShows) {
    // Reports every decoder but the H.264 one as present, so the message has to name that one and
    // leave MJPEG out.
    viewer::SetDecoderLookup(
        [](viewer::VideoCodec codec) { return codec != viewer::VideoCodec::kH264; });
    MessageBoxLog boxes(QMessageBox::Ok);
    CPopupViewerDlg* popup = OpenPopup();
    // The lookup is shared by the whole process. It is reset before the checks, so that a failed
    // assertion cannot leave it in place for later tests.
    viewer::SetDecoderLookup(nullptr);
    EXPECT_EQ(popup, nullptr);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.contains("H.264"));
    EXPECT_FALSE(boxes.requests[0].text.contains("MJPEG"));
    EXPECT_EQ(boxes.requests[0].caption, "Velmoor");
}

} // namespace
