// The popup live viewer's window: set-up, layout, resizing, statistics, events and painting.
#include "viewer/PopupViewerDlg.h"

#include "uikit/DialogSeams.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPainter>
#include <QTreeWidget>
#include <QWheelEvent>

namespace {

constexpr int kStatisticsTimerId = 0x4D2;
constexpr int kStatisticsMs = 1000;
constexpr int kResizeResumeMs = 500;
constexpr int kCameraStopMs = 20;
constexpr int kSetupWaitMs = 1000;
constexpr int kListWidth = 400;
constexpr int kListHeight = 50;
constexpr QColor kLossColour(0, 0, 200);

struct Column {
    const char* header;
    int width;
};
constexpr Column kColumns[] = {
    {"IP Address", 100}, {"Port", 70}, {"V-E P(fps)", 70}, {"V-E P(kbps)", 70}, {"A-E (kbps)", 70}};

} // namespace

CPopupVideoArea::CPopupVideoArea(CPopupViewerDlg* popup) : QWidget(popup), popup_(popup) {
    setObjectName(QString::number(IDC_POPUP_VIDEO));
    // Qt does not clear the area before painting, so both branches of paintEvent must cover the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPopupVideoArea::SetPicture(const viewer::PicturePtr& picture) {
    picture_ = picture;
    update();
}

void CPopupVideoArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!picture_) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The image only wraps the pixel buffer without copying it, so picture_ must stay in place
    // until drawImage is done.
    const QImage image(picture_->pixels.data(), picture_->width, picture_->height, picture_->stride,
                       QImage::Format_RGB32);
    const viewer::CropRect crop =
        viewer::ZoomCrop(picture_->width, picture_->height, picture_->zoom);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image, QRect(crop.x, crop.y, crop.width, crop.height));
}

void CPopupVideoArea::wheelEvent(QWheelEvent* event) {
    popup_->PopupVideoWheel(event->angleDelta().y());
    event->accept();
}

CPopupViewerDlg::CPopupViewerDlg(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IDD_POPUP_VIEWER));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // FinishSetup shows the window on its own about a second after the request, so it must not
    // take the focus from what the user is doing by then.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resizeTimer_.setSingleShot(true);
    connect(&resizeTimer_, &QTimer::timeout, this, &CPopupViewerDlg::OnResizeTimer);
    statisticsTimer_.setInterval(kStatisticsMs);
    statisticsTimer_.setObjectName(QString::number(kStatisticsTimerId));
    connect(&statisticsTimer_, &QTimer::timeout, this, &CPopupViewerDlg::OnStatisticsTimer);
}

CPopupViewerDlg::~CPopupViewerDlg() {
    // Does nothing for a popup that went through closeEvent, where the handle is already 0; it
    // serves one that is destroyed without being closed.
    CloseViewerStream();
    // The event registration and the picture sink both point at this object, so both are taken
    // back before its members go.
    control_.Advise(nullptr);
    viewer::CViewerView* view = nullptr;
    if (control_.GetViewObject(&view) == viewer::kViewerOk) {
        view->SetPictureSink(nullptr);
    }
}

// The record must not be null. The fields are set before OnInitDialog, which opens the stream from
// them. The returned popup is not visible yet: FinishSetup shows it later. A width or height of 0
// falls back to 320 or 240.
QWidget* CPopupViewerDlg::Show(QWidget*, int, const ServerRecordPtr& record, int, int x, int y,
                               int width, int height, bool alternativeStream) {
    x_ = x;
    y_ = y;
    width_ = width == 0 ? 320 : width;
    height_ = height == 0 ? 240 : height;
    alternativeStream_ = alternativeStream;
    stream_ = 0;
    laidOut_ = false;
    server_ = GetUserFields(*record);
    return OnInitDialog() ? this : nullptr;
}

bool CPopupViewerDlg::OnInitDialog() {
    videoLoss_ = false;
    statistics_ = new QTreeWidget(this);
    statistics_->setObjectName(QString::number(IDC_POPUP_STATISTICS));
    statistics_->setRootIsDecorated(false);
    statistics_->setSortingEnabled(false);
    statistics_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statistics_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statistics_->header()->setSectionsClickable(false);
    statistics_->header()->setStretchLastSection(false);
    statistics_->header()->setDefaultAlignment(Qt::AlignCenter);
    QStringList headers;
    for (const Column& c : kColumns) {
        headers << QString::fromLatin1(c.header);
    }
    statistics_->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        statistics_->setColumnWidth(i, kColumns[i].width);
    }
    videoArea_ = new CPopupVideoArea(this);

    // A system without the decoders gets told what is missing; the popup stays hidden.
    const std::string missing = viewer::CViewerCtrl::StartError();
    if (!missing.empty()) {
        seams::MessageBox(parentWidget(), QString::fromStdString(missing));
        return false;
    }
    // Registered before the stream opens, so that events raised while it opens have a receiver.
    control_.Advise(this);
    control_.SetOption(viewer::kOptionDisplay, 1);
    OpenVideoStream();
    statisticsTimer_.start();
    // The stream's resolution is known a moment after it opens; the window waits for it
    // without holding the user interface thread.
    QTimer::singleShot(kSetupWaitMs, this, &CPopupViewerDlg::FinishSetup);
    return true;
}

