#include "mainframe/PeripheralListDlg.h"

#include "mainframe/CommandIds.h"

namespace {

const std::vector<ServerPane::Column> kPeripheralColumns = {
    {"State", 100},  {"Server Name", 125}, {"COM1-TX", 65}, {"COM1-RX", 65},
    {"COM2-TX", 65}, {"COM2-RX", 65},      {"Sensor1", 60}, {"Sensor2", 60},
    {"Buzzer", 60},  {"Relay1", 60},       {"Relay2", 60},  {"Edge Storage", 60},
};

void WriteTexts(QTreeWidgetItem* item, const PeripheralRowTexts& texts) {
    for (int column = 0; column < kPeripheralColumnCount; ++column) {
        item->setText(column, QString::fromStdString(texts[static_cast<size_t>(column)]));
    }
}

} // namespace

CPeripheralListDlg::CPeripheralListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_PERIPHERAL_LIST, kPeripheralColumns, kResortPeriodMs, parent) {}

void CPeripheralListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteTexts(item, MakePeripheralRowTexts(record, false));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CPeripheralListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteTexts(item, MakePeripheralRowTexts(record, true));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CPeripheralListDlg::ContextMenuItems(const ServerRecord& record) const {
    if (record.state.load() == StateConnected) {
        return {{ID_SERVER_ADD, "&Add Server"},
                {0, nullptr},
                {ID_WEB_SETUP, "&Setup"},
                {ID_WEB_VIEWER, "&Viewer"},
                {ID_TOOLS_UPGRADE, "&Upgrade"},
                {0, nullptr},
                {ID_DISK_MANAGE, "&Disk Manage"},
                {ID_PING_TEST, "&Ping Test"},
                {ID_DOS_PING, "&Dos Ping"},
                {ID_NETWORK_TEST, "&Network Test"},
                {ID_SYSTEM_TEST, "System &Test"},
                {0, nullptr},
                {ID_SERVER_LOG, "&Log"},
                {ID_REBOOT_SERVER, "&Reboot"},
                {0, nullptr},
                {ID_POPUP_VIEWER, "&Popup Viewer"}};
    }
    return {{ID_SERVER_ADD, "&Add Server"},
            {ID_SERVER_REMOVE, "&Remove Server"},
            {ID_SERVER_MODIFY, "&Modify Server Information"},
            {0, nullptr},
            {ID_WEB_SETUP, "&Setup"},
            {ID_WEB_VIEWER, "&Viewer"},
            {ID_DOS_PING, "&Dos Ping"},
            {0, nullptr},
            {ID_POPUP_VIEWER, "&Popup Viewer"}};
}
