// Sorting of the console's report lists by the text of one column, with the header's arrow.
// A list is a QTreeWidget of top-level rows; a sort moves whole rows (every cell text at full
// length, the check state, the record the row carries and its selection) and never writes a
// cell, so no item-changed handler runs and no record changes.
#pragma once

#include <QTreeWidgetItem>
#include <vector>

class QTreeWidget;

// Sort direction of every list: 1 descending with the up arrow, -1 ascending with the down
// arrow, 0 ascending without an arrow.
constexpr int kSortDescending = 1;
constexpr int kSortAscending = -1;
constexpr int kSortAscendingNoArrow = 0;

// A row that the list sorts in place: the view keeps its scroll position, its current and
// selected rows and a row the mouse is pressed on. Lists of other rows are sorted by taking
// the rows out and putting them back, which keeps the scroll position and the selection only.
class SortableRowItem : public QTreeWidgetItem {
  public:
    SortableRowItem() = default;
    // The place SortListCtrlByColumn gave the row.
    bool operator<(const QTreeWidgetItem& other) const override;

  private:
    friend void SortListCtrlByColumn(QTreeWidget* list, int column, int direction);
    int sortRank_ = 0;
};

// Sorts the rows by the column's text, compared as the user's locale sorts words (case
// matters, numbers compare as text). Equal texts keep their order. A negative column or a
// list of fewer than two rows is left untouched.
void SortListCtrlByColumn(QTreeWidget* list, int column, int direction);

// Puts `rows` (in no list yet) into a list sorted by SortListCtrlByColumn with the same column
// and direction, each where that sort would move it if the rows were appended in this order.
// The list stays sorted; a column the list does not have appends the rows.
void InsertRowsSorted(QTreeWidget* list, int column, int direction,
                      std::vector<QTreeWidgetItem*> rows);

// Shows the header's arrow on the column (by direction; the header has one arrow, so the
// previous column's goes) and sorts the list by that column.
void SetListSortColumn(QTreeWidget* list, int column, int direction);
