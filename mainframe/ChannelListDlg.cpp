#include "mainframe/ChannelListDlg.h"

#include "mainframe/CommandIds.h"

namespace {

// The kilobit column of each video stream stands before its frame-rate column.
const std::vector<ServerPane::Column> kChannelColumns = {
    {"State", 100},     {"Server Name", 125}, {"Ch", 30},         {"Conns", 45},
    {"Cam", 40},        {"Motion", 50},       {"Record", 50},     {"V-E P(kbps)", 70},
    {"V-E P(fps)", 70}, {"V-E S(kbps)", 80},  {"V-E S(fps)", 80}, {"V-D (kbps)", 70},
    {"V-D (fps)", 60},  {"A-E (kbps)", 70},   {"A-D (kbps)", 70},
};

void WriteTexts(QTreeWidgetItem* item, const ChannelRowTexts& texts) {
    for (int column = 0; column < kChannelColumnCount; ++column) {
        item->setText(column, QString::fromStdString(texts[static_cast<size_t>(column)]));
    }
}

} // namespace

CChannelListDlg::CChannelListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_CHANNEL_LIST, kChannelColumns, kResortPeriodMs, parent) {}

void CChannelListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteTexts(item, MakeChannelRowTexts(record, false));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CChannelListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteTexts(item, MakeChannelRowTexts(record, true));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CChannelListDlg::ContextMenuItems(const ServerRecord& record) const {
    if (record.state.load() == StateConnected) {
        return {{ID_SERVER_ADD, "&Add Server"},
                {0, nullptr},
                {ID_WEB_SETUP, "&Web Setup"},
                {ID_WEB_VIEWER, "&Web Viewer"},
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
            {ID_WEB_SETUP, "&Web Setup"},
            {ID_WEB_VIEWER, "&Web Viewer"},
            {ID_DOS_PING, "&Dos Ping"},
            {0, nullptr},
            {ID_POPUP_VIEWER, "&Popup Viewer"}};
}
