// The MAC address change dialog over simulated servers: the list follows the Servers pane,
// the new address is checked, and an accepted change reboots the device through the protocol.
#include "provisioning/ChangeMacDlg.h"
#include <QTimer>
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "tests/mainframe/HttpDeviceSupport.h"

using namespace frametest;
using namespace httptest;

namespace {

// A device on 127.0.0.1 that reads one request, sends `reply` and keeps the connection open
// until the console closes it.
class HeldReplyDevice {
  public:
    explicit HeldReplyDevice(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~HeldReplyDevice() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }
    // Whether the reply went out: on loopback it then waits in the console's socket.
    bool WaitSent() {
        return sent_.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

  private:
    void Serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::string request;
        char buffer[512];
        ssize_t got = 0;
        while (request.find("\r\n\r\n") == std::string::npos &&
               (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            request.append(buffer, static_cast<size_t>(got));
        }
        if (::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(reply_.size())) {
            sent_.set_value();
        }
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    std::string reply_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::promise<void> sent_;
    std::thread thread_;
};

class ChangeMac : public HttpDevices {
  protected:
    // The dialog as the main window opens it, shown without a modal loop.
    std::unique_ptr<CChangeMacDlg> Open() {
        auto dialog = std::make_unique<CChangeMacDlg>(Frame());
        dialog->SetSource(Frame().ServerPaneRecords(),
                          Frame().ServerPaneDlg()->GetSelectedServer());
        dialog->show();
        Settle();
        return dialog;
    }
    static std::vector<std::string> Rows(const CChangeMacDlg& dialog) {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dialog.List()->topLevelItem(i);
            rows.push_back(
                (item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
        }
        return rows;
    }
    static void Type(CChangeMacDlg& dialog, const std::array<const char*, 4>& groups) {
        for (int i = 0; i < 4; ++i) {
            dialog.MacEdit(i)->setText(QString::fromUtf8(groups[static_cast<size_t>(i)]));
        }
    }
    static void ClickRow(CChangeMacDlg& dialog, int row) {
        dialog.List()->setCurrentItem(dialog.List()->topLevelItem(row));
    }
    // The dialog with the row clicked and the new address 02:5A:3C:B0 typed before its last
    // two bytes.
    std::unique_ptr<CChangeMacDlg> OpenWithNewAddress(int row) {
        auto dialog = Open();
        ClickRow(*dialog, row);
        Type(*dialog, {"02", "5A", "3C", "B0"});
        return dialog;
    }
};

TEST_F(ChangeMac, ListsTheConnectedServersOfTheServersPane) {
    // Three servers of which the first two connect; servers 0 and 2 form the group used in the
    // second half.
    Start(3, 2, {0, 2});
    // Connecting runs in the background and the dialog leaves out servers that are not connected,
    // so opening it too early would give a short list.
    ASSERT_TRUE(WaitConnected(0));
    ASSERT_TRUE(WaitConnected(1));
    Frame().ServerPaneDlg()->SelectRow(0);
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), "Change Mac Address");
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"cam-0|127.0.0.1|00:1C:63:00:00:01",
                                                       "cam-1|127.0.0.1|00:1C:63:00:00:02"}));
    EXPECT_FALSE(dialog->MacEdit(4)->isEnabled());
    EXPECT_FALSE(dialog->MacEdit(5)->isEnabled());
    EXPECT_FALSE(dialog->CurrentMac()->isEnabled());
    EXPECT_EQ(dialog->MacEdit(0)->maxLength(), 2);
    dialog->close();

    // With the group selected the pane shows cam-0 and cam-2; only cam-0 is connected.
    Frame().GroupTree()->setCurrentItem(Frame().GroupTree()->topLevelItem(1));
    // The dialog lists nothing without a selected server, so a row is selected again after the
    // pane has changed to the group.
    Frame().ServerPaneDlg()->SelectRow(0);
    dialog = Open();
    EXPECT_EQ(Rows(*dialog), std::vector<std::string>{"cam-0|127.0.0.1|00:1C:63:00:00:01"});
}

TEST_F(ChangeMac, WithoutASelectedServerTheListIsEmpty) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    // The server stays connected and in the pane; the missing selection alone empties the dialog's
    // list.
    Frame().ServerPaneDlg()->List()->clearSelection();
    auto dialog = Open();
    EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Please select a server.");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(http[0]->Requests().empty());
}

