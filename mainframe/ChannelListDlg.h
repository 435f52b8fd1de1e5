// The Channels pane, second page of the main window: the live figures of each server's first
// channel (connections, camera, motion, recording, stream, decoder and audio rates).
#pragma once

#include "mainframe/PaneTexts.h"
#include "mainframe/TimedSortPane.h"

constexpr int IDC_CHANNEL_LIST = 1020;

class CChannelListDlg : public TimedSortPane {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = kChannelColumnCount;
    static constexpr int kResortPeriodMs = 100;

    explicit CChannelListDlg(CMainFrame* frame, QWidget* parent = nullptr);

    std::vector<PaneMenuItem> ContextMenuItems(const ServerRecord& record) const override;

  protected:
    void WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) override;
    void WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) override;
};
