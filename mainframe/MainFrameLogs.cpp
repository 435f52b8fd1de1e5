// CMainFrame: the device log, save-all-logs and disk management commands.
#include "mainframe/MainFrame.h"

#include "maintenance/DiskManageDlg.h"
#include "maintenance/LogDlg.h"
#include "maintenance/SaveLogAllDlg.h"

namespace {

// Runs the log and disk commands as modal dialogs. The device log and disk management share this
// check, which gives null unless the selected server is in StateConnected, so they do nothing
// otherwise; saving all logs does not use it.
ServerRecordPtr ConnectedSelection(const CMainFrame& frame) {
    ServerRecordPtr record = frame.GetSelectedServer();
    return record && record->state.load() == StateConnected ? record : nullptr;
}

} // namespace

void CMainFrame::OnServerLog() {
    if (ServerRecordPtr record = ConnectedSelection(*this)) {
        CLogDlg dialog(*this, this);
        dialog.DoModal(record);
    }
}

void CMainFrame::OnSaveLogAll() {
    CSaveLogAllDlg dialog(*this, saveLogAllFolder_, this);
    dialog.DoModal();
    // Taken back however the dialog ended, so the next one starts with this folder.
    saveLogAllFolder_ = dialog.SaveFolder();
}

void CMainFrame::OnDiskManage() {
    if (ServerRecordPtr record = ConnectedSelection(*this)) {
        CDiskManageDlg dialog(*this, record, this);
        dialog.DoModal();
    }
}
