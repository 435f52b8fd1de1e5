// CMainFrame: the device test commands, each for the selected Connected server, its dialog
// the running test dialog while it is open.
#include "mainframe/MainFrame.h"

#include "maintenance/NetworkTestDlg.h"
#include "maintenance/PingTestDlg.h"
#include "maintenance/SystemTestDlg.h"

namespace {

ServerRecordPtr ConnectedSelection(const CMainFrame& frame) {
    ServerRecordPtr server = frame.GetSelectedServer();
    if (!server || server->state.load() != StateConnected) {
        return nullptr;
    }
    return server;
}

} // namespace

void CMainFrame::OnPingTest() {
    if (ServerRecordPtr server = ConnectedSelection(*this)) {
        CPingTestDlg dialog(*this, this);
        dialog.DoModal(server);
    }
}

void CMainFrame::OnNetworkTest() {
    if (ServerRecordPtr server = ConnectedSelection(*this)) {
        CNetworkTestDlg dialog(*this, this);
        dialog.DoModal(server);
    }
}

void CMainFrame::OnSystemTest() {
    if (ServerRecordPtr server = ConnectedSelection(*this)) {
        CSystemTestDlg dialog(*this, this);
        dialog.DoModal(server);
    }
}
