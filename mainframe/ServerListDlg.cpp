/*
 * Turns a server record into the eight texts of a Servers row, writes them with the connect box,
 * and sorts the list when a header is clicked. Adding and updating both pass through
 * WriteServerRow, which reads the record under its lock and then stores the shown model text back
 * into it. The sorting_ flag links the header click with the check-box hook, which does not flush
 * while a sort runs.
 */
#include "mainframe/ServerListDlg.h"

#include <QHeaderView>

#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"
#include "uikit/DialogSeams.h"
#include "uikit/ListSort.h"

namespace {

const std::vector<ServerPane::Column> kServerColumns = {
    {"State", 100, "ID/Password Mismatch"},
    {"Name", 125, ""},
    {"IP/Domain Name", 100, "255.255.255.255"},
    {"MAC Address", 110, "DD:DD:DD:DD:DD:DD"},
    {"Model", 100, ""},
    {"Type", 80, "Decoder"},
    {"Firmware", 100, ""},
    {"Start Up Time", 120, "0000/00/00 00:00:00"},
};

// A state for which ServerStateText gives an empty text is shown with the text of
// StateDisconnected, so column 0 is not left blank by an unknown code.
QString StateText(int32_t state, bool update) {
    if (state == StateTryingConnection && update) {
        return QStringLiteral("Trying connection");
    }
    const char* text = ServerStateText(state);
    return QString::fromUtf8(*text != '\0' ? text : ServerStateText(StateDisconnected));
}

// Every column is written, the name and an unknown type included, so a row never keeps a text
// of an earlier state or name of its server (as in the other panes). The model text goes into
// the record too: dialogs show the model the pane last showed.
void WriteServerRow(QTreeWidgetItem* item, ServerRecord& record, bool update) {
    // MakeServerRowTexts takes record.lock itself and releases it on return. The lock is not
    // recursive, so it must not be held across this call; it is taken again below for the write.
    const ServerRowTexts texts = MakeServerRowTexts(record, update);
    for (int column = 0; column < CServerListDlg::kColumnCount; ++column) {
        item->setText(column, texts.columns[static_cast<size_t>(column)]);
    }
    if (texts.connected) {
        std::lock_guard<std::mutex> guard(record.lock);
        record.settings.modelText = texts.columns[4].toStdString();
    }
}

} // namespace

ServerRowTexts MakeServerRowTexts(const ServerRecord& record, bool update) {
    ServerRowTexts texts;
    // Read once, so the state text and the connected flag agree even if another thread changes the
    // state meanwhile.
    const int32_t state = record.state.load();
    texts.connected = state == StateConnected;
    texts.columns[0] = StateText(state, update);
    std::lock_guard<std::mutex> guard(record.lock);
    texts.columns[1] = QString::fromStdString(record.serverName);
    texts.columns[2] = QString::fromStdString(record.address);
    // Columns 3 to 7 stay empty strings here, and writing them clears what an earlier connection
    // left in the row.
    if (!texts.connected) {
        return texts;
    }
    texts.columns[3] = QString::fromStdString(DeviceInfoMacText(record.deviceInfo));
    texts.columns[4] = QString::fromLocal8Bit(AnsiFieldText(record.modelName));
    const uint32_t mode = DeviceInfoSystemMode(record.deviceInfo);
    texts.columns[5] = QString::fromUtf8(SystemModeText(mode));
    texts.columns[6] = QString::fromLocal8Bit(AnsiFieldText(record.firmwareVersion));
    texts.columns[7] = QString::fromStdString(DeviceDateTimeText(record.startupTime));
    return texts;
}

CServerListDlg::CServerListDlg(CMainFrame* frame, QWidget* parent)
    : ServerPane(frame, IDC_SERVER_LIST, kServerColumns, parent) {
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CServerListDlg::OnColumnClick);
}

void CServerListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteServerRow(item, record, false);
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CServerListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteServerRow(item, record, true);
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

// Checking a server that was off flushes the neighbour table, so a device that came back
// with another MAC address is reached at once.
void CServerListDlg::BeforeUserCheck(const ServerRecordPtr& record, bool checked) {
    // OnItemChanged calls this before it stores the click, so connectEnabled still holds the old
    // value: 0 with checked true means off to on.
    if (!sorting_ && checked && record->connectEnabled.load() == 0) {
        seams::FlushNeighbourTable();
    }
}

std::vector<PaneMenuItem> CServerListDlg::ContextMenuItems(const ServerRecord& record) const {
    std::vector<PaneMenuItem> items =
        ServerRowMenu(record, {"&Web Setup", "&Web Viewer", ID_REBOOT});
    // Appended after the shared entries, so it comes last, below the popup viewer.
    if (record.state.load() == StateConnected) {
        items.push_back({ID_SAVE_MAC_ADDRESS, "&Save mac address"});
    }
    return items;
}

bool CServerListDlg::NeedsSelectedRow(int id) const {
    // Saving MAC addresses passes without a selection, unlike in the base rule.
    return id != ID_SERVER_ADD && id != ID_IP_DISCOVERY && id != ID_SAVE_MAC_ADDRESS;
}

void CServerListDlg::OnColumnClick(int column) {
    // In a fresh pane the column is -1 and the direction 1: a first click on column 2 keeps 1, and
    // a second finds 1 above 0 and takes kSortAscending.
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ <= 0 ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    sorting_ = true;
    // Must be paired with the OnSortBusy(0) below; a return added in between would leave the main
    // window in its busy state.
    frame_->OnSortBusy(1);
    SetListSortColumn(list_, sortColumn_, sortDirection_);
    sorting_ = false;
    frame_->OnSortBusy(0);
}
