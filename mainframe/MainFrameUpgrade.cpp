// CMainFrame: "&Upgrade" for every connected server, and the panes' upgrade of one server, with
// the connection manager in upgrade mode while the dialog runs.
#include "mainframe/MainFrame.h"

#include "maintenance/FirmwareUpgradeDlg.h"

void CMainFrame::OnToolsUpgrade() {
    RunUpgradeDialog(QStringLiteral("no"));
}

void CMainFrame::OnUpgradeSelected() {
    if (destroyed_) {
        return;
    }
    const ServerRecordPtr server = GetSelectedServer();
    if (!server) {
        return;
    }
    ++commandDepth_;
    RunUpgradeDialog(QString::fromStdString(GetUserFields(*server).address));
    --commandDepth_;
}

// The dialog's Close returns only once every sender it started has stopped, so upgrade mode
// ends after the last block.
void CMainFrame::RunUpgradeDialog(const QString& selection) {
    CFirmwareUpgradeDlg dialog(*this, selection, this);
    if (manager_.IsRunning() == 0) {
        return;
    }
    manager_.SetUpgradeMode(1);
    dialog.DoModal();
    manager_.SetUpgradeMode(0);
}
