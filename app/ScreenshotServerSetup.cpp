// Pictures of the Server Setup dialog over the simulated servers: the first row clicked, while
// its settings are read (the pages waiting under the reading note), then one per page with the
// values read and two servers checked, and the summary of an apply that the second of them did
// not confirm.
#include <QAbstractButton>
#include <QTabBar>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "maintenance/ServerSetupDlg.h"
#include "uikit/DialogSeams.h"

namespace {

// The closing message of a time-zone and model-name apply to the first two listed servers,
// the first confirming it, the second taking the writes but answering no read (the simulated
// devices all answer, so the outcome is given here rather than brought about).
void SaveUnconfirmedSummary(ScreenshotContext& context, CServerSetupDlg& dialog,
                            QTreeWidget* list) {
    SetupChoices choices;
    choices.zoneTick = true;
    choices.modelTick = true;
    choices.modelName = "Lobby East";
    const ApplyPlan plan = BuildApplyPlan(choices);
    const std::vector<ServerRecordPtr> records = context.Frame().Servers().Snapshot();
    if (list->topLevelItemCount() < 2 || records.size() < 2) {
        return;
    }
    std::vector<ServerApplyResult> results;
    for (const ServerRecordPtr& record : {records[0], records[1]}) {
        const ServerUserFields fields = GetUserFields(*record);
        ServerApplyResult result;
        result.name = fields.serverName;
        result.address = fields.address;
        result.sent = plan.requests.size();
        result.failed = !results.empty();
        results.push_back(std::move(result));
    }
    QMessageBox box(QMessageBox::NoIcon, seams::kCaption,
                    QString::fromStdString(ApplySummaryText(plan, results)), QMessageBox::Ok,
                    &dialog);
    box.show();
    context.Save(&box, QStringLiteral("CServerSetupDlg_Summary"));
    box.close();
}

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
    SaveUnconfirmedSummary(context, dialog, list);
    click(IDC_SETUP_CLOSE);
});

} // namespace
