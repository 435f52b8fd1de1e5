/*
 * Draws a caption strip along its parent's top edge and handles the mouse on it: two bitmap toggle
 * buttons, a close button, and dragging of the window by the rest. Create must come first, as it
 * sets the parent, whose resize events then drive the layout in OnSize. Painting and hit tests
 * share the button rectangles computed there. A press decides what the gesture is, and move and
 * release carry it on through the dragging and close flags.
 */
#include "mainframe/CaptionBar.h"

#include <QEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <qdrawutil.h>

// Without a parent it returns false and changes nothing.
bool CCaptionBar::Create(QWidget* parent, const QString& title, int firstId, const QPixmap& first,
                         int secondId, const QPixmap& second) {
    if (parent == nullptr) {
        return false;
    }
    parent_ = parent;
    setParent(parent);
    setWindowTitle(title);
    buttons_[FirstButton].bitmap = first;
    buttons_[FirstButton].commandId = firstId;
    buttons_[SecondButton].bitmap = second;
    buttons_[SecondButton].commandId = secondId;
    titleFont_ = QFont(QStringLiteral("Arial"));
    titleFont_.setPixelSize(12);
    titleFont_.setWeight(QFont::DemiBold);
    titleFont_.setStyleStrategy(QFont::PreferAntialias);
    // Lets eventFilter see the parent's resizes, so the bar keeps the parent's full width.
    parent->installEventFilter(this);
    OnSize();
    show();
    raise();
    return true;
}

void CCaptionBar::DeleteResources() {
    buttons_[FirstButton].bitmap = QPixmap();
    buttons_[SecondButton].bitmap = QPixmap();
    titleFont_ = QFont();
}

// Sets the look and the logical state together and emits no Command. The index is not checked;
// state 2 makes the button ignore clicks.
void CCaptionBar::SetButtonState(int index, int state) {
    Button& button = buttons_[static_cast<size_t>(index)];
    button.state = state;
    button.visual = state;
    update();
}

// The close button is 16 x 14 at top 2, 20 pixels in from the right edge; the second bitmap
// button 25 pixels left of it and the first 20 pixels left of the second.
void CCaptionBar::OnSize() {
    if (!parent_) {
        return;
    }
    const int width = parent_->width();
    setGeometry(0, 0, width, kHeight);
    // In a parent 300 wide the close button starts at x 280, the second button at 255 and the
    // first at 235.
    buttons_[CloseButton].rect = QRect(width - 20, 2, 16, 14);
    buttons_[SecondButton].rect = buttons_[CloseButton].rect.translated(-25, 0);
    buttons_[FirstButton].rect = buttons_[SecondButton].rect.translated(-20, 0);
    update();
}

bool CCaptionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize) {
        OnSize();
    }
    // The resize is only observed; passing the base result on lets the parent still handle it.
    return QWidget::eventFilter(watched, event);
}

void CCaptionBar::DrawBar(QPainter& painter, bool active) const {
    const QRect bar(0, 0, width(), kHeight);
    painter.fillRect(bar, active ? QColor(0, 0, 192) : QColor(160, 160, 160));
    painter.setPen(active ? Qt::white : Qt::black);
    painter.setFont(titleFont_);
    // The title ends 10 pixels before the first button: with that button at 235 the rectangle is
    // 220 wide from x 5, ending at 225. Longer titles are elided.
    const QRect textRect(5, 0, buttons_[FirstButton].rect.left() - 10 - 5, kHeight);
    const QString title =
        QFontMetrics(titleFont_).elidedText(windowTitle(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    for (int index : {FirstButton, SecondButton}) {
        const Button& button = buttons_[static_cast<size_t>(index)];
        if (!button.bitmap.isNull()) {
            // The bitmap is a strip of 16-pixel images, one per state: visual 1 draws the columns
            // from 16 to 31.
            painter.drawPixmap(button.rect.topLeft(), button.bitmap,
                               QRect(button.visual * 16, 0, 16, button.rect.height()));
        }
    }
    const QRect close = buttons_[CloseButton].rect;
    qDrawShadePanel(&painter, close, palette(), closePressed_, 1,
                    &palette().brush(QPalette::Button));
    const QPixmap cross = style()->standardIcon(QStyle::SP_TitleBarCloseButton).pixmap(12, 12);
    painter.drawPixmap(close.center() - QPoint(5, 5) + (closePressed_ ? QPoint(1, 1) : QPoint()),
                       cross);
}

void CCaptionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawBar(painter, parent_ && parent_->isActiveWindow());
}

void CCaptionBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Keeps move and release events coming here when the pointer leaves the bar; mouseReleaseEvent
    // gives the mouse back.
    grabMouse();
    const QPoint point = event->position().toPoint();
    for (int index : {FirstButton, SecondButton}) {
        Button& button = buttons_[static_cast<size_t>(index)];
        if (button.rect.contains(point)) {
            if (button.state != 2) {
                button.state = button.state == 0 ? 1 : 0;
                button.visual = button.state;
                const int id = button.commandId;
                // Queued, so the command runs after this handler has returned, for instance when
                // it opens a dialog.
                QMetaObject::invokeMethod(
                    this, [this, id] { emit Command(id); }, Qt::QueuedConnection);
                update();
            }
            return;
        }
    }
    if (buttons_[CloseButton].rect.contains(point)) {
        closeArmed_ = true;
        closePressed_ = true;
        update();
        return;
    }
    // A press outside the buttons starts a drag. Both points are in screen coordinates, so moving
    // the window does not disturb them.
    if (parent_) {
        dragging_ = true;
        windowStart_ = parent_->window()->pos();
        grabOffset_ = event->globalPosition().toPoint();
    }
}

void CCaptionBar::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && parent_) {
        // With the window at x 100, grabbed at 130, a pointer at 150 puts it at 120.
        parent_->window()->move(windowStart_ + event->globalPosition().toPoint() - grabOffset_);
    }
    // While armed, sliding off the close button raises it and sliding back presses it again.
    const bool pressed =
        closeArmed_ && buttons_[CloseButton].rect.contains(event->position().toPoint());
    if (pressed != closePressed_) {
        closePressed_ = pressed;
        update();
    }
}

void CCaptionBar::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    if (closeArmed_ && buttons_[CloseButton].rect.contains(event->position().toPoint()) &&
        parent_) {
        // Closes only on release over the button, and after this handler ends; with the parent as
        // context, the call is dropped if the parent is destroyed first.
        QTimer::singleShot(0, parent_.data(), &QWidget::close);
    }
    closeArmed_ = false;
    closePressed_ = false;
    releaseMouse();
    update();
}
