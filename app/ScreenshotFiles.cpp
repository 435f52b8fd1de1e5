// Pictures of the file dialogs of the main window: the NVR server-list export with two of the
// simulated servers ticked.
#include "app/Screenshot.h"
#include "mainframe/ExportNvrDlg.h"
#include "mainframe/MainFrame.h"

namespace {

const bool registered = RegisterScreenshotScene("CExportNvrDlg", [](ScreenshotContext& context) {
    CExportNvrDlg dialog(context.Frame().Servers(), &context.Frame());
    dialog.show();
    QTreeWidget* list = dialog.List();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        list->topLevelItem(row)->setCheckState(0, row % 2 == 0 ? Qt::Checked : Qt::Unchecked);
    }
    dialog.OnColumnClick(1);
    context.Save(&dialog, QStringLiteral("CExportNvrDlg"));
    dialog.close();
});

} // namespace
