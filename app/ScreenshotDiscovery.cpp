// Pictures of the IP discovery dialog with the simulated devices listed after Discover, and of
// the two IP change dialogs filled as for a device of that list.
#include <QLineEdit>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "provisioning/IpChangeDlg.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "uikit/DialogSeams.h"

namespace {

// Registers three scenes: one runs a discovery and pictures its device list, the others show the
// change dialogs with fixed example values. The discovery scene answers message boxes through a
// handler, waits for rows to arrive and then sets up a selection. The change scenes share
// ExampleSettings, which turns address texts into numbers through Address, and need no device.
uint32_t Address(const char* text) {
    uint32_t address = 0;
    DiscoveryAddressFromText(text, address);
    return address;
}

IpChangeSettings ExampleSettings(const char* ip) {
    IpChangeSettings settings;
    settings.ipMode = kDiscoveryIpModeFixed;
    settings.ipAddress = Address(ip);
    settings.subnetMask = Address("255.255.255.0");
    settings.gateway = Address("192.168.10.1");
    settings.basePort = "2222";
    settings.httpPort = "80";
    return settings;
}

const bool discoveryRegistered =
    RegisterScreenshotScene("CIpDiscoveryDlg", [](ScreenshotContext& context) {
        CMainFrame& frame = context.Frame();
        // The simulated devices share one address: their collision notice is answered here.
        seams::SetMessageBoxHandler(
            [](const seams::MessageBoxRequest&) { return QMessageBox::Ok; });
        CIpDiscoveryDlg dialog(&frame, &frame);
        dialog.SetSearchOptions(frame.IpSearchOption(), frame.IpSearchOption2());
        dialog.show();
        // Controls carry their numeric id as object name, so the id turned into text finds the
        // list.
        auto* list =
            dialog.findChild<QTreeWidget*>(QString::number(CIpDiscoveryDlg::IDC_DEVICE_LIST));
        // Gives up after the default five seconds and ignores the result, so the scene goes on
        // even when no device answers.
        context.WaitUntil([list] { return list->topLevelItemCount() > 0; });
        dialog.OnDiscover();
        // A second wait, after OnDiscover, for at least five rows; with fewer, the picture shows
        // what has arrived.
        context.WaitUntil([list] { return list->topLevelItemCount() >= 5; });
        context.Wait(700); // the timed re-sort runs once
        // Needs two rows: the second gets the check mark and the first becomes current, so both
        // states show in one picture.
        if (list->topLevelItemCount() > 1) {
            list->topLevelItem(1)->setCheckState(0, Qt::Checked);
            list->setCurrentItem(list->topLevelItem(0));
        }
        context.Save(&dialog, QStringLiteral("CIpDiscoveryDlg"));
        dialog.OnClose();
        // The handler outlives this scene, so it is cleared to keep later scenes from getting its
        // automatic OK.
        seams::SetMessageBoxHandler({});
    });

const bool changeRegistered =
    RegisterScreenshotScene("CIpChangeDlg", [](ScreenshotContext& context) {
        CIpChangeDlg dialog(&context.Frame());
        dialog.SetSettings(ExampleSettings("192.168.10.5"));
        dialog.show();
        context.Save(&dialog, QStringLiteral("CIpChangeDlg"));
        dialog.close();
    });

const bool changeMultiRegistered =
    RegisterScreenshotScene("CIpChangeMultiDlg", [](ScreenshotContext& context) {
        CIpChangeMultiDlg dialog(&context.Frame());
        dialog.SetSettings(ExampleSettings("192.168.10.20"));
        // The count is set by hand because no device list stands behind this dialog here.
        dialog.SetDeviceCount(3);
        dialog.show();
        context.Save(&dialog, QStringLiteral("CIpChangeMultiDlg"));
        dialog.close();
    });

// An address typed with a part above 255: "Change" names the box in a message and the dialog
// keeps the text as typed.
const bool malformedRegistered =
    RegisterScreenshotScene("CIpChangeDlgMalformedAddress", [](ScreenshotContext& context) {
        CIpChangeDlg dialog(&context.Frame());
        dialog.SetSettings(ExampleSettings("192.168.10.5"));
        dialog.show();
        auto* box = dialog.findChild<QLineEdit*>(QString::number(CIpChangeDlg::IDC_IP_ADDRESS));
        box->setText(QStringLiteral("127.0.1.300"));
        seams::SetMessageBoxHandler([&context, &dialog](const seams::MessageBoxRequest& request) {
            QMessageBox message(request.icon, request.caption, request.text, request.buttons,
                                &dialog);
            message.show();
            context.Save(&message, QStringLiteral("CIpChangeDlg-MalformedAddressMessage"));
            return QMessageBox::Ok;
        });
        dialog.OnCloseCmd(1);
        seams::SetMessageBoxHandler({});
        context.Save(&dialog, QStringLiteral("CIpChangeDlg-MalformedAddressKept"));
        dialog.close();
    });

} // namespace
