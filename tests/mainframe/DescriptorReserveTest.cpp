// The descriptor reserve of the connection manager's timing holds for what the windows open
// of their own: the popup viewer, the server setup's read, save-all-logs, the network test and
// IP discovery are refused with a message while fewer descriptors are free, opening nothing.
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/NetworkTestDlg.h"
#include "maintenance/SaveLogAllDlg.h"
#include "maintenance/ServerSetupDlg.h"
#include "platform/ProcessLimits.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "tests/maintenance/TestDialogFixture.h"
#include "tests/provisioning/DiscoveryTestSupport.h"
#include "viewer/PopupViewerDlg.h"

namespace {

using frametest::Settle;
using frametest::ThreadCount;

// Far above the descriptors any test process has free.
constexpr uint32_t kReserve = 1000000;

class DescriptorReserveTest;

struct Opener {
    const char* name;
    const char* action; // as its message names it
    // Opens as the user does; true when what it opens is there afterwards. Whatever window it
    // needs has gone again when it returns.
    bool (DescriptorReserveTest::*open)();
};

void PrintTo(const Opener& opener, std::ostream* out) {
    *out << opener.name;
}

class DescriptorReserveTest : public testdlg::DeviceTestFixture,
                              public testing::WithParamInterface<Opener> {
  public:
    void SetReserve(uint32_t reserve) {
        ConnectionTiming timing = Frame().ConnectionManager().GetTiming();
        timing.descriptorReserve = reserve;
        Frame().ConnectionManager().SetTiming(timing);
    }

    bool OpenPopup() {
        Frame().ServerPaneDlg()->SelectRow(0);
        Frame().OnCommand(ID_POPUP_VIEWER);
        const QList<CPopupViewerDlg*> popups = Frame().findChildren<CPopupViewerDlg*>();
        qDeleteAll(popups);
        return !popups.isEmpty();
    }

    bool ReadServerSettings() {
        CServerSetupDlg dialog(Frame());
        dialog.OnInitDialog(QStringLiteral("no"));
        dialog.show();
        auto* list = qobject_cast<QTreeWidget*>(dialog.Control(IDC_SETUP_LIST));
        QTreeWidgetItem* row = list->topLevelItem(0);
        list->setCurrentItem(row);
        emit list->itemClicked(row, 2);
        const bool reading = dialog.Reading();
        frametest::WaitUntil([&] { return !dialog.Reading(); });
        return reading;
    }

    bool SaveAllLogs() {
        CSaveLogAllDlg dialog(Frame(), logs.path(), &Frame());
        dialog.OnSave();
        const bool running = dialog.Running();
        frametest::WaitUntil([&] { return !dialog.Running(); });
        return running || !QDir(logs.path()).isEmpty();
    }

    bool StartNetworkTest() {
        CNetworkTestDlg dialog(Frame());
        if (!dialog.Open(server)) {
            return false;
        }
        dialog.show();
        testdlg::Click(&dialog, CNetworkTestDlg::IDC_START);
        const bool started = server->requestCode.load() != 0;
        server->requestCode = 0;
        return started;
    }

    bool StartDiscovery() {
        CIpDiscoveryDlg dialog(&Frame());
        const int64_t free = platform::FreeDescriptors();
        dialog.show();
        Settle();
        return platform::FreeDescriptors() < free;
    }

  protected:
    discoverytest::DiscoveryFixture discovery; // loopback only
    QTemporaryDir logs;
};

// Every opener is refused with its own message while fewer than the reserve are free, and
// leaves no thread, session, socket or file behind.
TEST_P(DescriptorReserveTest, RefusesBelowTheReserve) {
    const Opener& opener = GetParam();
    Start();
    SetReserve(kReserve);
    Settle();
    boxes.requests.clear();
    const int threads = ThreadCount();
    const int64_t free = platform::FreeDescriptors();
    EXPECT_FALSE((this->*opener.open)());
    ASSERT_EQ(boxes.requests.size(), 1u);
    const seams::MessageBoxRequest& box = boxes.requests.front();
    EXPECT_EQ(box.caption, "Velmoor");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    const QString start =
        QStringLiteral("Not enough free file descriptors to %1: ").arg(opener.action);
    EXPECT_TRUE(box.text.startsWith(start)) << box.text.toStdString();
    EXPECT_TRUE(
        box.text.endsWith(QStringLiteral(" free, %1 kept for the window and files.").arg(kReserve)))
        << box.text.toStdString();
    EXPECT_TRUE(frametest::WaitUntil([&] { return ThreadCount() == threads; }, 5000))
        << ThreadCount();
    EXPECT_EQ(platform::FreeDescriptors(), free);
    EXPECT_EQ(server->state.load(), StateConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Openers, DescriptorReserveTest,
    testing::Values(
        Opener{"PopupViewer", "open another viewer", &DescriptorReserveTest::OpenPopup},
        Opener{"ServerSetupRead", "read the server's settings",
               &DescriptorReserveTest::ReadServerSettings},
        Opener{"SaveAllLogs", "save the logs", &DescriptorReserveTest::SaveAllLogs},
        Opener{"NetworkTest", "start the network test", &DescriptorReserveTest::StartNetworkTest},
        Opener{"IpDiscovery", "start IP discovery", &DescriptorReserveTest::StartDiscovery}),
    [](const testing::TestParamInfo<Opener>& info) { return std::string(info.param.name); });

} // namespace
