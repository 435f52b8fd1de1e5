/*
 * Fills the twelve-column row of each server from the record's cached values and sets its check
 * box from connectEnabled, leaving rows, clicks and sorting to the base classes. ServerPane calls
 * the write methods with the list's signals blocked, so setting the box here is not taken for a
 * user's click.
 */
#include "mainframe/PeripheralListDlg.h"

#include "mainframe/CommandIds.h"

namespace {

// The position here is the column number: entry n heads text n of MakePeripheralRowTexts, so both
// must change together.
const std::vector<ServerPane::Column> kPeripheralColumns = {
    {"State", 100, "ID/Password Mismatch"},
    {"Server Name", 125, ""},
    {"COM1-TX", 65, "0000000"},
    {"COM1-RX", 65, "0000000"},
    {"COM2-TX", 65, "0000000"},
    {"COM2-RX", 65, "0000000"},
    {"Sensor1", 60, "Off"},
    {"Sensor2", 60, "Off"},
    {"Buzzer", 60, "Off"},
    {"Relay1", 60, "Off"},
    {"Relay2", 60, "Off"},
    {"Edge Storage", 60, "0000.00 GB"},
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
