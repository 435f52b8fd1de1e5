// The design rewrote cells row by row, which fired the check-box handler on every swap and cut
// texts; here rows move whole. Rows of SortableRowItem move in place through the view's own
// sort with the order computed here, so nothing of the view's state is lost.
#include "uikit/ListSort.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

namespace {

// Takes every row out and puts it back in `sorted` order, then restores what the view showed.
void MoveRows(QTreeWidget* list, const std::vector<QTreeWidgetItem*>& sorted) {
    QTreeWidgetItem* current = list->currentItem();
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    const int vertical = list->verticalScrollBar()->value();
    const int horizontal = list->horizontalScrollBar()->value();
    const bool blocked = list->blockSignals(true);
    const bool autoScroll = list->hasAutoScroll();
    list->setAutoScroll(false);
    while (list->topLevelItemCount() > 0) {
        list->takeTopLevelItem(0);
    }
    list->addTopLevelItems(QList<QTreeWidgetItem*>(sorted.begin(), sorted.end()));
    if (current != nullptr) {
        list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    }
    for (QTreeWidgetItem* item : selected) {
        item->setSelected(true);
    }
    list->doItemsLayout(); // the scroll ranges of the new rows, before the values go back
    list->verticalScrollBar()->setValue(vertical);
    list->horizontalScrollBar()->setValue(horizontal);
    list->setAutoScroll(autoScroll);
    list->blockSignals(blocked);
    list->viewport()->update();
}

// Whether row `a` goes before row `b` when the list is sorted by the column.
struct RowOrder {
    int column;
    int direction;
    bool operator()(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const {
        const int order = QString::localeAwareCompare(a->text(column), b->text(column));
        return direction == kSortDescending ? order > 0 : order < 0;
    }
};

} // namespace

bool SortableRowItem::operator<(const QTreeWidgetItem& other) const {
    const auto* row = dynamic_cast<const SortableRowItem*>(&other);
    return row != nullptr ? sortRank_ < row->sortRank_ : QTreeWidgetItem::operator<(other);
}

void SortListCtrlByColumn(QTreeWidget* list, int column, int direction) {
    const int count = list->topLevelItemCount();
    if (column < 0 || count < 2 || column >= list->columnCount()) {
        return;
    }
    std::vector<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<size_t>(count));
    bool sortable = true;
    for (int i = 0; i < count; ++i) {
        rows.push_back(list->topLevelItem(i));
        sortable = sortable && dynamic_cast<SortableRowItem*>(rows.back()) != nullptr;
    }
    std::vector<QTreeWidgetItem*> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), RowOrder{column, direction});
    if (sorted == rows) {
        return;
    }
    if (!sortable) {
        MoveRows(list, sorted);
        return;
    }
    for (size_t rank = 0; rank < sorted.size(); ++rank) {
        static_cast<SortableRowItem*>(sorted[rank])->sortRank_ = static_cast<int>(rank);
    }
    // The view's sort sets the header's arrow as it sorts; the arrow stays as it was.
    QHeaderView* header = list->header();
    const int arrowSection = header->sortIndicatorSection();
    const Qt::SortOrder arrowOrder = header->sortIndicatorOrder();
    const bool blocked = list->blockSignals(true);
    list->sortItems(column, Qt::AscendingOrder);
    header->setSortIndicator(arrowSection, arrowOrder);
    list->blockSignals(blocked);
}

void SetListSortColumn(QTreeWidget* list, int column, int direction) {
    QHeaderView* header = list->header();
    if (column < 0 || direction == kSortAscendingNoArrow) {
        header->setSortIndicatorShown(false);
    } else {
        // Qt draws its ascending indicator as the down arrow and descending as the up arrow.
        header->setSortIndicator(column, direction == kSortDescending ? Qt::DescendingOrder
                                                                      : Qt::AscendingOrder);
        header->setSortIndicatorShown(true);
    }
    SortListCtrlByColumn(list, column, direction);
}

// Each new row costs a binary search over the list and one insertion, where sorting the whole
// list again would compare every row.
void InsertRowsSorted(QTreeWidget* list, int column, int direction,
                      std::vector<QTreeWidgetItem*> rows) {
    if (column < 0 || column >= list->columnCount()) {
        list->addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
        return;
    }
    const RowOrder before{column, direction};
    std::stable_sort(rows.begin(), rows.end(), before);
    // A new row goes after the listed rows it does not go before, as a stable sort of the list
    // with the new rows appended would put it; a later new row never goes further up.
    std::vector<int> places(rows.size());
    int end = list->topLevelItemCount();
    for (size_t i = rows.size(); i-- > 0;) {
        int low = 0;
        int high = end;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (before(rows[i], list->topLevelItem(middle))) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        places[i] = low;
        end = low;
    }
    // From the bottom up, so that the places above stay as found; rows of one place go in
    // together.
    for (size_t last = rows.size(); last > 0;) {
        size_t first = last - 1;
        while (first > 0 && places[first - 1] == places[last - 1]) {
            --first;
        }
        list->insertTopLevelItems(
            places[first], QList<QTreeWidgetItem*>(rows.begin() + first, rows.begin() + last));
        last = first;
    }
}