void CPopupViewerDlg::FinishSetup() {
    // Shown first: the window's frame is known only then.
    show();
    // Code 0 makes the layout ask the component for the resolution, and the window moves to the
    // position given to Show.
    ApplyVideoLayout(false, 0);
    control_.SetStreamOption(stream_, viewer::kStreamOptionWholePicture);
    viewer::CViewerView* view = nullptr;
    if (control_.GetViewObject(&view) == viewer::kViewerOk && view) {
        view->SetPictureSink(this);
        view->AttachStream(0, 0, stream_);
    }
    // The resize in the layout may have run resizeEvent, which suspends the display and starts
    // this timer. Stopping it and resuming below shows the picture now instead of 500 ms later.
    resizeTimer_.stop();
    control_.SetOptionEx(viewer::kOptionQueueDepth, 5);
    int32_t ignored = 0;
    control_.ResumeDisplay(stream_, &ignored);
}

void CPopupViewerDlg::OpenVideoStream() {
    setWindowTitle(QString::fromStdString(server_.serverName));
    std::string host = server_.address;
    // Address "cam" with base port "8000" becomes "cam:8000"; an address that already holds a
    // colon is used as it stands.
    if (host.find(':') == std::string::npos) {
        host += ":" + server_.basePort;
    }
    const std::string address = "quevo://" + host + "//video1+audio1";
    // Zero stands for no stream in resizeEvent and CloseViewerStream, so the handle starts there
    // before OpenStream gets to write it.
    stream_ = 0;
    control_.OpenStream(address, server_.loginId, server_.password, &stream_);
    control_.SetStreamFlag(stream_, 0);
    statistics_->clear();
    // The constructor appends the row to the list, which owns it. After the clear it is row 0, the
    // one OnStatisticsTimer fills.
    auto* row = new QTreeWidgetItem(statistics_);
    row->setText(0, QString::fromStdString(server_.address));
    row->setText(1, QString::fromStdString(server_.basePort));
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        row->setTextAlignment(i, Qt::AlignCenter);
    }
}

int CPopupViewerDlg::BorderX() const {
    // Stored sizes include the window frame while Qt's width() and resize() do not; this
    // difference and FrameY convert between the two.
    return frameGeometry().width() - width();
}

int CPopupViewerDlg::FrameY() const {
    return frameGeometry().height() - height();
}

void CPopupViewerDlg::ApplyVideoLayout(bool keepPosition, int32_t code) {
    // A resolution event carrying 0 also ends up here and asks the component. If the code is still
    // 0 afterwards, the table gives 720 x 480.
    if (code == 0) {
        control_.GetStreamInfo(stream_,
                               alternativeStream_ ? viewer::kInfoResolutionAlternative
                                                  : viewer::kInfoResolution,
                               &code);
    }
    layout_ = viewer::ComputeVideoLayout({BorderX(), FrameY(), width_}, code);
    // Set before resize(), whose resizeEvent would otherwise return early and leave the children
    // where they were.
    laidOut_ = true;
    height_ = layout_.height;
    // Tells resizeEvent that the size comes from the program, so it is not corrected as a user's
    // drag would be.
    applyingSize_ = true;
    if (!keepPosition) {
        move(x_, y_);
    }
    resize(width_ - layout_.borderX, height_ - FrameY());
    applyingSize_ = false;
    // A resize to the size the window already has brings no resizeEvent, so the children are
    // placed here too.
    videoArea_->setGeometry(0, 0, layout_.videoWidth, layout_.videoHeight);
    statistics_->setGeometry(0, layout_.listTop, kListWidth, layout_.listHeight);
}

void CPopupViewerDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Before the first layout there is no aspect ratio to keep.
    if (!laidOut_ || !videoArea_) {
        return;
    }
    if (!applyingSize_ && isVisible()) {
        // A user's resize keeps the picture's aspect ratio.
        const int borderX = BorderX();
        const int frameY = FrameY();
        const viewer::PopupSize size =
            viewer::ComputeSizing(layout_, width_, height_, width() + borderX, height() + frameY);
        // Stored before the nested resize() below, because the resizeEvent it causes skips this
        // block and places the children from these values.
        width_ = size.width;
        height_ = size.height;
        if (size.width != width() + borderX || size.height != height() + frameY) {
            applyingSize_ = true;
            resize(size.width - borderX, size.height - frameY);
            applyingSize_ = false;
        }
    }
    videoArea_->setGeometry(0, 0, width_ - layout_.borderX, height_ - layout_.extraY);
    if (stream_ != 0) {
        int32_t ignored = 0;
        control_.SuspendDisplay(stream_, &ignored);
        // Starting a running timer restarts it, so a drag that sends many size events suspends
        // each time but resumes once, after the last.
        resizeTimer_.start(kResizeResumeMs);
    }
    // The loss screen's text is centred and sized from the window height, so the whole window has
    // to be painted again.
    if (videoLoss_) {
        update();
    }
    statistics_->setGeometry(0, height_ - layout_.extraY, kListWidth, kListHeight);
}

