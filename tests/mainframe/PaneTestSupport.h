// The Channels, Peripherals and Settings panes of a main window, for the pane suites.
#pragma once

#include <gtest/gtest.h>

#include "FrameTestSupport.h"
#include "mainframe/ChannelListDlg.h"
#include "mainframe/PeripheralListDlg.h"
#include "mainframe/ServerListDlg.h"
#include "mainframe/SettingListDlg.h"

namespace panetest {

struct FramePanes {
    CServerListDlg* servers = nullptr;
    CChannelListDlg* channels = nullptr;
    CPeripheralListDlg* peripherals = nullptr;
    CSettingListDlg* settings = nullptr;

    std::vector<ServerPane*> All() const { return {servers, channels, peripherals, settings}; }
};

// The window's own panes, in page order.
inline FramePanes PanesOf(CMainFrame& frame) {
    FramePanes panes;
    for (ServerPane* pane : frame.Panes()) {
        if (auto* p = dynamic_cast<CServerListDlg*>(pane)) {
            panes.servers = p;
        } else if (auto* p = dynamic_cast<CChannelListDlg*>(pane)) {
            panes.channels = p;
        } else if (auto* p = dynamic_cast<CPeripheralListDlg*>(pane)) {
            panes.peripherals = p;
        } else if (auto* p = dynamic_cast<CSettingListDlg*>(pane)) {
            panes.settings = p;
        }
    }
    return panes;
}

// The row of the record in the pane holds the record's texts; -1 when it has none.
inline int RowOf(const ServerPane* pane, const ServerRecordPtr& record) {
    return pane->FindServerRow(record);
}

// The user's click on a row's check box.
inline void ClickCheck(ServerPane* pane, const ServerRecordPtr& record, bool checked) {
    pane->List()
        ->topLevelItem(RowOf(pane, record))
        ->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace panetest
