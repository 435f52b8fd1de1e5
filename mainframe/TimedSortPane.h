// A server pane that keeps itself sorted: a header click sorts it by that column (the Servers
// pane alone pauses the connection manager around its sorts) and a timer re-sorts it by the
// current column while its page is shown. Sorts move whole rows and never change a record.
#pragma once

#include <QTimer>

#include "mainframe/ServerPane.h"

class TimedSortPane : public ServerPane {
    Q_OBJECT
  public:
    // The re-sort timer's id; each pane starts it with its own period.
    static constexpr int kResortTimerId = 1;

    TimedSortPane(CMainFrame* frame, int listId, const std::vector<Column>& columns,
                  int resortPeriodMs, QWidget* parent = nullptr);

    // A click on the sort column flips the direction, a click on another column keeps it.
    void OnColumnClick(int column);
    // Re-sorts when the timer is the pane's and the pane's page is shown.
    void OnTimer(int timerId);

    int ResortPeriodMs() const { return resortTimer_->interval(); }

  private:
    QTimer* resortTimer_;
    int resortTimerId_;
};