void CPopupViewerDlg::OnResizeTimer() {
    int32_t ignored = 0;
    control_.ResumeDisplay(stream_, &ignored);
}

void CPopupViewerDlg::OnStatisticsTimer() {
    QTreeWidgetItem* row = statistics_->topLevelItem(0);
    if (!row) {
        return;
    }
    int32_t value = 0;
    const int32_t ids[] = {viewer::kStatisticVideoFps, viewer::kStatisticVideoKbps,
                           viewer::kStatisticAudioKbps};
    for (int i = 0; i < 3; ++i) {
        control_.GetStatistic(stream_, ids[i], &value);
        // The ids stand in the order of the columns from 2 on: video frame rate, video kbps, audio
        // kbps. Columns 0 and 1 keep the address and port.
        row->setText(2 + i, QString::asprintf("%d", value));
    }
}

void CPopupViewerDlg::PopupVideoWheel(int delta) {
    int32_t ignored = 0;
    if (delta > 0) {
        control_.CameraCommand(stream_, viewer::kCameraZoomIn, &ignored);
    } else if (delta < 0) {
        control_.CameraCommand(stream_, viewer::kCameraZoomOut, &ignored);
    }
    // Sent even for a delta of 0, which gives no zoom command. With the popup as context, the call
    // is dropped if the popup is destroyed within the 20 ms.
    QTimer::singleShot(kCameraStopMs, this, [this] {
        int32_t result = 0;
        control_.CameraCommand(stream_, viewer::kCameraStop, &result);
    });
}

// The component's threads: each event and picture is handed to the user interface thread.
void CPopupViewerDlg::OnViewerEvent(int32_t, int32_t eventType, int16_t, int32_t state,
                                    int32_t value) {
    // The lambda holds copies of the arguments, as it runs after this function has returned. Qt
    // discards the queued call if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, eventType, state, value] { HandleViewerEvent(eventType, state, value); },
        Qt::QueuedConnection);
}

void CPopupViewerDlg::OnPicture(const viewer::PicturePtr& picture) {
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        // If three pictures arrive before the user interface thread gets a turn, each replaces the
        // one before; a single call is queued and it shows the third.
        pendingPicture_ = picture;
        if (pictureQueued_) {
            return; // the queued call shows the newest picture
        }
        pictureQueued_ = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { ShowPendingPicture(); }, Qt::QueuedConnection);
}

void CPopupViewerDlg::ShowPendingPicture() {
    viewer::PicturePtr picture;
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        picture = std::move(pendingPicture_);
        // Cleared under the same lock that takes the picture, so a picture arriving right after
        // queues its own call and is not left waiting. Painting is requested outside the lock,
        // which keeps the decoder thread from waiting for it.
        pictureQueued_ = false;
    }
    if (picture) {
        videoArea_->SetPicture(picture);
    }
}

void CPopupViewerDlg::HandleViewerEvent(int32_t eventType, int32_t state, int32_t value) {
    if (eventType == viewer::kViewerEventVideo) {
        // Only state 1 counts as video present; any other value brings up the loss screen.
        SetVideoLoss(state != 1);
    } else if (eventType == viewer::kViewerEventResolution && laidOut_) {
        // The window stays where the user has moved it. Before the first layout the event is
        // ignored, since FinishSetup asks for the resolution itself.
        ApplyVideoLayout(true, static_cast<int16_t>(value));
    }
}

void CPopupViewerDlg::SetVideoLoss(bool lost) {
    videoLoss_ = lost;
    // The loss screen is painted by the dialog itself, so the children covering it have to be
    // hidden.
    videoArea_->setVisible(!lost);
    // The statistics come back with the video.
    statistics_->setVisible(!lost);
    update();
}

void CPopupViewerDlg::paintEvent(QPaintEvent* event) {
    if (!videoLoss_) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), kLossColour);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    // Ten points for every 180 pixels of height: 269 pixels give 14. Below 18 pixels the division
    // gives 0, which is no valid point size, hence the minimum of 1.
    font.setPointSize(std::max(1, height() * 10 / 180));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Video loss"));
    statistics_->hide();
}

void CPopupViewerDlg::CloseViewerStream() {
    if (stream_ == 0) {
        return;
    }
    int32_t ignored = 0;
    control_.SuspendDisplay(stream_, &ignored);
    control_.CloseStream(stream_);
    // Makes a second call return at once; both closeEvent and the destructor call this.
    stream_ = 0;
}

void CPopupViewerDlg::reject() {
    // QDialog's own reject only hides the window; going through close() reaches closeEvent, which
    // ends the stream and deletes the popup.
    close();
}

// A closed popup ends its stream and threads and goes; nothing shows it again.
void CPopupViewerDlg::closeEvent(QCloseEvent* event) {
    CloseViewerStream();
    resizeTimer_.stop();
    statisticsTimer_.stop();
    hide();
    event->accept();
    // Deletion waits for the event loop because the dialog's own event is still being handled. The
    // popup must therefore have been created with new.
    deleteLater();
}
