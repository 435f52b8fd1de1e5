/*
 * Checks how rows of a QTreeWidget are sorted by a column's text, how the header arrow is set with
 * the sort, and how new rows are put into a list already sorted. Most tests build a small list,
 * sort it and compare texts, records or item pointers with the expected order. Column 0 is usually
 * the key, while column 1 or the record identifies a row whose key isn't unique. The lists belong
 * to their tests; what they share is the application object, which has to exist before the first
 * widget.
 */
#include "uikit/ListSort.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "FrameTestSupport.h"
#include "mainframe/ServerPane.h"

namespace {

// A two-column check-box list whose rows carry records, as the panes' lists do.
struct SortList {
    // Column 1 repeats the key with "-b" added, so a test can see that a row moved as a whole. The
    // change counter is connected after the rows are in, so it counts only what happens later. The
    // list owns the items.
    explicit SortList(const std::vector<std::pair<QString, bool>>& rows) {
        list.setColumnCount(2);
        for (const auto& [text, checked] : rows) {
            auto* item = new ServerRowItem(std::make_shared<ServerRecord>());
            item->setText(0, text);
            item->setText(1, text + "-b");
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
            list.addTopLevelItem(item);
        }
        QObject::connect(&list, &QTreeWidget::itemChanged, [this] { ++changes; });
    }
    QStringList Column(int column) const {
        QStringList texts;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            texts << list.topLevelItem(i)->text(column);
        }
        return texts;
    }
    // Members are initialised in the order they are declared; placed after the list, this would
    // let a widget be built without an application, which Qt aborts on.
    QApplication* app = frametest::App(); // before the widget
    QTreeWidget list;
    int changes = 0;
};

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The expected order can't be empty, as the test takes its first text.
struct SortCase {
    const char* name;
    QStringList rows;
    int direction;
    QStringList expected;
};

class SortOrder : public testing::TestWithParam<SortCase> {};

TEST_P(SortOrder, RowsEndInTheDirectionsOrder) {
    std::vector<std::pair<QString, bool>> rows;
    for (const QString& text : GetParam().rows) {
        rows.emplace_back(text, false);
    }
    SortList sort(rows);
    SortListCtrlByColumn(&sort.list, 0, GetParam().direction);
    EXPECT_EQ(sort.Column(0), GetParam().expected);
    // The second column must have travelled with the first.
    EXPECT_EQ(sort.Column(1).first(), GetParam().expected.first() + "-b");
}

// "10" comes before "9" when ascending because the texts are compared character by character and
// '1' is below '9'.
INSTANTIATE_TEST_SUITE_P(
    ListSort, SortOrder,
    testing::Values(SortCase{"DescendingPutsBFirst", {"A", "B"}, kSortDescending, {"B", "A"}},
                    SortCase{"AscendingPutsAFirst", {"B", "A"}, kSortAscending, {"A", "B"}},
                    SortCase{"NoArrowAlsoAscends", {"B", "A"}, kSortAscendingNoArrow, {"A", "B"}},
                    SortCase{"NumbersCompareAsText", {"9", "10"}, kSortAscending, {"10", "9"}},
                    SortCase{"SingleRowUntouched", {"X"}, kSortDescending, {"X"}}),
    [](const testing::TestParamInfo<SortCase>& info) { return info.param.name; });

// Rows 0 to 3 hold b, a, b, a, so a stable ascending sort gives the old rows 1, 3, 0, 2. Equal
// texts can't show this; the record pointers can.
TEST(ListSort, EqualTextsKeepTheirOrderAndASecondSortChangesNothing) {
    SortList sort({{"b", false}, {"a", false}, {"b", true}, {"a", true}});
    std::vector<ServerRecordPtr> before;
    for (int i = 0; i < 4; ++i) {
        before.push_back(static_cast<ServerRowItem*>(sort.list.topLevelItem(i))->record);
    }
    SortListCtrlByColumn(&sort.list, 0, kSortAscending);
    // Looks the row up on each call, so it also serves after the second sort.
    auto record = [&](int row) {
        return static_cast<ServerRowItem*>(sort.list.topLevelItem(row))->record;
    };
    EXPECT_EQ(record(0), before[1]);
    EXPECT_EQ(record(1), before[3]);
    EXPECT_EQ(record(2), before[0]);
    EXPECT_EQ(record(3), before[2]);
    SortListCtrlByColumn(&sort.list, 0, kSortAscending);
    EXPECT_EQ(record(0), before[1]);
    EXPECT_EQ(record(3), before[2]);
}

TEST(ListSort, MovedRowsKeepCheckRecordFullTextsAndFireNoItemChange) {
    // The z's sort after "a", so the checked row has to move from 0 to 1. Their number shows that
    // the text isn't cut on the way.
    const QString longText(60, QLatin1Char('z'));
    SortList sort({{longText, true}, {"a", false}});
    const ServerRecordPtr checkedRecord =
        static_cast<ServerRowItem*>(sort.list.topLevelItem(0))->record;
    SortListCtrlByColumn(&sort.list, 0, kSortAscending);
    QTreeWidgetItem* moved = sort.list.topLevelItem(1);
    EXPECT_EQ(moved->text(0), longText);
    EXPECT_EQ(moved->checkState(0), Qt::Checked);
    EXPECT_EQ(static_cast<ServerRowItem*>(moved)->record, checkedRecord);
    EXPECT_EQ(sort.list.topLevelItem(0)->checkState(0), Qt::Unchecked);
    // Ticking a box fires itemChanged too, so a sort that fired it could pass for the user
    // changing a check.
    EXPECT_EQ(sort.changes, 0);
}