TEST_F(ChangeMac, ClickingARowKeepsItsLastTwoBytesAndChecksTheNewAddress) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    auto dialog = Open();
    // Unlike the empty list in the previous test, a filled list with no row chosen makes OnChange
    // return without a message.
    MessageBoxLog boxes;
    dialog->OnChange(); // no row selected: nothing happens
    EXPECT_TRUE(boxes.requests.empty());
    ClickRow(*dialog, 0);
    EXPECT_EQ(dialog->CurrentMac()->text(), "00:1C:63:00:00:01");
    EXPECT_EQ(dialog->MacEdit(4)->text(), "00");
    EXPECT_EQ(dialog->MacEdit(5)->text(), "01");
    // An empty box has its own message; the others are malformed. "5" is one digit short and "BG"
    // is not hexadecimal. "03" is well formed, but its lowest bit is set, which marks a multicast
    // address; "02" has that bit clear.
    const std::pair<std::array<const char*, 4>, const char*> cases[] = {
        {{"02", "5A", "", "B0"}, "Please insert a mac address."},
        {{"02", "5", "3C", "B0"}, "Invalid mac address"},
        {{"02", "5A", "3C", "BG"}, "Invalid mac address"},
        {{"03", "5A", "3C", "B0"}, "Invalid mac address"},
    };
    for (const auto& [groups, message] : cases) {
        Type(*dialog, groups);
        dialog->OnChange();
        // This has to be an assertion, because back() on an empty list is undefined.
        ASSERT_FALSE(boxes.requests.empty());
        EXPECT_EQ(boxes.requests.back().text, message) << groups[0] << groups[1] << groups[3];
    }
    EXPECT_EQ(boxes.requests.size(), std::size(cases));
    EXPECT_TRUE(http[0]->Requests().empty());
}

TEST_F(ChangeMac, AnAcceptedChangeRebootsTheDevice) {
    Start(3, 2);
    ASSERT_TRUE(WaitConnected(0));
    ASSERT_TRUE(WaitConnected(1));
    Frame().ServerPaneDlg()->SelectRow(0);
    auto dialog = OpenWithNewAddress(1);
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.requests.empty(); }));
    EXPECT_EQ(boxes.requests[0].text, "Mac Address is changed. Server will be reboot.\r\nIP : "
                                      "127.0.0.1\r\nBefore : 00:1C:63:00:00:02\r\nAfter : "
                                      "02:5A:3C:B0:00:02");
    ASSERT_EQ(http[1]->Requests().size(), 1u);
    EXPECT_EQ(http[1]->Requests()[0].path,
              "/httpapi/WriteParam?action=writeparam&NET_MAC=02:5A:3C:B0:00:02");
    EXPECT_TRUE(http[1]->Requests()[0].authorized);
    EXPECT_TRUE(http[0]->Requests().empty());
    // Every server at that address reboots (here all share 127.0.0.1); the one not connected
    // keeps its request for when it connects.
    EXPECT_EQ(Server(2)->rebootRequest.load(), 1);
    EXPECT_TRUE(sim.WaitForCommand(1, devsim::kCmdReboot, std::chrono::seconds(20)));
    EXPECT_TRUE(sim.WaitForCommand(0, devsim::kCmdReboot, std::chrono::seconds(20)));
    EXPECT_EQ(sim.CountReceived(2, devsim::kCmdReboot), 0u);
    // The row keeps the old address until the dialog is opened again.
    EXPECT_EQ(dialog->List()->topLevelItem(1)->text(2), "00:1C:63:00:00:02");
    EXPECT_TRUE(dialog->isVisible());
    // After its restart the device reports the new address.
    EXPECT_TRUE(WaitUntil([&] {
        const int row = Frame().ServerPaneDlg()->FindServerRow(Server(1));
        return Frame().ServerPaneDlg()->RowText(row, 3) == "02:5A:3C:B0:00:02";
    }));
}

TEST_F(ChangeMac, ARefusedChangeIsToldAndRebootsNothing) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    auto dialog = Open();
    sim.Configure(0, [](devsim::DeviceOptions& o) { o.password = "other"; });
    ClickRow(*dialog, 0);
    Type(*dialog, {"02", "5A", "3C", "B0"});
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_TRUE(http[0]->WaitForRequests(1, std::chrono::seconds(5)));
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }));
    EXPECT_EQ(http[0]->Requests()[0].status, 401);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text,
              "The device refused the Mac address change (check the server's login ID and "
              "password).\r\nIP : 127.0.0.1\r\nThe Mac address stays 00:1C:63:00:00:01.");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Warning);
    EXPECT_EQ(Server(0)->rebootRequest.load(), 0);
}

// A device that takes seconds to answer is waited for by default; one that stays silent past
// the bound is told as such, and neither case passes silently.
TEST_F(ChangeMac, ASlowReplyIsWaitedForAndNoReplyIsTold) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    SetDeviceHttpTiming(DeviceHttpTiming{});
    EXPECT_EQ(GetDeviceHttpTiming().replyTimeoutMs, 15000);
    devsim::HttpFaults slow;
    slow.replyDelayMs = 4000;
    http[0]->SetFaults(slow);
    auto dialog = OpenWithNewAddress(0);
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }, 30000));
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.startsWith("Mac Address is changed."));
    EXPECT_TRUE(sim.WaitForCommand(0, devsim::kCmdReboot, std::chrono::seconds(20)));

    ASSERT_TRUE(WaitConnected(0));
    boxes.requests.clear();
    Server(0)->rebootRequest = 0;
    SetDeviceHttpTiming({2000, 1000});
    devsim::HttpFaults silent;
    silent.silent = true;
    http[0]->SetFaults(silent);
    dialog->OnChange();
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }, 30000));
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text,
              "No reply within 1 s to the Mac address change.\r\nIP : 127.0.0.1\r\nThe device "
              "may have taken the new address 02:5A:3C:B0:00:01; it is not rebooted.");
    EXPECT_EQ(Server(0)->rebootRequest.load(), 0);
}

