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

} // namespace

CChannelListDlg::CChannelListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_CHANNEL_LIST, kChannelColumns, kResortPeriodMs, parent) {}

void CChannelListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeChannelRowTexts(record, false));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CChannelListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeChannelRowTexts(record, true));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CChannelListDlg::ContextMenuItems(const ServerRecord& record) const {
    return ServerRowMenu(record, {"&Web Setup", "&Web Viewer", ID_REBOOT_SERVER});
}
