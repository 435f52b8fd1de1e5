// CMainFrame: the about box, the options and the PTZ firmware list.
#include "mainframe/MainFrame.h"

#include "mainframe/AboutDlg.h"
#include "mainframe/OptionsDlg.h"
#include "maintenance/PtzFirmwareDlg.h"

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(this);
    dialog.exec();
}

// The options last until the next Open or restart and are written with the configuration.
void CMainFrame::OnOptions() {
    COptionsDlg dialog(options_.ddnsServerAddress, options_.browserPath, this);
    if (dialog.exec() == QDialog::Accepted) {
        options_.ddnsServerAddress = dialog.DdnsServerAddress();
        options_.browserPath = dialog.BrowserPath();
    }
}

void CMainFrame::OnShowPtzFirmware() {
    CPtzFirmwareDlg dialog(*this, this);
    dialog.exec();
}
