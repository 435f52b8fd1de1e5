// The main window's "Popup Viewer" command: a new live-viewer popup for the selected server;
// the popups end with the window.
#include "mainframe/MainFrame.h"

#include "uikit/DescriptorReserve.h"
#include "viewer/PopupViewerDlg.h"

void CMainFrame::OnPopupViewer() {
    const ServerRecordPtr record = GetSelectedServer();
    if (!record) {
        return;
    }
    // Each viewer opens a session and threads of its own; the reserve stays free for the
    // window and its files.
    if (!uikit::EnoughDescriptorsFor(this, ConnectionManager(),
                                     QStringLiteral("open another viewer"))) {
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
