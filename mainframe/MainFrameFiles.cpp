// CMainFrame: the file commands that exchange servers with other programs (camera list, NVR
// server list) and the two reports made from the Servers pane.
#include "mainframe/MainFrame.h"

#include <QDir>

#include "mainframe/ExportNvrDlg.h"
#include "mainframe/ServerListDlg.h"
#include "platform/AtomicFile.h"
#include "platform/DebugTrace.h"
#include "registry/CameraList.h"
#include "uikit/DialogSeams.h"

namespace {

// Reports hold no secrets; the camera and NVR lists (0600) do.
constexpr mode_t kReportFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// Takes its numbers from default-constructed limits and turns bytes into megabytes, so a limit of
// 8388608 bytes would read as 8 MB. A status other than FileTooLarge gets the camera count text,
// so callers should pass just the two limit statuses.
QString ImportBoundText(CameraImportStatus status) {
    const CameraListLimits limits;
    if (status == CameraImportStatus::FileTooLarge) {
        return QStringLiteral("Failed to import the camera list because the file is larger than "
                              "%1 MB.")
            .arg(limits.maxFileBytes / (1024 * 1024));
    }
    return QStringLiteral("Failed to import the camera list because it holds more than %1 "
                          "cameras.\nNo camera was imported.")
        .arg(limits.maxCameras);
}

} // namespace

// Copies the Servers pane row by row, in pane order, as the common input of the MAC address list
// and the basic report. The reports therefore follow what the pane holds, not the whole of
// servers_.
std::vector<ReportRow> CMainFrame::ServerPaneReportRows() const {
    std::vector<ReportRow> rows;
    // The null test sits in the loop condition, so a frame without a pane gives an empty list
    // instead of a crash.
    for (int row = 0; serverPane_ != nullptr && row < serverPane_->RowCount(); ++row) {
        ReportRow report;
        // The size of ReportRow::columns decides how many cells are read, so a pane column past
        // that size does not reach the reports.
        for (size_t column = 0; column < report.columns.size(); ++column) {
            report.columns[column] =
                serverPane_->RowText(row, static_cast<int>(column)).toStdString();
        }
        report.checked = serverPane_->IsRowChecked(row);
        report.record = serverPane_->RowRecord(row);
        rows.push_back(std::move(report));
    }
    return rows;
}

// Reads the whole file into a list of steps first and applies them afterwards, so a file that
// fails to load or breaks a limit adds no server. An exception ends the import with a trace line
// and no message box; servers added by earlier steps stay.
void CMainFrame::OnFileImportServers() {
    try {
        seams::FileDialogRequest request;
        request.caption = QStringLiteral("Import camera list");
        request.filter = QStringLiteral("Config Files(*.xml);;All Files(*.*)");
        const QString path = seams::FileDialog(this, request);
        if (path.isEmpty()) {
            return;
        }
        const CameraImport import = ReadCameraListFile(path.toStdString(), servers_);
        switch (import.status) {
        case CameraImportStatus::LoadFailed:
            seams::MessageBox(this, QStringLiteral("Fail to load the xml file."), QMessageBox::Ok,
                              QMessageBox::Critical, caption_);
            return;
        case CameraImportStatus::FileTooLarge:
        case CameraImportStatus::TooManyCameras:
            seams::MessageBox(this, ImportBoundText(import.status), QMessageBox::Ok,
                              QMessageBox::Critical, caption_);
            return;
        // A file that loads but lists no cameras ends the command without a message.
        case CameraImportStatus::NoCameras:
            return;
        case CameraImportStatus::Read:
            break;
        }
        // Steps run in list order, and a warning does not stop the rest: for add, warning, add,
        // the first server is added, the box is shown, then the second server is added.
        for (const CameraImportStep& step : import.steps) {
            // Events can be handled while a warning box is open, so the flag is tested again
            // before each step touches the frame. Servers already added are kept.
            if (destroyed_) {
                return;
            }
            if (!step.add) {
                seams::MessageBox(this, QString::fromStdString(step.warning), QMessageBox::Ok,
                                  QMessageBox::Warning, caption_);
                continue;
            }
            // Each step needs a record of its own, because the same pointer goes to both AddServer
            // and AddServerRow.
            auto record = std::make_shared<ServerRecord>();
            SetUserFields(*record, step.server);
            // The name is added to the current group only if that is not the root. With the root
            // or no group current, this step is skipped and the server is still added below.
            if (currentGroup_ != nullptr && currentGroup_ != rootGroup_.get()) {
                currentGroup_->AddServerName(step.server.serverName);
            }
            AddServer(record);
            AddServerRow(record);
        }
    } catch (...) {
        platform::DebugTrace("Exception in CMainFrame::OnFileImportServers\n");
    }
}

