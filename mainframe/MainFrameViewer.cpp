// The main window's "Popup Viewer" command: a new live-viewer popup for the selected server.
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
