// Status-bar prompts of the menu entries, greyed ones included.
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <gtest/gtest.h>

#include "FrameTestSupport.h"
#include "mainframe/CommandIds.h"

using namespace frametest;

namespace {

// Looks just one level down from the menu bar, so an action inside a submenu gives null. The test
// asserts on that before it uses the menu.
QMenu* MenuHolding(CMainFrame& frame, QAction* action) {
    for (QAction* title : frame.menuBar()->actions()) {
        if (title->menu() != nullptr && title->menu()->actions().contains(action)) {
            return title->menu();
        }
    }
    return nullptr;
}

// Sends the event straight to the menu, so the highlight needs no real cursor. The position is in
// the menu's own coordinates, and the global one is derived from it.
void MoveMouse(QMenu* menu, const QPoint& position) {
    QMouseEvent move(QEvent::MouseMove, QPointF(position), menu->mapToGlobal(QPointF(position)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &move);
}

TEST(MenuPrompts, AGreyedEntryShowsItsPromptWhileHighlighted) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.show();
    Settle();
    QAction* ping = frame.Action(ID_PING_TEST); // greyed: no server is selected
    QMenu* tools = MenuHolding(frame, ping);
    ASSERT_NE(tools, nullptr);
    tools->popup(frame.mapToGlobal(QPoint(100, 40)));
    Settle();
    // Checked once the popup has settled, so the prompt below is known to belong to an entry that
    // is still greyed while its menu is open.
    ASSERT_FALSE(ping->isEnabled());

    MoveMouse(tools, tools->actionGeometry(ping).center());
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Ping Test");
    // A separator has no prompt; the greyed entry's goes.
    QAction* separator = nullptr;
    for (QAction* action : tools->actions()) {
        // Keeps the first separator found; later ones leave it in place.
        separator = separator != nullptr ? separator : (action->isSeparator() ? action : nullptr);
    }
    ASSERT_NE(separator, nullptr);
    MoveMouse(tools, tools->actionGeometry(separator).center());
    EXPECT_EQ(frame.statusBar()->currentMessage(), "");

    MoveMouse(tools, tools->actionGeometry(frame.Action(ID_DISK_MANAGE)).center());
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Disk Manage");
    // Closing the menu must clear the prompt by itself, with no further mouse move.
    tools->hide();
    Settle();
    EXPECT_EQ(frame.statusBar()->currentMessage(), "");
}

} // namespace
