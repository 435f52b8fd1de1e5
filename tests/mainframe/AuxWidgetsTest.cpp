// The caption bar, the tool-tip window and the coloured-header list: what they draw and
// report.
#include <gtest/gtest.h>

#include "mainframe/CaptionBar.h"
#include "mainframe/HeaderColorListCtrl.h"
#include "mainframe/ToolTipWindow.h"
#include "tests/mainframe/FrameTestSupport.h"

#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

using namespace frametest;

namespace {

// Whether any pixel of the area differs from `background`.
bool HasInk(const QImage& image, const QRect& area, QColor background) {
    // QRect's bottom and right are the last row and column inside it, hence the <=: QRect(30, 0,
    // 40, h) covers x from 30 to 69.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

// A release is sent with no button held, because Qt reports the buttons as they are after the
// event. sendEvent runs the handler before it returns, so callers can check the widget's state at
// once. The local and global points are passed separately, which lets a drag choose its own cursor
// path.
void Mouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint global) {
    QMouseEvent event(type, QPointF(local), QPointF(global), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A button image of two 16 by 14 frames side by side: off at x 0 to 15, on at x 16 to 31. The
// different colours let a test tell from one pixel which frame was drawn.
QPixmap Strip(QColor off, QColor on) {
    QPixmap strip(32, 14);
    QPainter painter(&strip);
    painter.fillRect(0, 0, 16, 14, off);
    painter.fillRect(16, 0, 16, 14, on);
    return strip;
}

} // namespace

TEST(HeaderColorList, HeaderInItsColourWithCentredTitles) {
    App();
    CHeaderColorListCtrl list;
    list.SetColumnTitles({"Name", "", "IP"});
    const QColor colour(10, 200, 30);
    list.SetHeaderColor(colour);
    list.resize(320, 120);
    // With equal widths of 100 the second column covers x 100 to 199 and the third starts at 200,
    // which the areas checked below rely on.
    for (int column = 0; column < 3; ++column) {
        list.setColumnWidth(column, 100);
    }
    list.show();
    Settle();
    EXPECT_EQ(list.columnCount(), 3);
    EXPECT_EQ(list.HeaderColor(), colour);

    const QRect rect = list.header()->viewport()->rect();
    QImage image(rect.size(), QImage::Format_RGB32);
    // Black differs from the header colour, so a spot that PaintHeader leaves out fails the corner
    // checks.
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        list.PaintHeader(painter, rect);
    }
    EXPECT_EQ(image.pixelColor(1, 1), colour);
    EXPECT_EQ(image.pixelColor(rect.width() - 2, rect.height() - 2), colour);
    const int h = rect.height();
    // Each title sits in the middle of its own column; the untitled column stays empty.
    EXPECT_TRUE(HasInk(image, QRect(30, 0, 40, h), colour));
    // The margins are checked as well as the middles, since a left-aligned title could also reach
    // x 30. It would leave ink in x 0 to 14, or for the third column in x 200 to 219.
    EXPECT_FALSE(HasInk(image, QRect(0, 0, 15, h), colour));
    EXPECT_FALSE(HasInk(image, QRect(100, 0, 100, h), colour));
    EXPECT_TRUE(HasInk(image, QRect(230, 0, 40, h), colour));
    EXPECT_FALSE(HasInk(image, QRect(200, 0, 20, h), colour));
}

TEST(ToolTipWindow, TipFollowsTextAndActivation) {
    App();
    QWidget window;
    window.resize(120, 40);
    window.show();
    CToolTipWindow tip;
    // Without a window to belong to, Create refuses; the same object must still be usable for the
    // valid call that follows.
    EXPECT_FALSE(tip.Create(nullptr, "x", 1));
    ASSERT_TRUE(tip.Create(&window, QStringLiteral("Camera 1 is recording"), 7));
    EXPECT_EQ(tip.ToolId(), 7);
    EXPECT_EQ(tip.TipAt(QPoint(10, 10)), "Camera 1 is recording");
    // The window is 120 wide, so x 500 lies outside it and has no tip.
    EXPECT_EQ(tip.TipAt(QPoint(500, 10)), "");
    tip.SetText(QStringLiteral("Camera 1 is idle"));
    EXPECT_EQ(tip.Text(), "Camera 1 is idle");

    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
    // The event goes to the window and not to the tip object, so the text appears only if the tip
    // reacts to events of the window it was created for.
    QCoreApplication::sendEvent(&window, &help);
    EXPECT_EQ(QToolTip::text(), "Camera 1 is idle");
    tip.Activate(false);
    EXPECT_FALSE(tip.IsActive());
    EXPECT_EQ(tip.TipAt(QPoint(10, 10)), "");
    // The first tip has to be gone before the event is sent again; otherwise its text would still
    // be reported and the inactive tip would seem to have shown it.
    QToolTip::hideText();
    Settle();
    QCoreApplication::sendEvent(&window, &help);
    EXPECT_EQ(QToolTip::text(), "");
}

TEST(CaptionBar, LayoutAndColours) {
    App();
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    CCaptionBar bar;
    ASSERT_TRUE(bar.Create(&parent, QStringLiteral("Camera 1 - Live"), 40001,
                           Strip(Qt::red, Qt::green), 40002, Strip(Qt::yellow, Qt::cyan)));
    // The bar spans the parent's width, and the buttons keep their distance from the right edge:
    // 300 - 20 = 280 for close, 300 - 45 = 255 for the second and 300 - 65 = 235 for the first.
    EXPECT_EQ(bar.geometry(), QRect(0, 0, 300, 18));
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::CloseButton).rect, QRect(280, 2, 16, 14));
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::SecondButton).rect, QRect(255, 2, 16, 14));
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::FirstButton).rect, QRect(235, 2, 16, 14));
    // Only the parent is resized; the bar has to follow by itself, which moves the close button to
    // 400 - 20 = 380.
    parent.resize(400, 200);
    EXPECT_EQ(bar.width(), 400);
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::CloseButton).rect.left(), 380);

    for (bool active : {true, false}) {
        SCOPED_TRACE(active);
        QImage image(400, 18, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            bar.DrawBar(painter, active);
        }
        const QColor background = active ? QColor(0, 0, 192) : QColor(160, 160, 160);
        // Both points lie clear of the title and the buttons, one near the top left corner and one
        // near the bottom edge, so they show the plain background.
        EXPECT_EQ(image.pixelColor(2, 1), background);
        EXPECT_EQ(image.pixelColor(200, 16), background);
        // The title is drawn in white (active) or black between the left edge and the buttons.
        const QColor ink = active ? Qt::white : Qt::black;
        bool inked = false;
        // One pixel of the exact colour is enough, because smoothed glyph edges are blends and
        // where the strokes fall depends on the font.
        for (int x = 5; x < 100 && !inked; ++x) {
            for (int y = 3; y < 15 && !inked; ++y) {
                inked = image.pixelColor(x, y) == ink;
            }
        }
        EXPECT_TRUE(inked);
        // The first button shows the frame of its state: off is the red frame.
        EXPECT_EQ(image.pixelColor(343, 8), QColor(Qt::red));
    }
}

