// The main window's "Popup Viewer" command: a new live-viewer popup for the selected server;
// the popups end with the window.
#include "mainframe/MainFrame.h"

#include "viewer/PopupViewerDlg.h"

void CMainFrame::OnPopupViewer() {
    const ServerRecordPtr record = GetSelectedServer();
    if (!record) {
        return;
    }
    auto* popup = new CPopupViewerDlg(this);
    if (!popup->Show(this, 0, record, 0, 0, 0, 400, 300, false)) {
        delete popup;
        return;
    }
    popupViewer_ = popup;
}

void CMainFrame::ClosePopupViewers() {
    for (CPopupViewerDlg* popup : findChildren<CPopupViewerDlg*>()) {
        delete popup;
    }
}