TEST_F(ChangeMac, ASilentDeviceKeepsTheDialogResponsiveAndCloseEndsTheWait) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    SetDeviceHttpTiming({2000, 60000});
    devsim::HttpFaults faults;
    faults.silent = true;
    http[0]->SetFaults(faults);
    auto dialog = OpenWithNewAddress(0);
    dialog->OnChange(); // returns at once; the request waits on its own thread
    EXPECT_TRUE(dialog->Busy());
    EXPECT_FALSE(dialog->ChangeButton()->isEnabled());
    ASSERT_TRUE(http[0]->WaitForRequests(1, std::chrono::seconds(5)));
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_TRUE(WaitUntil([&] { return ran; }));
    EXPECT_TRUE(dialog->Busy());
    MessageBoxLog boxes;
    dialog->OnCloseCmd(); // cancels the wait and joins the request
    dialog.reset();
    Settle();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.startsWith(
        "The Mac address change was cancelled before the device answered."));
    EXPECT_EQ(Server(0)->rebootRequest.load(), 0);
}

TEST_F(ChangeMac, ADeviceThatClosesWithoutAReplyIsToldSo) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    SetDeviceHttpTiming({2000, 60000});
    devsim::HttpFaults faults;
    faults.closeWithoutReply = true;
    http[0]->SetFaults(faults);
    auto dialog = OpenWithNewAddress(0);
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Busy(); }, 30000));
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text,
              "The device closed the connection without a reply to the Mac address change.\r\nIP "
              ": 127.0.0.1\r\nThe device may have taken the new address 02:5A:3C:B0:00:01; it is "
              "not rebooted.");
    EXPECT_EQ(Server(0)->rebootRequest.load(), 0);
}

// The status line's code has arrived, its line's end not yet (it may follow in a later
// segment): a Close then tells the device's answer and reboots it.
TEST_F(ChangeMac, CloseAfterTheAcceptedStatusArrivedTellsIt) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    HeldReplyDevice device("HTTP/1.1 200 OK");
    ASSERT_NE(device.Port(), 0);
    ServerUserFields fields = GetUserFields(*Server(0));
    fields.httpPort = std::to_string(device.Port());
    Frame().Servers().SetUserFields(*Server(0), fields);
    SetDeviceHttpTiming({2000, 60000});
    auto dialog = OpenWithNewAddress(0);
    MessageBoxLog boxes;
    dialog->OnChange();
    ASSERT_TRUE(device.WaitSent());
    dialog->OnCloseCmd();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.startsWith("Mac Address is changed."))
        << boxes.requests[0].text.toStdString();
    EXPECT_EQ(Server(0)->rebootRequest.load(), 1);
    dialog.reset();
    Settle();
}

// Closed while the accepted answer waits to be told, the dialog still tells it and reboots.
TEST_F(ChangeMac, CloseTellsAnAcceptedAnswerStillOnItsWay) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    auto dialog = OpenWithNewAddress(0);
    MessageBoxLog boxes;
    dialog->OnChange();
    // No events are handled meanwhile, so the answer stays queued.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dialog->OutcomeWaiting() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(dialog->OutcomeWaiting());
    dialog->OnCloseCmd();
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.startsWith("Mac Address is changed."));
    EXPECT_EQ(Server(0)->rebootRequest.load(), 1);
    dialog.reset();
    Settle();
    EXPECT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(sim.WaitForCommand(0, devsim::kCmdReboot, std::chrono::seconds(20)));
}

TEST_F(ChangeMac, TheCommandOpensTheDialogModally) {
    Start(1, 1);
    ASSERT_TRUE(WaitConnected(0));
    Frame().ServerPaneDlg()->SelectRow(0);
    // Starts at -1 so that a dialog that never appeared can be told from one with an empty list.
    int rows = -1;
    // Queued before the command, which blocks in the modal loop; the timer fires inside that loop.
    // It has to close the dialog as well, or OnCommand would not return.
    QTimer::singleShot(0, [&rows] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<CChangeMacDlg*>(widget);
                dialog && dialog->isVisible()) {
                rows = dialog->List()->topLevelItemCount();
                dialog->OnCloseCmd();
            }
        }
    });
    Frame().OnCommand(ID_CHANGE_MAC_ADDRESS);
    EXPECT_EQ(rows, 1);
}

} // namespace