// Rows of SortableRowItem move in place; other rows are taken out and put back. Either way the
// view stays where the user scrolled it and the selection stays with its row.
TEST(ListSort, RowsOfEitherKindKeepTheScrollPositionAndTheSelection) {
    frametest::App();
    for (bool sortable : {true, false}) {
        SCOPED_TRACE(sortable);
        QTreeWidget list;
        list.setColumnCount(1);
        list.resize(200, 200);
        for (int i = 0; i < 100; ++i) {
            QTreeWidgetItem* item = sortable ? new ServerRowItem(nullptr) : new QTreeWidgetItem;
            // Padded to three digits, r000 to r099, so that text order equals number order.
            item->setText(0, QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')));
            list.addTopLevelItem(item);
        }
        // The scroll range is known only once the list is shown and laid out; before that the
        // maximum read below could be 0.
        list.show();
        frametest::Settle();
        QTreeWidgetItem* selected = list.topLevelItem(0);
        list.setCurrentItem(selected);
        QScrollBar* scroll = list.verticalScrollBar();
        // Set after the current item, since making an item current may scroll to it. Half way
        // down, the selected first row is out of view, so a sort that scrolled to it would change
        // the value.
        scroll->setValue(scroll->maximum() / 2);
        const int before = scroll->value();
        ASSERT_GT(before, 0);
        SortListCtrlByColumn(&list, 0, kSortDescending);
        frametest::Settle();
        // r000 comes last when descending. Comparing pointers shows that the item itself was kept
        // and not replaced by a copy.
        EXPECT_EQ(list.topLevelItem(99), selected);
        EXPECT_EQ(scroll->value(), before);
        EXPECT_EQ(list.currentItem(), selected);
        EXPECT_TRUE(selected->isSelected());
    }
}

// Column -1 means no sort column: the rows stay and no arrow shows, whatever the direction. The
// later steps go through both arrow directions and end with the ascending order that hides the
// arrow again.
TEST(ListSort, NegativeColumnLeavesRowsButArrowFollowsTheDirection) {
    SortList sort({{"B", false}, {"A", false}});
    SetListSortColumn(&sort.list, -1, kSortDescending);
    EXPECT_EQ(sort.Column(0), (QStringList{"B", "A"}));
    EXPECT_FALSE(sort.list.header()->isSortIndicatorShown());

    SetListSortColumn(&sort.list, 1, kSortDescending);
    EXPECT_TRUE(sort.list.header()->isSortIndicatorShown());
    EXPECT_EQ(sort.list.header()->sortIndicatorSection(), 1);
    EXPECT_EQ(sort.list.header()->sortIndicatorOrder(), Qt::DescendingOrder);

    SetListSortColumn(&sort.list, 0, kSortAscending);
    EXPECT_EQ(sort.list.header()->sortIndicatorSection(), 0);
    EXPECT_EQ(sort.list.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(sort.Column(0), (QStringList{"A", "B"}));

    SetListSortColumn(&sort.list, 0, kSortAscendingNoArrow);
    EXPECT_FALSE(sort.list.header()->isSortIndicatorShown());
}

} // namespace

// Rows put into a sorted list end where sorting the list with them appended puts them, equal
// texts included, in every direction; a column the list lacks appends them.
TEST(ListSort, InsertedRowsTakeThePlacesASortGivesThem) {
    frametest::App();
    // Keys repeat within each list and across both, and "0" and "f" fall before and after all
    // listed keys. Ascending, the c's must end as listed 0, listed 3, added 0, added 4.
    const QStringList listed = {"c", "a", "e", "c", "a"};
    const QStringList added = {"c", "f", "a", "b", "c", "0", "e", "f"};
    for (int direction : {kSortAscendingNoArrow, kSortAscending, kSortDescending}) {
        SCOPED_TRACE(direction);
        QTreeWidget inserted;
        QTreeWidget sorted;
        // Column 1 tells the rows apart: equal keys must keep their order.
        auto row = [](const QString& key, const QString& tag) {
            auto* item = new QTreeWidgetItem;
            item->setText(0, key);
            item->setText(1, tag);
            return item;
        };
        for (QTreeWidget* list : {&inserted, &sorted}) {
            list->setColumnCount(2);
            for (int i = 0; i < listed.size(); ++i) {
                list->addTopLevelItem(row(listed[i], "listed " + QString::number(i)));
            }
            SortListCtrlByColumn(list, 0, direction);
        }
        std::vector<QTreeWidgetItem*> rows;
        for (int i = 0; i < added.size(); ++i) {
            // Each row is made twice because a tree item can belong to only one tree.
            rows.push_back(row(added[i], "added " + QString::number(i)));
            sorted.addTopLevelItem(row(added[i], "added " + QString::number(i)));
        }
        InsertRowsSorted(&inserted, 0, direction, rows);
        SortListCtrlByColumn(&sorted, 0, direction);
        ASSERT_EQ(inserted.topLevelItemCount(), sorted.topLevelItemCount());
        for (int i = 0; i < sorted.topLevelItemCount(); ++i) {
            EXPECT_EQ(inserted.topLevelItem(i)->text(1), sorted.topLevelItem(i)->text(1)) << i;
        }
        // The lists have columns 0 and 1, so column 2 gives no key to sort by. The row goes to the
        // end, though its "a" would belong near the top when ascending.
        InsertRowsSorted(&inserted, 2, direction, {row("a", "last")});
        EXPECT_EQ(inserted.topLevelItem(inserted.topLevelItemCount() - 1)->text(1), "last");
    }
}
