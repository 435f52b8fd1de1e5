// The popup live viewer: a server's live picture through the console's viewer component, a
// one-row statistics list under it, the picture's aspect kept when resized, wheel turns as
// camera commands, and the blue "Video loss" screen while the device sends no video.
#pragma once

#include "registry/ServerRecord.h"
#include "viewer/PopupLayout.h"
#include "viewer/ViewerCtrl.h"

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <memory>
#include <mutex>

class QTreeWidget;

constexpr int IDD_POPUP_VIEWER = 223;
constexpr int IDC_POPUP_VIDEO = 1018;
constexpr int IDC_POPUP_STATISTICS = 1020;

class CPopupViewerDlg;

// Video area 1018: paints the newest picture (the zoomed part of it) scaled to its size and
// passes wheel turns to its popup.
class CPopupVideoArea : public QWidget {
  public:
    explicit CPopupVideoArea(CPopupViewerDlg* popup);
    void SetPicture(const viewer::PicturePtr& picture);
    viewer::PicturePtr Picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    CPopupViewerDlg* popup_;
    viewer::PicturePtr picture_;
};

class CPopupViewerDlg : public QDialog,
                        private viewer::IViewerEvents,
                        private viewer::IPictureSink {
  public:
    explicit CPopupViewerDlg(QWidget* owner);
    ~CPopupViewerDlg() override; // closes the stream and stops its threads

    // Opens the popup for the server: null (and the popup stays hidden) when the viewer cannot
    // start. The tag and the reserved value play no role.
    QWidget* Show(QWidget* owner, int tag, const ServerRecordPtr& record, int reserved, int x,
                  int y, int width, int height, bool alternativeStream);

    // Mouse wheel over the video area: camera command 6 or 7, then 0 after 20 ms.
    void PopupVideoWheel(int delta);

    // What tests look at.
    bool VideoLoss() const { return videoLoss_; }
    int32_t StreamHandle() const { return stream_; }
    viewer::CViewerCtrl& Control() { return control_; }
    QTreeWidget* StatisticsList() const { return statistics_; }
    CPopupVideoArea* VideoArea() const { return videoArea_; }
    const viewer::PopupLayout& Layout() const { return layout_; }
    int StoredWidth() const { return width_; }
    int StoredHeight() const { return height_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape closes the popup as its close box does

  private:
    bool OnInitDialog();
    void FinishSetup();
    void OpenVideoStream();
    void ApplyVideoLayout(bool keepPosition, int32_t code);
    void OnStatisticsTimer();
    void OnResizeTimer();
    void OnViewerEvent(int32_t stream, int32_t eventType, int16_t reserved, int32_t state,
                       int32_t value) override;
    void OnPicture(const viewer::PicturePtr& picture) override;
    void HandleViewerEvent(int32_t eventType, int32_t state, int32_t value);
    void SetVideoLoss(bool lost);
    void ShowPendingPicture();
    void CloseViewerStream();
    int BorderX() const;
    int FrameY() const;

    ServerUserFields server_;
    int x_ = 0;
    int y_ = 0;
    int width_ = 320;
    int height_ = 240;
    bool alternativeStream_ = false;
    viewer::CViewerCtrl control_;
    int32_t stream_ = 0;
    viewer::PopupLayout layout_;
    bool laidOut_ = false;
    bool applyingSize_ = false;
    bool videoLoss_ = false;
    CPopupVideoArea* videoArea_ = nullptr;
    QTreeWidget* statistics_ = nullptr;
    QTimer resizeTimer_;     // id 1: the display resumes 500 ms after the last size change
    QTimer statisticsTimer_; // id 0x4D2: the statistics every second
    // The newest picture from the decoder thread, waiting for the user interface thread.
    std::mutex pictureLock_;
    viewer::PicturePtr pendingPicture_;
    bool pictureQueued_ = false;
};