TEST(CaptionBar, ButtonsCloseAndDrag) {
    App();
    QWidget parent;
    parent.resize(300, 200);
    parent.move(100, 100);
    parent.show();
    CCaptionBar bar;
    ASSERT_TRUE(bar.Create(&parent, QStringLiteral("Viewer"), 40001, Strip(Qt::red, Qt::green),
                           40002, Strip(Qt::yellow, Qt::cyan)));
    std::vector<int> commands;
    QObject::connect(&bar, &CCaptionBar::Command, [&commands](int id) { commands.push_back(id); });
    const QPoint first = bar.ButtonAt(CCaptionBar::FirstButton).rect.center();
    Mouse(&bar, QEvent::MouseButtonPress, first, bar.mapToGlobal(first));
    Mouse(&bar, QEvent::MouseButtonRelease, first, bar.mapToGlobal(first));
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::FirstButton).state, 1);
    // The state has changed by the time the release returns, but the command is waited for, so it
    // may also arrive through the event loop.
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 1; }));
    EXPECT_EQ(commands[0], 40001);

    // A disabled button neither toggles nor sends.
    bar.SetButtonState(CCaptionBar::SecondButton, 2);
    const QPoint second = bar.ButtonAt(CCaptionBar::SecondButton).rect.center();
    Mouse(&bar, QEvent::MouseButtonPress, second, bar.mapToGlobal(second));
    Mouse(&bar, QEvent::MouseButtonRelease, second, bar.mapToGlobal(second));
    // A command sent by mistake gets time to arrive before the count is checked.
    Settle();
    EXPECT_EQ(bar.ButtonAt(CCaptionBar::SecondButton).state, 2);
    EXPECT_EQ(commands.size(), 1u);

    // A drag of the bar moves the parent's window with the cursor.
    const QPoint grab(50, 9);
    // The position is read back, since the window need not stand exactly where move asked for it.
    const QPoint start = parent.pos();
    Mouse(&bar, QEvent::MouseButtonPress, grab, QPoint(500, 500));
    EXPECT_TRUE(bar.Dragging());
    // The global points do not have to match the window's real place; their difference of 30 and
    // 20 is what the parent must move by.
    Mouse(&bar, QEvent::MouseMove, grab + QPoint(30, 20), QPoint(530, 520));
    Mouse(&bar, QEvent::MouseButtonRelease, grab + QPoint(30, 20), QPoint(530, 520));
    EXPECT_FALSE(bar.Dragging());
    EXPECT_EQ(parent.pos(), start + QPoint(30, 20));

    // The close button closes only when released over it.
    const QPoint close = bar.ButtonAt(CCaptionBar::CloseButton).rect.center();
    Mouse(&bar, QEvent::MouseButtonPress, close, bar.mapToGlobal(close));
    EXPECT_TRUE(bar.CloseArmed());
    // The cursor leaves the armed button, which starts at x 280, and is released at x 10. Settle
    // then lets any pending close happen before the window is checked as still visible.
    Mouse(&bar, QEvent::MouseMove, QPoint(10, 9), bar.mapToGlobal(QPoint(10, 9)));
    Mouse(&bar, QEvent::MouseButtonRelease, QPoint(10, 9), bar.mapToGlobal(QPoint(10, 9)));
    Settle();
    EXPECT_TRUE(parent.isVisible());
    Mouse(&bar, QEvent::MouseButtonPress, close, bar.mapToGlobal(close));
    Mouse(&bar, QEvent::MouseButtonRelease, close, bar.mapToGlobal(close));
    // The close is waited for, as it need not be finished when the release returns.
    ASSERT_TRUE(WaitUntil([&] { return !parent.isVisible(); }));
}
