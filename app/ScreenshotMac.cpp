// Picture of the MAC address change dialog over the simulated servers, a row clicked and a
// new address typed.
#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "mainframe/ServerListDlg.h"
#include "provisioning/ChangeMacDlg.h"

namespace {

const bool registered = RegisterScreenshotScene("CChangeMacDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    frame.ServerPaneDlg()->SelectRow(0);
    CChangeMacDlg dialog(frame, &frame);
    dialog.SetSource(frame.ServerPaneRecords(), frame.ServerPaneDlg()->GetSelectedServer());
    dialog.show();
    if (dialog.List()->topLevelItemCount() > 1) {
        dialog.List()->setCurrentItem(dialog.List()->topLevelItem(1));
    }
    const char* const groups[] = {"02", "5A", "3C", "B0"};
    for (int i = 0; i < 4; ++i) {
        dialog.MacEdit(i)->setText(QString::fromUtf8(groups[i]));
    }
    context.Save(&dialog, QStringLiteral("CChangeMacDlg"));
    dialog.close();
});

} // namespace
