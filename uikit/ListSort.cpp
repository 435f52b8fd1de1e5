// The lists are sorted by taking their rows out and putting them back in order: the design
// rewrote cells row by row, which fired the check-box handler on every swap and cut texts.
#include "uikit/ListSort.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

void SortListCtrlByColumn(QTreeWidget* list, int column, int direction) {
    const int count = list->topLevelItemCount();
    if (column < 0 || count < 2 || column >= list->columnCount()) {
        return;
    }
    QTreeWidgetItem* current = list->currentItem();
    std::vector<QTreeWidgetItem*> selected;
    for (QTreeWidgetItem* item : list->selectedItems()) {
        selected.push_back(item);
    }
    std::vector<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(list->topLevelItem(i));
    }
    std::vector<QTreeWidgetItem*> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [column, direction](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                         int order = QString::localeAwareCompare(a->text(column), b->text(column));
                         return direction == kSortDescending ? order > 0 : order < 0;
                     });
    if (sorted == rows) {
        return;
    }
    const bool blocked = list->blockSignals(true);
    while (list->topLevelItemCount() > 0) {
        list->takeTopLevelItem(0);
    }
    QList<QTreeWidgetItem*> items(sorted.begin(), sorted.end());
    list->addTopLevelItems(items);
    if (current != nullptr) {
        list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    }
    for (QTreeWidgetItem* item : selected) {
        item->setSelected(true);
    }
    list->blockSignals(blocked);
    list->viewport()->update();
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
