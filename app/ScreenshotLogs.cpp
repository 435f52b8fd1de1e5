// Pictures of the device log, save-all-logs and disk management dialogs over the first
// connected simulated server.
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "maintenance/DiskManageDlg.h"
#include "maintenance/LogDlg.h"
#include "maintenance/SaveLogAllDlg.h"
#include "uikit/DialogSeams.h"

namespace {

// Pictures three maintenance dialogs that need a live server or write log files. Two scenes take
// their server from FirstConnected and return without a picture when it gives null; the save-all
// scene works on the frame itself. They open the dialog, turn the event loop until its data has
// arrived or the time runs out, save and close.
ServerRecordPtr FirstConnected(CMainFrame& frame) {
    for (const ServerRecordPtr& record : frame.ServerPaneRecords()) {
        if (record->state.load() == StateConnected) {
            return record;
        }
    }
    return nullptr;
}

const bool logRegistered = RegisterScreenshotScene("CLogDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    const ServerRecordPtr record = FirstConnected(frame);
    if (!record) {
        return;
    }
    CLogDlg dialog(frame, &frame);
    dialog.Open(record);
    dialog.show();
    // Log rows arrive through the event loop. After five seconds without any, the picture is taken
    // all the same.
    context.WaitUntil([&] { return dialog.List()->topLevelItemCount() > 0; });
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(0));
    context.Save(&dialog, QStringLiteral("CLogDlg"));
    dialog.close();
});

const bool saveAllRegistered =
    RegisterScreenshotScene("CSaveLogAllDlg", [](ScreenshotContext& context) {
        CMainFrame& frame = context.Frame();
        // Removed with its contents at the end of the scene. It is declared before the dialog, so
        // it is destroyed after it.
        QTemporaryDir folder;
        CSaveLogAllDlg dialog(frame, folder.path(), &frame);
        dialog.show();
        // The summary box is answered at once; the picture shows the dialog after the run.
        seams::SetMessageBoxHandler(
            [](const seams::MessageBoxRequest&) { return QMessageBox::Ok; });
        dialog.OnSave();
        // Saving goes on after OnSave returns, so the loop is turned for up to 15 seconds until
        // the run ends.
        context.WaitUntil([&] { return !dialog.Running(); }, 15000);
        seams::SetMessageBoxHandler({});
        context.Save(&dialog, QStringLiteral("CSaveLogAllDlg"));
        dialog.close();
    });

const bool diskRegistered =
    RegisterScreenshotScene("CDiskManageDlg", [](ScreenshotContext& context) {
        CMainFrame& frame = context.Frame();
        const ServerRecordPtr record = FirstConnected(frame);
        if (!record) {
            return;
        }
        CDiskManageDlg dialog(frame, record, &frame);
        dialog.Open();
        dialog.show();
        auto* status = dialog.findChild<QLabel*>(QString::number(CDiskManageDlg::IDC_DISK_STATUS));
        // The status label is the sign that the dialog has something to show: the wait ends once
        // its text is no longer empty.
        context.WaitUntil([&] { return !status->text().isEmpty(); });
        context.Save(&dialog, QStringLiteral("CDiskManageDlg"));
        dialog.close();
    });

} // namespace