void CMainFrame::OnFileExportServers() {
    try {
        seams::FileDialogRequest request;
        request.save = true;
        request.caption = QStringLiteral("Export camera list");
        request.filter = QStringLiteral("Config Files(*.xml)");
        request.defaultExtension = QStringLiteral("xml");
        request.initialPath = QStringLiteral("OrvaneManager_Export");
        const QString path = seams::FileDialog(this, request);
        if (path.isEmpty()) {
            return;
        }
        std::vector<ServerUserFields> servers;
        // Walks servers_ and not the pane, so neither the current group nor the check marks narrow
        // the export.
        for (const ServerRecordPtr& record : servers_.Snapshot()) {
            servers.push_back(GetUserFields(*record));
        }
        std::string error;
        // The success box is reached only after the write has returned true; a failure shows the
        // writer's error text and the path instead.
        if (!WriteCameraListFile(path.toStdString(), servers, &error)) {
            seams::MessageBox(this,
                              QStringLiteral("Failed to export a camera list.(%1)\r\n - File: %2")
                                  .arg(QString::fromStdString(error), path),
                              QMessageBox::Ok, QMessageBox::Critical, caption_);
            return;
        }
        seams::MessageBox(
            this,
            QStringLiteral("A camera list has been exported successfully.\r\n - File: %1")
                .arg(path),
            QMessageBox::Ok, QMessageBox::Information, caption_);
    } catch (...) {
        platform::DebugTrace("Exception in CMainFrame::OnFileExportServers\n");
    }
}

void CMainFrame::OnExportNvr() {
    CExportNvrDlg dialog(servers_, this);
    dialog.exec();
}

// Success is silent here, unlike the basic report: a box appears only when the write fails.
void CMainFrame::OnSaveMacAddress() {
    seams::FileDialogRequest request;
    request.save = true;
    request.caption = QStringLiteral("Save MAC address");
    request.filter = QStringLiteral("txt file (*.txt);;All Files (*.*)");
    request.defaultExtension = QStringLiteral("txt");
    request.initialPath = QDir::homePath();
    const QString path = seams::FileDialog(this, request);
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    // The rows are collected after the file dialog closes, so cancelling costs no work. The mode
    // adds up to 0644 (0400 + 0200 + 0040 + 0004): the owner may write, everyone may read.
    if (!platform::WriteFileAtomically(path.toStdString(),
                                       MacAddressListText(ServerPaneReportRows()), &error,
                                       kReportFileMode)) {
        seams::MessageBox(this,
                          QStringLiteral("Failed to save the MAC address list.\r\n - File: "
                                         "%1\r\n%2")
                              .arg(path, QString::fromStdString(error)),
                          QMessageBox::Ok, QMessageBox::Critical, caption_);
    }
}

// Works like the MAC address list, from the same pane rows and with the same file mode, but
// confirms a successful save.
void CMainFrame::OnSaveBasicReport() {
    seams::FileDialogRequest request;
    request.save = true;
    request.caption = QStringLiteral("Save basic report");
    request.filter = QStringLiteral("txt files  (*.txt);;All Files (*.*)");
    request.defaultExtension = QStringLiteral("txt");
    const QString path = seams::FileDialog(this, request);
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (!platform::WriteFileAtomically(path.toStdString(), BasicReportText(ServerPaneReportRows()),
                                       &error, kReportFileMode)) {
        seams::MessageBox(this,
                          QStringLiteral("Failed to save the basic report.\r\n - File: %1\r\n%2")
                              .arg(path, QString::fromStdString(error)),
                          QMessageBox::Ok, QMessageBox::Critical, caption_);
        // Leaving here keeps the completion message from following the failure box.
        return;
    }
    seams::MessageBox(this, QStringLiteral("Basic report save complete"), QMessageBox::Ok,
                      QMessageBox::NoIcon, caption_);
}
