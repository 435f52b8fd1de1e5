// Pictures of the firmware upgrade dialogs: the upgrade of three of the simulated servers in
// the middle of its transfer, and the confirmation asked before it.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "maintenance/FirmwareUpgradeDlg.h"
#include "maintenance/UpgradeConfirmDlg.h"
#include "uikit/DialogSeams.h"

namespace {

// A firmware file with the version "2.5.0" in its header; big enough to be caught mid-way.
QString WriteFirmwareFile(const QTemporaryDir& folder) {
    // 8 << 20 is 8,388,608 bytes, all zero at first.
    QByteArray bytes(8 << 20, '\0');
    const unsigned char header[] = {0x15, 0x03, 0x12, 0x20, 59, 0, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    // The explicit length of 6 keeps the closing zero byte. Six bytes replace six, at 12 to 17, so
    // the file size does not change.
    bytes.replace(12, 6, QByteArray("2.5.0\0", 6));
    // Fills the rest with a pattern that repeats every 256 bytes. The cast keeps the low byte:
    // 4088 * 31 is 126728, which gives 8, and the next byte is 39.
    for (qsizetype i = 4088; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31);
    }
    const QString path = folder.path() + QStringLiteral("/vs2200_2.5.0.upq");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

const bool confirmRegistered =
    RegisterScreenshotScene("CUpgradeConfirmDlg", [](ScreenshotContext& context) {
        CUpgradeConfirmDlg dialog(&context.Frame());
        dialog.SetNewVersion("2.5.0");
        for (const ServerRecordPtr& record : context.Frame().Servers().Snapshot()) {
            dialog.AddServer(record);
        }
        // When Begin returns false the scene ends without a picture.
        if (!dialog.Begin()) {
            return;
        }
        dialog.show();
        context.Save(&dialog, QStringLiteral("CUpgradeConfirmDlg"));
        dialog.close();
    });

const bool upgradeRegistered =
    RegisterScreenshotScene("CFirmwareUpgradeDlg", [](ScreenshotContext& context) {
        CMainFrame& frame = context.Frame();
        QTemporaryDir folder;
        const QString path = WriteFirmwareFile(folder);
        if (path.isEmpty()) {
            return;
        }
        // Switched on before the dialog exists and off again once it is hidden, so the mode covers
        // the whole transfer.
        frame.ConnectionManager().SetUpgradeMode(1);
        auto* dialog = new CFirmwareUpgradeDlg(frame, QStringLiteral("no"), &frame);
        dialog->show();
        // Answers the file dialog that OnBrowse asks for with the path just written, and is
        // cleared right after it.
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest&) { return path; });
        dialog->OnBrowse();
        seams::SetFileDialogHandler({});
        // Three of the five servers are upgraded.
        QTreeWidget* list = dialog->List();
        // Unchecks from the fourth row on: with five servers, rows 3 and 4, leaving the first
        // three as they were.
        for (int row = 3; row < list->topLevelItemCount(); ++row) {
            list->topLevelItem(row)->setCheckState(CFirmwareUpgradeDlg::ColSel, Qt::Unchecked);
        }
        // Must be scheduled before OnUpgrade, which asks for the confirmation in a modal dialog.
        // The timer fires while that dialog is open and answers it; with no such dialog active it
        // does nothing.
        QTimer::singleShot(100, [] {
            if (auto* confirm =
                    qobject_cast<CUpgradeConfirmDlg*>(QApplication::activeModalWidget())) {
                confirm->OnYesToAll();
            }
        });
        dialog->OnUpgrade();
        // Waits until the first row reads at least 10 percent: "Downloading 7" goes on waiting,
        // "Downloading 12" ends it. Text of another form makes sscanf return something other than
        // 1.
        context.WaitUntil(
            [list] {
                int percent = 0;
                return list->topLevelItemCount() > 0 &&
                       std::sscanf(qUtf8Printable(list->topLevelItem(0)->text(
                                       CFirmwareUpgradeDlg::ColProgress)),
                                   "Downloading %d", &percent) == 1 &&
                       percent >= 10;
            },
            20000);
        context.Save(dialog, QStringLiteral("CFirmwareUpgradeDlg"));
        dialog->OnClose();
        // Closing in mid-transfer may take a while, so the loop is turned until the dialog has
        // hidden itself, for up to 30 seconds, before it is deleted.
        context.WaitUntil([dialog] { return dialog->isHidden(); }, 30000);
        frame.ConnectionManager().SetUpgradeMode(0);
        delete dialog;
    });

} // namespace
