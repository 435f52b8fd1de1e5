// Re-sorts of the panes while the user looks at and clicks in a list: the view stays where it
// was, the selection stays with its server, and a click is never lost to a re-sort.
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include "PaneTestSupport.h"
#include "mainframe/CommandIds.h"
#include "uikit/ListSort.h"

using namespace frametest;
using namespace panetest;

namespace {

class Resorts : public testing::Test {
  protected:
    void SetUp() override {
        CMainFrame& frame = fixture.Create();
        ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
        frame.OnCommand(ID_CONNECT_TOGGLE); // nothing but the test changes the records
        panes = PanesOf(frame);
        frame.resize(900, 600);
        frame.show();
        for (int i = 0; i < 60; ++i) {
            Add(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
        }
    }

    ServerRecordPtr Add(const std::string& name) {
        ServerRecordPtr record = MakeServer(name, "127.0.0.1", 0);
        fixture.frame->AddServer(record);
        fixture.frame->AddServerRow(record);
        return record;
    }

    // Sorts the pane ascending by name (the Servers pane through its sort, the others by
    // their header clicks).
    static void SortByName(ServerPane* pane) { pane->SetSortColumn(1, kSortAscending); }

    static void Rename(const ServerRecordPtr& record, const std::string& name) {
        ServerUserFields fields = GetUserFields(*record);
        fields.serverName = name;
        SetUserFields(*record, fields);
    }

    // What makes the pane re-sort: the Servers pane a row added, the others their timer.
    void Resort(ServerPane* pane) {
        if (auto* timed = dynamic_cast<TimedSortPane*>(pane)) {
            timed->OnTimer(TimedSortPane::kResortTimerId);
        } else {
            Add("m-new");
        }
    }

    static void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& position) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, QPointF(position), widget->mapToGlobal(QPointF(position)),
                          Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // The middle of the row's check box.
    static QPoint CheckBoxOf(ServerPane* pane, int row) {
        QTreeWidget* list = pane->List();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
        return {rect.left() + 3 + indicator / 2, rect.center().y()};
    }

    FrameFixture fixture;
    FramePanes panes;
};

TEST_F(Resorts, ARowOrderChangeKeepsTheScrollPositionAndTheSelection) {
    for (ServerPane* pane : panes.All()) {
        SCOPED_TRACE(pane->List()->objectName().toStdString());
        fixture.frame->TabView()->setCurrentWidget(pane);
        SortByName(pane);
        Settle();
        pane->SelectRow(0);
        const ServerRecordPtr selected = pane->GetSelectedServer();
        QScrollBar* scroll = pane->List()->verticalScrollBar();
        ASSERT_GT(scroll->maximum(), 0);
        scroll->setValue(scroll->maximum());
        const int before = scroll->value();
        const ServerRecordPtr moved = pane->RowRecord(30);
        Rename(moved, "a-first");
        fixture.frame->UpdateServerRows(moved);

        Resort(pane);
        Settle();
        EXPECT_EQ(pane->RowRecord(0), moved);
        EXPECT_EQ(scroll->value(), before);
        EXPECT_EQ(pane->GetSelectedServer(), selected);
        EXPECT_EQ(pane->List()->currentItem()->text(1).toStdString(),
                  GetUserFields(*selected).serverName);
        Rename(moved, "s30");
        fixture.frame->UpdateServerRows(moved);
    }
}

TEST_F(Resorts, AClickStraddlingAResortLandsOnThePressedRow) {
    for (TimedSortPane* pane :
         std::vector<TimedSortPane*>{panes.channels, panes.peripherals, panes.settings}) {
        SCOPED_TRACE(pane->List()->objectName().toStdString());
        fixture.frame->TabView()->setCurrentWidget(pane);
        SortByName(pane);
        Settle();
        const ServerRecordPtr clicked = pane->RowRecord(3);
        const int wasEnabled = clicked->connectEnabled.load();
        const QPoint box = CheckBoxOf(pane, 3);
        QWidget* viewport = pane->List()->viewport();
        // Renamed while the button is down, the first row sorts last: every row moves up.
        const ServerRecordPtr first = pane->RowRecord(0);
        const std::string firstName = GetUserFields(*first).serverName;
        SendMouse(viewport, QEvent::MouseButtonPress, box);
        Rename(first, "zz-last");
        fixture.frame->UpdateServerRows(first);
        pane->OnTimer(TimedSortPane::kResortTimerId);
        SendMouse(viewport, QEvent::MouseButtonRelease, box);

        EXPECT_NE(clicked->connectEnabled.load(), wasEnabled);
        EXPECT_TRUE(pane->IsRowChecked(pane->FindServerRow(clicked)) ==
                    (clicked->connectEnabled.load() != 0));
        // The re-sort held back by the press runs once the click is done.
        EXPECT_TRUE(WaitUntil([&] { return pane->RowRecord(59) == first; }));
        Rename(first, firstName);
        fixture.frame->UpdateServerRows(first);
    }
}

} // namespace
