// Pictures of the dialogs that add and modify servers and groups, each filled as a user would
// fill it over the demo's servers.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "provisioning/AddSelectedServersDlg.h"
#include "provisioning/AddServerDlg.h"
#include "provisioning/AddServerRangeDlg.h"
#include "provisioning/GroupDlg.h"
#include "provisioning/ServerBatch.h"

namespace {

// Fills the dialogs for adding servers and groups with example entries and saves their pictures.
// The scenes initialise a dialog through OnInitDialog, type or click through its controls, and
// show it just before the picture. Controls without an accessor are found by ById, which relies on
// their object name being the numeric id and gives null when no child of that type has it.
template <class Control> Control* ById(const QWidget* dialog, int id) {
    return dialog->findChild<Control*>(QString::number(id));
}

const bool addServer = RegisterScreenshotScene("CAddServerDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    CAddServerDlg dialog(frame.Servers(), &frame);
    // Starts from a fresh record, so the name and address below are the values this scene adds.
    dialog.OnInitDialog(std::make_shared<ServerRecord>(), CAddServerDlg::kModeAdd);
    dialog.Box(IDC_ADD_SERVER_NAME)->setText(QStringLiteral("Entrance"));
    dialog.Box(IDC_ADD_SERVER_ADDRESS)->setText(QStringLiteral("192.168.10.31"));
    dialog.show();
    context.Save(&dialog, QStringLiteral("CAddServerDlg"));
    dialog.close();
});

const bool addSelected =
    RegisterScreenshotScene("CAddSelectedServersDlg", [](ScreenshotContext& context) {
        CMainFrame& frame = context.Frame();
        CAddSelectedServersDlg dialog(frame.Groups(), &frame);
        // The example device and the shared texts are set before OnInitDialog, so they are in
        // place when the dialog initialises itself.
        dialog.deviceCount = 3;
        dialog.exampleIp = "192.168.10.21";
        dialog.exampleMac = "02:5A:3C:A4:00:15";
        dialog.shared = NewServerTexts();
        dialog.OnInitDialog(1);
        ById<QLineEdit>(&dialog, 1117)->setText(QStringLiteral("CAM"));
        dialog.NamingBox(NameByLastNumber)->click();
        // Puts text in the combo box's edit field without adding an entry to its list.
        ById<QComboBox>(&dialog, 1119)->setEditText(QStringLiteral("Parking"));
        dialog.show();
        context.Save(&dialog, QStringLiteral("CAddSelectedServersDlg"));
        dialog.close();
    });

const bool addRange = RegisterScreenshotScene("CAddServerRangeDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    CAddServerRangeDlg dialog(frame, &frame);
    dialog.OnInitDialog(1);
    // Index 3 is the fourth octet, counted from zero; its upper end is then set to 107.
    dialog.OctetBox(3)->click();
    dialog.ToBox(3)->setText(QStringLiteral("107"));
    ById<QCheckBox>(&dialog, 1100)->click();
    ById<QLineEdit>(&dialog, 1117)->setText(QStringLiteral("CAM"));
    // Runs after the entries above, because the rows checked below come from it.
    dialog.OnGenerate();
    // Checks every other row: of eight rows, 0, 2, 4 and 6.
    for (int row = 0; row < dialog.List()->topLevelItemCount(); row += 2) {
        dialog.List()->topLevelItem(row)->setCheckState(0, Qt::Checked);
    }
    dialog.show();
    context.Wait(600); // the timed sort runs once
    context.Save(&dialog, QStringLiteral("CAddServerRangeDlg"));
    dialog.close();
});

const bool group = RegisterScreenshotScene("CGroupDlg", [](ScreenshotContext& context) {
    CMainFrame& frame = context.Frame();
    // The dialog gets a pointer to this group, so it is declared first and outlives the dialog.
    Group outside;
    CGroupDlg dialog(frame.Servers(), frame.Groups(), &frame);
    dialog.OnInitDialog(&outside, CGroupDlg::kModeAdd);
    dialog.NameBox()->setText(QStringLiteral("Outside"));
    for (int row : {0, 2}) {
        // item() gives null past the end, so a list with two servers has just row 0 selected.
        if (QListWidgetItem* item = dialog.NotIncludedList()->item(row)) {
            item->setSelected(true);
        }
    }
    dialog.OnMoveSelectedIn();
    // Row 0 is looked up afresh, since the move may have changed the list.
    if (QListWidgetItem* item = dialog.NotIncludedList()->item(0)) {
        item->setSelected(true); // about to be moved as well
    }
    dialog.show();
    context.Save(&dialog, QStringLiteral("CGroupDlg"));
    dialog.close();
});

} // namespace
