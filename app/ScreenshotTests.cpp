// Pictures of the device test dialogs, each with results from a simulated server.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/Screenshot.h"
#include "connection/NetworkTest.h"
#include "mainframe/MainFrame.h"
#include "maintenance/NetworkTestDlg.h"
#include "maintenance/PingTestDlg.h"
#include "maintenance/SystemTestDlg.h"

namespace {

// Runs the system, ping and network tests against the first connected server and pictures their
// results. Without such a server a scene returns early and saves nothing. The system test ends by
// itself, while the other two are started and stopped through OnStartStop, with waits on the
// result rows and on the server's request code in between. Control and Rows reach the widgets by
// numeric id.
ServerRecordPtr FirstConnected(CMainFrame& frame) {
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        if (record->state.load() == StateConnected) {
            return record;
        }
    }
    return nullptr;
}

template <typename T> T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

int Rows(QWidget* dialog, int listId) {
    QTreeWidget* list = Control<QTreeWidget>(dialog, listId);
    // A list that is not found counts as empty, so a wait on its rows runs to its time-out.
    return list != nullptr ? list->topLevelItemCount() : 0;
}

const bool systemTest = RegisterScreenshotScene("CSystemTestDlg", [](ScreenshotContext& context) {
    const ServerRecordPtr server = FirstConnected(context.Frame());
    if (!server) {
        return;
    }
    CSystemTestDlg dialog(context.Frame(), &context.Frame());
    dialog.Open(server);
    dialog.show();
    dialog.OnStart(); // the system check
    context.WaitUntil([&] { return !dialog.Running(); }, 12000);
    context.Save(&dialog, QStringLiteral("CSystemTestDlg"));
    dialog.close();
});

const bool pingTest = RegisterScreenshotScene("CPingTestDlg", [](ScreenshotContext& context) {
    const ServerRecordPtr server = FirstConnected(context.Frame());
    if (!server) {
        return;
    }
    CPingTestDlg dialog(context.Frame(), &context.Frame());
    dialog.Open(server);
    dialog.show();
    context.WaitUntil([&] { return server->requestCode.load() == 0; });
    // The simulated device answers its first target only and reports the others as not set.
    const char* targets[] = {"127.0.0.1", "", "", ""};
    for (int n = 0; n < 4; ++n) {
        Control<QLineEdit>(&dialog, CPingTestDlg::IDC_IP1 + n)->setText(targets[n]);
    }
    Control<QLineEdit>(&dialog, CPingTestDlg::IDC_INTERVAL)->setText(QStringLiteral("1"));
    dialog.OnStartStop();
    context.WaitUntil([&] { return Rows(&dialog, CPingTestDlg::IDC_RESULT_LIST) >= 4; }, 10000);
    dialog.OnStartStop();
    context.WaitUntil([&] { return server->requestCode.load() == 0; });
    context.Save(&dialog, QStringLiteral("CPingTestDlg"));
    dialog.close();
});

const bool networkTest = RegisterScreenshotScene("CNetworkTestDlg", [](ScreenshotContext& context) {
    const ServerRecordPtr server = FirstConnected(context.Frame());
    if (!server) {
        return;
    }
    // Set before the dialog is made and after the early return above, so no path leaves the port
    // changed.
    nettest::SetPcPort(0); // another console on this host may hold the usual port
    CNetworkTestDlg dialog(context.Frame(), &context.Frame());
    dialog.Open(server);
    dialog.show();
    Control<QAbstractButton>(&dialog, CNetworkTestDlg::IDC_DEVICE_TO_PC)->click();
    Control<QLineEdit>(&dialog, CNetworkTestDlg::IDC_BITRATE)->setText(QStringLiteral("1024"));
    dialog.OnStartStop();
    context.WaitUntil([&] { return Rows(&dialog, CNetworkTestDlg::IDC_RESULT_LIST) >= 5; }, 12000);
    dialog.OnStartStop();
    context.WaitUntil([&] { return server->requestCode.load() == 0; });
    context.Save(&dialog, QStringLiteral("CNetworkTestDlg"));
    dialog.close();
    // The port is a setting of the whole process, so the default is put back for whatever runs
    // next.
    nettest::SetPcPort(nettest::kDefaultPcPort);
});

} // namespace
