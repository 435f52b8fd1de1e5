// Pictures of the about box, the options, the PTZ firmware list over the simulated servers,
// and the caption bar and coloured-header list.
#include <QVBoxLayout>

#include "app/Screenshot.h"
#include "mainframe/AboutDlg.h"
#include "mainframe/CaptionBar.h"
#include "mainframe/HeaderColorListCtrl.h"
#include "mainframe/MainFrame.h"
#include "mainframe/OptionsDlg.h"
#include "maintenance/PtzFirmwareDlg.h"

namespace {

// Pictures the smaller tool windows, from dialogs shown as they are to a firmware list that must
// first fill up. The last scene builds its own plain window around a list and a caption bar, then
// saves that window and the list as two pictures.
const bool aboutRegistered = RegisterScreenshotScene("CAboutDlg", [](ScreenshotContext& context) {
    CAboutDlg dialog(&context.Frame());
    dialog.show();
    context.Save(&dialog, QStringLiteral("CAboutDlg"));
    dialog.close();
});

const bool optionsRegistered =
    RegisterScreenshotScene("COptionsDlg", [](ScreenshotContext& context) {
        // A fixed example host name keeps the picture the same everywhere; the browser path comes
        // from the current options.
        COptionsDlg dialog(QStringLiteral("ddns.example.net"),
                           context.Frame().Options().browserPath, &context.Frame());
        dialog.show();
        context.Save(&dialog, QStringLiteral("COptionsDlg"));
        dialog.close();
    });

const bool ptzRegistered =
    RegisterScreenshotScene("CPtzFirmwareDlg", [](ScreenshotContext& context) {
        CPtzFirmwareDlg dialog(context.Frame(), &context.Frame());
        dialog.show();
        QTreeWidget* list = dialog.List();
        // Holds on while a row marked Connected has no firmware text. Rows in another state do not
        // delay it, and an empty list passes at once.
        context.WaitUntil([list] {
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = list->topLevelItem(row);
                if (item->text(CPtzFirmwareDlg::ColState) == QStringLiteral("Connected") &&
                    item->text(CPtzFirmwareDlg::ColPtzFirmware).isEmpty()) {
                    return false;
                }
            }
            return true;
        });
        context.Save(&dialog, QStringLiteral("CPtzFirmwareDlg"));
        dialog.OnClose();
    });

// Nothing of the console opens these two; the picture shows them over a plain window.
const bool widgetsRegistered =
    RegisterScreenshotScene("CCaptionBar", [](ScreenshotContext& context) {
        QWidget window;
        window.resize(420, 160);
        auto* layout = new QVBoxLayout(&window);
        // The top margin keeps the bar's height free, so the list does not lie under it.
        layout->setContentsMargins(0, CCaptionBar::kHeight, 0, 0);
        // The window is the parent of the list and deletes it, so no delete is needed here.
        auto* list = new CHeaderColorListCtrl(&window);
        list->SetColumnTitles({"Name", "IP", "State"});
        list->SetHeaderColor(QColor(200, 220, 255));
        for (int column = 0; column < 3; ++column) {
            // Three columns of 135 make 405 pixels, which fits the window's width of 420.
            list->setColumnWidth(column, 135);
        }
        list->addTopLevelItem(new QTreeWidgetItem({"Camera 1", "127.0.0.1", "Connected"}));
        layout->addWidget(list);
        QPixmap first(32, 14);
        first.fill(QColor(0, 160, 0));
        QPixmap second(32, 14);
        second.fill(QColor(230, 160, 0));
        // Declared after the window and so destroyed before it, while the window it was created on
        // still exists.
        CCaptionBar bar;
        bar.Create(&window, QStringLiteral("Camera 1 - 127.0.0.1"), 1, first, 2, second);
        window.show();
        context.Save(&window, QStringLiteral("CCaptionBar"));
        // Save takes any widget, so the list can be pictured without the window around it.
        context.Save(list, QStringLiteral("CHeaderColorListCtrl"));
        window.close();
    });

} // namespace
