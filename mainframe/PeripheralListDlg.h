// The Peripherals pane, third page of the main window: serial counters, sensor inputs,
// buzzer and relay outputs and the edge-storage size of each server.
#pragma once

#include "mainframe/PaneTexts.h"
#include "mainframe/TimedSortPane.h"

constexpr int IDC_PERIPHERAL_LIST = 1021;

class CPeripheralListDlg : public TimedSortPane {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = kPeripheralColumnCount;
    static constexpr int kResortPeriodMs = 1000;

    explicit CPeripheralListDlg(CMainFrame* frame, QWidget* parent = nullptr);

    std::vector<PaneMenuItem> ContextMenuItems(const ServerRecord& record) const override;

  protected:
    void WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) override;
    void WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) override;
};
