#include "mainframe/PeripheralListDlg.h"

#include "mainframe/CommandIds.h"

namespace {

const std::vector<ServerPane::Column> kPeripheralColumns = {
    {"State", 100},  {"Server Name", 125}, {"COM1-TX", 65}, {"COM1-RX", 65},
    {"COM2-TX", 65}, {"COM2-RX", 65},      {"Sensor1", 60}, {"Sensor2", 60},
    {"Buzzer", 60},  {"Relay1", 60},       {"Relay2", 60},  {"Edge Storage", 60},
};

} // namespace

CPeripheralListDlg::CPeripheralListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_PERIPHERAL_LIST, kPeripheralColumns, kResortPeriodMs, parent) {}

void CPeripheralListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakePeripheralRowTexts(record, false));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CPeripheralListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakePeripheralRowTexts(record, true));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CPeripheralListDlg::ContextMenuItems(const ServerRecord& record) const {
    return ServerRowMenu(record, {"&Setup", "&Viewer", ID_REBOOT_SERVER});
}
