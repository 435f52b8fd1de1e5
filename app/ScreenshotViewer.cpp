// Pictures of the popup live viewer: a simulated camera's picture, and the "Video loss" screen
// of a server that sends no video.
#include <QTimer>

#include "app/Screenshot.h"
#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"
#include "viewer/PopupViewerDlg.h"

namespace {

const bool registered = RegisterScreenshotScene("CPopupViewerDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    const auto before = frame.findChildren<CPopupViewerDlg*>();
    frame.OnCommand(ID_POPUP_VIEWER);
    for (CPopupViewerDlg* popup : frame.findChildren<CPopupViewerDlg*>()) {
        if (before.contains(popup)) {
            continue;
        }
        context.WaitUntil([popup] { return popup->isVisible() && popup->VideoArea()->Picture(); },
                          15000);
        context.Wait(2500); // the statistics of two seconds
        context.Save(popup, QStringLiteral("CPopupViewerDlg"));
        popup->close();
    }

    // A server on a port where nothing listens: no picture comes, and the video is lost.
    auto silent = std::make_shared<ServerRecord>();
    ServerUserFields fields;
    fields.serverName = "Lobby camera";
    fields.address = "127.0.0.1";
    fields.basePort = "1";
    fields.loginId = "admin";
    SetUserFields(*silent, fields);
    auto* popup = new CPopupViewerDlg(&frame);
    if (popup->Show(&frame, 0, silent, 0, 0, 0, 400, 300, false)) {
        context.WaitUntil([popup] { return popup->VideoLoss(); }, 10000);
        context.Wait(300);
        context.Save(popup, QStringLiteral("CPopupViewerDlgVideoLoss"));
        popup->close();
    } else {
        delete popup;
    }
});

} // namespace
