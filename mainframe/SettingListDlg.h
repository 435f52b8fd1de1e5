// The Settings pane, fourth page of the main window: the video and audio settings each server
// had when they were last read, and the command that reads them again from the devices.
#pragma once

#include <QPoint>
#include <vector>

#include "connection/ConnectionManager.h"
#include "mainframe/PaneTexts.h"
#include "mainframe/TimedSortPane.h"

constexpr int IDC_SETTING_LIST = 1132;

// Re-reads, on the calling thread and in order, the settings of each Connected server of
// `records`: with `first` 1 the device settings with the first stream's, with 0 the second
// stream's. Servers that are not Connected are skipped. Each read waits a few seconds at most,
// and a failed read disconnects its server, so a silent device costs one such time-out and is
// skipped for the rest of the refresh.
void ReadServerSettings(CConnectionManager& manager, const std::vector<ServerRecordPtr>& records,
                        int first);

class CSettingListDlg : public TimedSortPane {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = kSettingColumnCount;
    static constexpr int kResortPeriodMs = 1000;

    explicit CSettingListDlg(CMainFrame* frame, QWidget* parent = nullptr);

    // The pane's one menu, shown on every right click in the list, over a row or not.
    std::vector<PaneMenuItem> ContextMenuItems(const ServerRecord& record) const override;
    void OnCommand(int id) override;
    // "&Refresh Server Information" (59395): every listed server's settings are read again
    // from its device, then the rows are rebuilt.
    void OnRefreshSettings();

    // The records of the rows, in row order.
    std::vector<ServerRecordPtr> RowRecords() const;

  protected:
    void WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) override;
    void WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) override;
    // A new row is neither selected nor sorted in; the one-second re-sort places it.
    bool SelectsAndSortsNewRows() const override { return false; }

  private:
    void OnListRClick(const QPoint& position);
};
