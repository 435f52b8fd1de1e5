#include "mainframe/SettingListDlg.h"

#include <QMenu>

#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"

namespace {

// "Resoluton(s)" is the header as the console has always shown it.
const std::vector<ServerPane::Column> kSettingColumns = {
    {"State", 100, "ID/Password Mismatch"},
    {"Name", 120, ""},
    {"Mode", 70, "Decoder"},
    {"Preview", 70, "Off"},
    {"Input Format", 100, "HD-SDI 960p22.5"},
    {"Resolution", 70, "2048X1536"},
    {"Frame", 50, "0.6"},
    {"Preference", 70, "Bitrate"},
    {"Quality", 70, "Below normal"},
    {"Bitrate", 70, "00000"},
    {"IF-Interval", 75, "000"},
    {"Use Dual", 60, "Off"},
    {"D-Algorithm", 75, "MJPEG"},
    {"Resoluton(s)", 80, "1920x1080"},
    {"Frame(s)", 60, "0.6"},
    {"Preference(s)", 80, "Bitrate"},
    {"Quality(s)", 70, "Below normal"},
    {"Bitrate(s)", 70, "00000"},
    {"IF-Interval(s)", 80, "000"},
    {"A-Algorithm", 75, "G.711"},
    {"A-Mode", 50, "Tx & Rx"},
    {"A-Gain", 50, "00"},
};

const std::vector<PaneMenuItem> kSettingMenu = {{ID_VIEW_REFRESH, "&Refresh Server Information"}};

// Each device read of a refresh waits at most this long: the refresh runs on the user
// interface thread, and a silent device then holds the window for seconds, not minutes.
constexpr int kRefreshReadTimeoutSeconds = 3;

bool IsConnected(const ServerRecord& record) {
    return record.state.load() == StateConnected && record.session.load() != 0;
}

} // namespace

void ReadServerSettings(CConnectionManager& manager, const std::vector<ServerRecordPtr>& records,
                        int first) {
    if (manager.IsRunning() == 0) {
        return;
    }
    for (const ServerRecordPtr& record : records) {
        if (!record || !IsConnected(*record)) {
            continue;
        }
        if (first != 0) {
            manager.ReadDeviceSettings(record, kRefreshReadTimeoutSeconds);
        } else {
            manager.ReadStreamSettings(record, kRefreshReadTimeoutSeconds);
        }
    }
}

CSettingListDlg::CSettingListDlg(CMainFrame* frame, QWidget* parent)
    : TimedSortPane(frame, IDC_SETTING_LIST, kSettingColumns, kResortPeriodMs, parent) {
    // This pane's menu does not depend on a row under the cursor.
    disconnect(list_, &QTreeWidget::customContextMenuRequested, this, nullptr);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &CSettingListDlg::OnListRClick);
}

// A new row shows the server's check state at once, like the other panes' rows.
void CSettingListDlg::WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeSettingRowTexts(record));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

void CSettingListDlg::WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) {
    WriteRowTexts(item, MakeSettingRowTexts(record));
    SetRowCheck(item, record.connectEnabled.load() != 0);
}

std::vector<PaneMenuItem> CSettingListDlg::ContextMenuItems(const ServerRecord&) const {
    return kSettingMenu;
}

void CSettingListDlg::OnListRClick(const QPoint& position) {
    QMenu menu(this);
    for (const PaneMenuItem& entry : kSettingMenu) {
        menu.addAction(QString::fromUtf8(entry.text))->setData(entry.id);
    }
    if (QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(position))) {
        OnCommand(chosen->data().toInt());
    }
}

void CSettingListDlg::OnCommand(int id) {
    if (id == ID_VIEW_REFRESH) {
        OnRefreshSettings();
    } else if (id == ID_POPUP_VIEWER && GetSelectedServer() != nullptr) {
        frame_->OnCommand(id);
    }
}

void CSettingListDlg::OnRefreshSettings() {
    frame_->RefreshServerSettings(1);
    frame_->RefreshServerSettings(0);
    Refresh();
}

std::vector<ServerRecordPtr> CSettingListDlg::RowRecords() const {
    std::vector<ServerRecordPtr> records;
    for (int row = 0; row < RowCount(); ++row) {
        records.push_back(RowRecord(row));
    }
    return records;
}
