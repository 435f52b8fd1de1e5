/*
 * Gives TimedSortPane what is particular to the channel page: the columns, the texts of new and
 * updated rows, and the context menu. Both row writers take their texts from MakeChannelRowTexts
 * and then set the row's check from the record's connectEnabled.
 */
#include "mainframe/ChannelListDlg.h"

#include "mainframe/CommandIds.h"

namespace {

// The kilobit column of each video stream stands before its frame-rate column.
const std::vector<ServerPane::Column> kChannelColumns = {
    {"State", 100, "ID/Password Mismatch"},
    {"Server Name", 125, ""},
    {"Ch", 30, "1"},
    {"Conns", 45, "00"},
    {"Cam", 40, "Loss"},
    {"Motion", 50, "Motion"},
    {"Record", 50, "Error"},
    {"V-E P(kbps)", 70, "00000"},
    {"V-E P(fps)", 70, "00"},
    {"V-E S(kbps)", 80, "00000"},
    {"V-E S(fps)", 80, "00"},
    {"V-D (kbps)", 70, "00000"},
    {"V-D (fps)", 60, "00"},
    {"A-E (kbps)", 70, "000"},
    {"A-D (kbps)", 70, "000"},
};

} // namespace

CChannelListDlg::CChannelListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_CHANNEL_LIST, kChannelColumns, kResortPeriodMs, parent) {}

// The false passed to MakeChannelRowTexts is the one difference from WriteUpdatedRow, which passes
// true.
void CChannelListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeChannelRowTexts(record, false));
    // connectEnabled is read through load(), and a nonzero value ticks the row.
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CChannelListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeChannelRowTexts(record, true));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CChannelListDlg::ContextMenuItems(const ServerRecord& record) const {
    return ServerRowMenu(record, {"&Web Setup", "&Web Viewer", ID_REBOOT_SERVER});
}
