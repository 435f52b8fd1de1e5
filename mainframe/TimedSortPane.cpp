/*
 * Two triggers lead to one sort. A header click updates the inherited column and direction and
 * applies them through SetListSortColumn. The timer, started in the constructor, calls ResortRows
 * only while the frame shows this pane, so hidden pages skip the work.
 */
#include "mainframe/TimedSortPane.h"

#include <QHeaderView>

#include "uikit/ListSort.h"
#include "mainframe/MainFrame.h"

TimedSortPane::TimedSortPane(CMainFrame* frame, int listId, const std::vector<Column>& columns,
                             int resortPeriodMs, QWidget* parent)
    : ServerPane(frame, listId, columns, parent), resortTimer_(new QTimer(this)),
      resortTimerId_(kResortTimerId) {
    connect(list_->header(), &QHeaderView::sectionClicked, this, &TimedSortPane::OnColumnClick);
    resortTimer_->setObjectName(QString::number(kResortTimerId));
    connect(resortTimer_, &QTimer::timeout, this, [this] { OnTimer(kResortTimerId); });
    resortTimer_->start(resortPeriodMs);
}

void TimedSortPane::OnColumnClick(int column) {
    // Zero or below turns to kSortDescending, a positive direction to kSortAscending.
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ <= 0 ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
}

void TimedSortPane::OnTimer(int timerId) {
    if (timerId == resortTimerId_ && frame_->ShownPane() == this) {
        ResortRows();
    }
}
