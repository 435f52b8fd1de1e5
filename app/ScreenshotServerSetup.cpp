// Pictures of the Server Setup dialog over the simulated servers: the first row clicked, while
// its settings are read (the pages waiting under the reading note), then one per page with the
// values read and two servers checked.
#include <QAbstractButton>
#include <QTabBar>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "maintenance/ServerSetupDlg.h"

namespace {

const bool registered = RegisterScreenshotScene("CServerSetupDlg", [](ScreenshotContext& context) {
    CServerSetupDlg dialog(context.Frame(), &context.Frame());
    dialog.OnInitDialog(QStringLiteral("no"));
    dialog.show();
    auto* list = qobject_cast<QTreeWidget*>(dialog.Control(IDC_SETUP_LIST));
    if (list->topLevelItemCount() > 0) {
        QTreeWidgetItem* first = list->topLevelItem(0);
        list->setCurrentItem(first);
        emit list->itemClicked(first, 2);
        // Pictured before the read's answer is taken in.
        context.Save(&dialog, QStringLiteral("CServerSetupDlg_Reading"), 0);
        context.WaitUntil([&dialog] { return !dialog.Reading(); }, 20000);
    }
    for (int row = 0; row < list->topLevelItemCount() && row < 2; ++row) {
        list->topLevelItem(row)->setCheckState(0, Qt::Checked);
    }
    auto click = [&dialog](int id) { qobject_cast<QAbstractButton*>(dialog.Control(id))->click(); };
    auto* tabs = qobject_cast<QTabBar*>(dialog.Control(IDC_SETUP_TAB));
    const std::pair<int, const char*> pages[] = {{PageSystem, "CServerSetupDlg"},
                                                 {PageVideo, "CServerSetupDlg_Video"},
                                                 {PageAudio, "CServerSetupDlg_Audio"},
                                                 {PageNetwork, "CServerSetupDlg_Network"}};
    for (const auto& [page, name] : pages) {
        tabs->setCurrentIndex(page);
        switch (page) {
        case PageSystem:
            click(IDC_LANGUAGE_TICK);
            click(IDC_ZONE_TICK);
            break;
        case PageVideo:
            click(IDC_CHANNEL1);
            click(IDC_RESOLUTION1_TICK);
            click(IDC_IFRAME1_TICK);
            break;
        case PageAudio:
            click(IDC_AUDIO_TICK);
            break;
        default:
            click(IDC_HTTP_PORT_TICK);
            break;
        }
        context.Wait(400);
        context.Save(&dialog, QString::fromUtf8(name));
    }
    click(IDC_SETUP_CLOSE);
});

} // namespace
