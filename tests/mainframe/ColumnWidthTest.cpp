// Column widths at the default font: every heading and the longest value a column usually shows
// fit whole, measured by the view itself.
#include <QHeaderView>

#include "PaneTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"

using namespace frametest;
using namespace panetest;

namespace {

// Two tests over one fixture compare the starting column widths of a real main window's lists with
// the space that Qt itself asks for. SetUp creates the window and gathers the lists of the server
// panes and the log. One test then holds each column against its header's size hint, while the
// other puts one table text at a time into an emptied list and holds the column against the view's
// hint for that cell. Table rows name a list by its template id, which ListById matches with the
// widget's object name.
struct LongValue {
    int listId;
    int column;
    const char* text;
};

// The texts that were cut with the design's pixel widths, and their neighbours.
const LongValue kLongValues[] = {
    {IDC_SERVER_LIST, 0, "ID/Password Mismatch"},  {IDC_SERVER_LIST, 0, "Trying Connection"},
    {IDC_SERVER_LIST, 2, "255.255.255.255"},       {IDC_SERVER_LIST, 3, "00:1C:63:DE:AD:BE"},
    {IDC_SERVER_LIST, 7, "2026/12/19 23:59:58"},   {IDC_CHANNEL_LIST, 0, "ID/Password Mismatch"},
    {IDC_PERIPHERAL_LIST, 0, "Disconnected"},      {IDC_PERIPHERAL_LIST, 11, "1863.02 GB"},
    {IDC_SETTING_LIST, 0, "ID/Password Mismatch"}, {IDC_SETTING_LIST, 4, "HD-SDI 960p22.5"},
    {IDC_SETTING_LIST, 8, "Below normal"},         {IDC_LOG_LIST, 0, "123456"},
    {IDC_LOG_LIST, 4, "2026-12-19 23:59:58"},
};

class ColumnWidths : public testing::Test {
  protected:
    void SetUp() override {
        CMainFrame& frame = fixture.Create();
        // What a toggle does depends on the state it finds, so the command waits until the manager
        // reports that it is running.
        ASSERT_TRUE(WaitUntil([&] { return frame.ConnectionManager().IsRunning() != 0; }));
        frame.OnCommand(ID_CONNECT_TOGGLE);
        frame.show();
        for (ServerPane* pane : frame.Panes()) {
            lists.push_back(pane->List());
        }
        lists.push_back(frame.LogPane()->List());
    }

    QTreeWidget* ListById(int id) const {
        for (QTreeWidget* list : lists) {
            if (list->objectName() == QString::number(id)) {
                return list;
            }
        }
        return nullptr;
    }

    FrameFixture fixture;
    std::vector<QTreeWidget*> lists;
};

TEST_F(ColumnWidths, EveryHeadingShowsWholeWithItsSortArrow) {
    for (QTreeWidget* list : lists) {
        const bool sortable = list->objectName() != QString::number(IDC_LOG_LIST);
        // Qt adds room for the arrow to the section's hint while the indicator is shown, so
        // turning it on makes the check demand the wider heading.
        list->header()->setSortIndicatorShown(sortable);
        for (int column = 0; column < list->columnCount(); ++column) {
            SCOPED_TRACE(list->headerItem()->text(column).toStdString());
            EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column));
        }
    }
}

TEST_F(ColumnWidths, TheLongestUsualValuesShowWhole) {
    for (const LongValue& value : kLongValues) {
        SCOPED_TRACE(value.text);
        QTreeWidget* list = ListById(value.listId);
        ASSERT_NE(list, nullptr);
        // The column hint is that of the widest row, so an earlier row left in the list could hide
        // or cause a failure for this text.
        list->clear();
        auto* item = new QTreeWidgetItem;
        item->setText(value.column, QString::fromUtf8(value.text));
        if (value.listId != IDC_LOG_LIST) {
            // The tick box takes width in column 0, so a first-column text must fit beside it; log
            // rows are measured without one.
            item->setCheckState(0, Qt::Checked);
        }
        list->addTopLevelItem(item);
        list->doItemsLayout();
        // The view's own measure of the cell (QTreeView hides it, its base shows it).
        const QAbstractItemView* view = list;
        EXPECT_GE(list->columnWidth(value.column), view->sizeHintForColumn(value.column));
    }
}

} // namespace
