// Pictures of the main window, one for each page: the window takes the name of the page's
// pane class.
#include <QTabWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"

namespace {

const bool registered = RegisterScreenshotScene("CMainFrame", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    const char* const pages[] = {"CServerListDlg", "CChannelListDlg", "CPeripheralListDlg",
                                 "CSettingListDlg"};
    const int shown = frame.TabView()->currentIndex();
    for (int page = 0; page < frame.TabView()->count() && page < 4; ++page) {
        frame.TabView()->setCurrentIndex(page);
        context.Wait(1200); // the timed re-sorts of the pages run once
        context.Save(&frame, QString::fromUtf8(pages[page]));
    }
    frame.TabView()->setCurrentIndex(0);
    context.Save(&frame, QStringLiteral("CMainFrame"));
    frame.TabView()->setCurrentIndex(shown);
});

} // namespace
