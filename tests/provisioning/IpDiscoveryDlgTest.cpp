#include "provisioning/IpDiscoveryDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/provisioning/DiscoveryTestSupport.h"

namespace {

using namespace discoverytest;
using frametest::MessageBoxLog;
using frametest::WaitUntil;

using frametest::Control;

QTreeWidget* List(CIpDiscoveryDlg& dialog) {
    return Control<QTreeWidget>(&dialog, CIpDiscoveryDlg::IDC_DEVICE_LIST);
}

std::vector<std::string> Column(CIpDiscoveryDlg& dialog, int column) {
    std::vector<std::string> texts;
    QTreeWidget* list = List(dialog);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts.push_back(list->topLevelItem(i)->text(column).toStdString());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Rows are looked up by MAC address because two rows may show the same IP address. The comparison
// is exact, so mac must be written as the list shows it, with upper-case hex digits. The item
// belongs to the list and is gone once the list is emptied.
QTreeWidgetItem* RowOfMac(CIpDiscoveryDlg& dialog, const char* mac) {
    QTreeWidget* list = List(dialog);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(1) == QLatin1String(mac)) {
            return list->topLevelItem(i);
        }
    }
    return nullptr;
}

// The list's column texts in list order.
std::vector<std::string> ListOrder(CIpDiscoveryDlg& dialog, int column) {
    std::vector<std::string> texts;
    QTreeWidget* list = List(dialog);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts.push_back(list->topLevelItem(i)->text(column).toStdString());
    }
    return texts;
}

// One reply per device to the loopback broadcast, in order, as devices on the network send
// them; a short pause every few replies lets the receive thread keep up with a small socket
// buffer.
void SendReplies(uint16_t port, const std::vector<devsim::DiscoveryDevice>& devices) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(Ip("127.255.255.255"));
    for (size_t i = 0; i < devices.size(); ++i) {
        uint8_t reply[kDiscoveryPacketSize] = {};
        const uint32_t words[] = {kDiscoveryReplyMagic, kDiscoveryTypeReply};
        std::memcpy(reply, words, sizeof words);
        reply[20] = 72;
        const auto description = devsim::EncodeDeviceDescription(devices[i]);
        std::memcpy(reply + kDiscoveryHeaderSize, description.data(), description.size());
        EXPECT_EQ(sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof reply));
        if (i % 20 == 19) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    close(fd);
}

int Count(const MessageBoxLog& log, const std::string& prefix) {
    return static_cast<int>(std::count_if(log.requests.begin(), log.requests.end(),
                                          [&prefix](const seams::MessageBoxRequest& r) {
                                              // Searching backwards from position 0 can only match
                                              // at the start of the text, so this is a prefix
                                              // test.
                                              return r.text.toStdString().rfind(prefix, 0) == 0;
                                          }));
}

// The dialog is a local of the test body and is destroyed before these members, which its adder
// callback reaches through this.
class IpDiscoveryDlgTest : public ::testing::Test {
  protected:
    // The options and the adder are in place before the dialog shows and starts searching. option
    // is the index in the sort box; option2 is the collision notice mode: 0 for each collision, 1
    // for once, 2 for none. The default 2 keeps collision notices out of tests that count message
    // boxes.
    std::unique_ptr<CIpDiscoveryDlg> Open(int option = 0, int option2 = 2,
                                          IConsoleFrame* frame = nullptr) {
        auto dialog = std::make_unique<CIpDiscoveryDlg>(frame);
        dialog->SetSearchOptions(option, option2);
        dialog->SetServersAdder([this](const std::vector<DiscoveryDeviceInfo>& devices) {
            handedOver.push_back(devices);
            // Without an adderResult the dialog is told that no server was made, but the hand-over
            // has been recorded all the same.
            return adderResult ? adderResult(devices) : 0;
        });
        dialog->show();
        return dialog;
    }
    // The counter is a running total that Discover does not reset, so a later wait has to include
    // the replies of the earlier ones.
    bool WaitReplies(CIpDiscoveryDlg& dialog, int count) {
        return WaitUntil([&] { return dialog.DeviceRepliesSeen() >= count; });
    }

    DiscoveryFixture discovery;
    MessageBoxLog messages{QMessageBox::Ok};
    // One entry per call of the adder, so the outer size counts hand-overs and the inner size the
    // devices in each.
    std::vector<std::vector<DiscoveryDeviceInfo>> handedOver;
    std::function<int(const std::vector<DiscoveryDeviceInfo>&)> adderResult;
};

TEST_F(IpDiscoveryDlgTest, DiscoverListsEachDeviceOnce) {
    discovery.StartResponder(
        {Device(1, "192.168.10.5"), Device(2, "192.168.10.6", "CAM-9"), Device(3, "192.168.10.7")});
    auto dialog = Open();
    ASSERT_TRUE(WaitReplies(*dialog, 3));
    dialog->OnDiscover();
    // One request at opening and three for Discover: four replies from each device.
    ASSERT_TRUE(WaitReplies(*dialog, 12));
    // Twelve replies leave three rows: a further reply from a listed MAC address adds no row.
    EXPECT_EQ(
        Column(*dialog, 1),
        (std::vector<std::string>{"02:5A:3C:00:00:01", "02:5A:3C:00:00:02", "02:5A:3C:00:00:03"}));
    EXPECT_EQ(Column(*dialog, 5), (std::vector<std::string>{"CAM-9", "VS-2200", "VS-2200"}));
    EXPECT_EQ(Control<QLabel>(dialog.get(), CIpDiscoveryDlg::IDC_DEVICE_COUNT)->text(), "3");
    QTreeWidgetItem* row = RowOfMac(*dialog, "02:5A:3C:00:00:02");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), "192.168.10.6");
    EXPECT_EQ(row->text(2), "2222");
    EXPECT_EQ(row->text(3), "80");
    EXPECT_EQ(row->text(4), "Fixed IP");
    EXPECT_EQ(row->text(6), "2.4.1");
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_EQ(CIpDiscoveryDlg::RowDevice(row).mac[5], 2);
    EXPECT_TRUE(messages.requests.empty());
    // Closing hides the dialog and empties its list, but the object lives on and can still be
    // asked.
    dialog->OnClose();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 0);
}

// Device 2 shares device 1's address and is kept out of the list by a MAC mask of device 1:
// each of its replies meets the collision, as often as the mode lets it show.
TEST_F(IpDiscoveryDlgTest, CollisionNoticeByMode) {
    struct Case {
        int option2;
        int notices;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 2}, Case{2, 0}}) {
        SCOPED_TRACE(c.option2);
        DiscoveryFixture local;
        local.StartResponder({Device(1, "192.168.10.5"), Device(2, "192.168.10.5")});
        MessageBoxLog log(QMessageBox::Ok);
        auto dialog = std::make_unique<CIpDiscoveryDlg>(nullptr);
        dialog->SetSearchOptions(0, c.option2);
        dialog->show();
        auto* mode = Control<QComboBox>(dialog.get(), CIpDiscoveryDlg::IDC_FILTER_MODE);
        mode->setCurrentIndex(2);
        // The handler is called directly, so the test does not depend on which signal of the combo
        // box leads to it.
        dialog->OnFilterModeChange(2);
        // Set before the first wait lets replies through, so that the first reply of device 2
        // already meets the mask and never becomes a row. The mask is in lower case and still has
        // to match device 1.
        Control<QLineEdit>(dialog.get(), CIpDiscoveryDlg::IDC_MAC_MASK)
            ->setText(QStringLiteral("02:5a:3c:00:00:01"));
        ASSERT_TRUE(WaitUntil([&] { return dialog->DeviceRepliesSeen() >= 2; }));
        dialog->OnDiscover();
        ASSERT_TRUE(WaitUntil([&] { return dialog->DeviceRepliesSeen() >= 8; }));
        // Device 2 answers once after opening and three times after Discover. Mode 0 reports all
        // four, mode 1 reports one for each of the two searches, and mode 2 none.
        EXPECT_EQ(Count(log, "IP collision detected. IP address = 192.168.10.5"), c.notices);
        // The total equals the collision count, so no other box came up in between.
        EXPECT_EQ(static_cast<int>(log.requests.size()), c.notices);
        EXPECT_EQ(Column(*dialog, 1), (std::vector<std::string>{"02:5A:3C:00:00:01"}));
        dialog->OnClose();
    }
}

TEST_F(IpDiscoveryDlgTest, NotifyOnceAcrossTwoAddresses) {
    discovery.StartResponder({Device(1, "192.168.10.5"), Device(2, "192.168.10.5"),
                              Device(3, "192.168.10.9"), Device(4, "192.168.10.9"),
                              Device(5, "192.168.10.5")});
    auto dialog = Open(0, 1);
    ASSERT_TRUE(WaitReplies(*dialog, 5));
    std::vector<std::string> texts;
    for (const auto& request : messages.requests) {
        texts.push_back(request.text.toStdString());
        EXPECT_EQ(request.icon, QMessageBox::Information);
        EXPECT_EQ(request.caption, "Velmoor");
    }
    const std::string notice = "IP collision detected. IP address = ";
    // Devices 2, 4 and 5 each meet an address that is already listed. The first address is
    // reported again after the second, so mode 1 does not mean a single notice per address.
    EXPECT_EQ(texts, (std::vector<std::string>{notice + "192.168.10.5", notice + "192.168.10.9",
                                               notice + "192.168.10.5"}));
    // Two rows may carry one address with different MACs.
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 5);
}

TEST_F(IpDiscoveryDlgTest, SelfTestReplyClearsTheNoReplyFlag) {
    auto dialog = Open();
    // The dialog's timers carry their decimal id as object name, which is how a test finds them.
    auto* firewall = dialog->findChild<QTimer*>(QString::number(CIpDiscoveryDlg::kFirewallTimer));
    ASSERT_NE(firewall, nullptr);
    // No responder runs here, so the only answer is the one this PC gives to its own request. It
    // is enough to end the firewall check without a message, but it must not become a row.
    ASSERT_TRUE(WaitUntil([&] { return !firewall->isActive(); }));
    EXPECT_TRUE(messages.requests.empty());
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 0);
}

// Replies came in after opening; a Discover whose own replies are not in yet when the check
// runs is no sign of a firewall.
TEST_F(IpDiscoveryDlgTest, DiscoverBeforeTheCheckKeepsTheRepliesSeen) {
    discovery.StartResponder({Device(1, "192.168.10.5")});
    auto dialog = Open();
    ASSERT_TRUE(WaitReplies(*dialog, 1));
    dialog->OnDiscover();
    // The check is run by hand straight after Discover, before the event loop can deliver a new
    // reply. Only the reply from opening can keep the message away, so Discover must not forget
    // it.
    dialog->OnTimer(CIpDiscoveryDlg::kFirewallTimer);
    EXPECT_TRUE(messages.requests.empty());
}

TEST_F(IpDiscoveryDlgTest, FirewallMessageOnceWhenNothingAnswers) {
    // Requests to an address where nobody listens: not even this PC's own answer comes back.
    DiscoverySettings settings;
    settings.destination = "127.0.0.1";
    settings.receiveAddress = "127.0.0.2";
    settings.port = discovery.port;
    SetDiscoverySettings(settings);
    auto dialog = Open();
    const std::string firewall = "Receiving broadcast packets for IP discovery is not allowed";
    ASSERT_TRUE(WaitUntil([&] { return Count(messages, firewall) == 1; }));
    EXPECT_EQ(messages.requests.back().icon, QMessageBox::Critical);
    dialog->OnDiscover();
    auto* timer = dialog->findChild<QTimer*>(QString::number(CIpDiscoveryDlg::kFirewallTimer));
    // After the message a further Discover does not start the check again, which keeps the message
    // to one per dialog.
    EXPECT_FALSE(timer->isActive());
    frametest::Settle();
    EXPECT_EQ(Count(messages, firewall), 1);
}

TEST_F(IpDiscoveryDlgTest, IpRangeFilterAndTheEmptyRangeNotice) {
    discovery.StartResponder(
        {Device(1, "192.168.10.3"), Device(2, "192.168.10.100"), Device(3, "192.168.11.1")});
    auto dialog = Open();
    Control<QComboBox>(dialog.get(), CIpDiscoveryDlg::IDC_FILTER_MODE)->setCurrentIndex(1);
    dialog->OnFilterModeChange(1);
    EXPECT_TRUE(
        Control<QRadioButton>(dialog.get(), CIpDiscoveryDlg::IDC_IP_MASK_RADIO)->isChecked());
    Control<QRadioButton>(dialog.get(), CIpDiscoveryDlg::IDC_IP_RANGE_RADIO)->click();
    EXPECT_FALSE(
        Control<QRadioButton>(dialog.get(), CIpDiscoveryDlg::IDC_IP_MASK_RADIO)->isChecked());
    EXPECT_TRUE(Control<QLineEdit>(dialog.get(), CIpDiscoveryDlg::IDC_IP_FROM)->isEnabled());
    ASSERT_TRUE(WaitReplies(*dialog, 3));
    EXPECT_EQ(Column(*dialog, 0), (std::vector<std::string>{"192.168.10.100", "192.168.10.3"}));

    // A range from .200 down to .1 holds no address. After Discover the two earlier rows are gone,
    // the nine new replies add none, and the notice appears once although three requests go out.
    Control<QLineEdit>(dialog.get(), CIpDiscoveryDlg::IDC_IP_FROM)->setText("192.168.10.200");
    Control<QLineEdit>(dialog.get(), CIpDiscoveryDlg::IDC_IP_TO)->setText("192.168.10.1");
    dialog->OnDiscover();
    ASSERT_TRUE(WaitReplies(*dialog, 12));
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 0);
    EXPECT_EQ(Count(messages, "The IP range is empty"), 1);
}

TEST_F(IpDiscoveryDlgTest, IntakeStopsAfterAddServerUntilDiscover) {
    discovery.StartResponder({Device(1, "192.168.10.5")});
    auto dialog = Open();
    ASSERT_TRUE(WaitReplies(*dialog, 1));
    // No row is checked, so the selected row is the one handed over.
    List(*dialog)->setCurrentItem(List(*dialog)->topLevelItem(0));
    dialog->OnAddServer();
    ASSERT_EQ(handedOver.size(), 1u);
    ASSERT_EQ(handedOver[0].size(), 1u);
    EXPECT_EQ(handedOver[0][0].mac[5], 1);
    EXPECT_EQ(List(*dialog)->topLevelItem(0)->checkState(0), Qt::Unchecked);

    discovery.StartResponder({Device(2, "192.168.10.6")});
    // One packet brings a reply from each of the two devices, hence seen + 2. Both are counted,
    // but device 2 gets no row because adding a server has stopped the intake.
    const int seen = dialog->DeviceRepliesSeen();
    SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
    ASSERT_TRUE(WaitReplies(*dialog, seen + 2));
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 1);

    dialog->OnDiscover();
    ASSERT_TRUE(WaitUntil([&] { return List(*dialog)->topLevelItemCount() == 2; }));
}

TEST_F(IpDiscoveryDlgTest, AddServerWithoutACheckedOrSelectedRowAsks) {
    discovery.StartResponder({Device(1, "192.168.10.5")});
    auto dialog = Open();
    ASSERT_TRUE(WaitReplies(*dialog, 1));
    List(*dialog)->clearSelection();
    dialog->OnAddServer();
    dialog->OnIpChange();
    EXPECT_TRUE(handedOver.empty());
    // One box from each of the two calls; neither goes on without a device.
    EXPECT_EQ(Count(messages, "Please, select device"), 2);
}

// Three rows checked, of which one address is a server already and two rows share an
// address: the adding loop makes one server and skips the rest, and only its row is cleared.
TEST_F(IpDiscoveryDlgTest, AddServerHandsOverTheCheckedRows) {
    frametest::FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.AddServer(frametest::MakeServer("Old", "192.168.10.6"));
    discovery.StartResponder(
        {Device(1, "192.168.10.5"), Device(2, "192.168.10.6"), Device(3, "192.168.10.5")});
    adderResult = [&frame](const std::vector<DiscoveryDeviceInfo>& devices) {
        int added = 0;
        for (const DiscoveryDeviceInfo& device : devices) {
            const std::string ip = DiscoveryAddressText(device.ipAddress);
            if (!frame.Servers().FindByAddress(ip)) {
                frame.AddServer(frametest::MakeServer("New " + std::to_string(added), ip));
                ++added;
            }
        }
        return added;
    };
    auto dialog = Open(1, 2, &frame);
    ASSERT_TRUE(WaitReplies(*dialog, 3));

    // One checked row goes alone, and keeps its check mark.
    RowOfMac(*dialog, "02:5A:3C:00:00:02")->setCheckState(0, Qt::Checked);
    dialog->OnAddServer();
    ASSERT_EQ(handedOver.size(), 1u);
    ASSERT_EQ(handedOver[0].size(), 1u);
    EXPECT_EQ(handedOver[0][0].mac[5], 2);
    EXPECT_EQ(RowOfMac(*dialog, "02:5A:3C:00:00:02")->checkState(0), Qt::Checked);

    auto* selectAll = Control<QCheckBox>(dialog.get(), CIpDiscoveryDlg::IDC_SELECT_ALL);
    // Row 2 is checked already and has to stay so, while rows 1 and 3 join it.
    selectAll->click();
    dialog->OnAddServer();
    ASSERT_EQ(handedOver.size(), 2u);
    ASSERT_EQ(handedOver[1].size(), 3u);
    // In list order (sorted by MAC address).
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handedOver[1][i].mac[5], i + 1);
    }
    EXPECT_EQ(RowOfMac(*dialog, "02:5A:3C:00:00:01")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(RowOfMac(*dialog, "02:5A:3C:00:00:02")->checkState(0), Qt::Checked);
    EXPECT_EQ(RowOfMac(*dialog, "02:5A:3C:00:00:03")->checkState(0), Qt::Checked);
    // Row 1 has lost its check mark, so Select All would no longer be true of the list.
    EXPECT_FALSE(selectAll->isChecked());
    dialog->OnClose();
}

TEST_F(IpDiscoveryDlgTest, DoubleClickHandsOverTheSelectedRow) {
    discovery.StartResponder({Device(1, "192.168.10.5"), Device(2, "192.168.10.6")});
    auto dialog = Open();
    ASSERT_TRUE(WaitReplies(*dialog, 2));
    // Row 1 is checked only to show that a double click goes by the selected row, whereas Add
    // Server would take the checked one.
    RowOfMac(*dialog, "02:5A:3C:00:00:01")->setCheckState(0, Qt::Checked);
    List(*dialog)->setCurrentItem(RowOfMac(*dialog, "02:5A:3C:00:00:02"));
    dialog->OnListDblClk();
    ASSERT_EQ(handedOver.size(), 1u);
    ASSERT_EQ(handedOver[0].size(), 1u);
    EXPECT_EQ(handedOver[0][0].mac[5], 2);
}

TEST_F(IpDiscoveryDlgTest, ColumnClickSortsWithTheArrow) {
    discovery.StartResponder(
        {Device(1, "192.168.10.7"), Device(2, "192.168.10.5"), Device(3, "192.168.10.6")});
    auto dialog = Open(0, 2);
    ASSERT_TRUE(WaitReplies(*dialog, 3));
    // Sorting waits for a timer; running it by hand puts the rows in order at once. The devices
    // answer with .7, .5 and .6, so the arrival order would not pass.
    dialog->OnTimer(CIpDiscoveryDlg::kSortTimer);
    QTreeWidget* list = List(*dialog);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "192.168.10.5");
    dialog->OnColumnClick(0); // the sort column again: descending
    EXPECT_EQ(list->topLevelItem(0)->text(0), "192.168.10.7");
    dialog->OnColumnClick(0);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "192.168.10.5");
    dialog->OnColumnClick(1); // another column keeps the direction (ascending)
    EXPECT_EQ(list->topLevelItem(0)->text(1), "02:5A:3C:00:00:01");
}

TEST_F(IpDiscoveryDlgTest, SearchOptionsComeBackOnClose) {
    auto dialog = Open(1, 0);
    EXPECT_EQ(Control<QComboBox>(dialog.get(), CIpDiscoveryDlg::IDC_SORT_OPTION)->currentIndex(),
              1);
    EXPECT_TRUE(
        Control<QRadioButton>(dialog.get(), CIpDiscoveryDlg::IDC_NOTIFY_ALWAYS)->isChecked());
    Control<QComboBox>(dialog.get(), CIpDiscoveryDlg::IDC_SORT_OPTION)->setCurrentIndex(0);
    Control<QRadioButton>(dialog.get(), CIpDiscoveryDlg::IDC_NOTIFY_ONCE)->click();
    Control<QPushButton>(dialog.get(), CIpDiscoveryDlg::IDC_CLOSE)->click();
    EXPECT_FALSE(dialog->isVisible());
    // The choices are read after the dialog has closed, so they must outlast it on screen: sort
    // index 0, and 1 for notifying once.
    EXPECT_EQ(dialog->SearchOption(), 0);
    EXPECT_EQ(dialog->SearchOption2(), 1);
}

TEST_F(IpDiscoveryDlgTest, ArpDeleteFlushesTheNeighbourTable) {
    int flushes = 0;
    seams::SetNeighbourFlusher([&flushes] { ++flushes; });
    auto dialog = Open();
    Control<QPushButton>(dialog.get(), CIpDiscoveryDlg::IDC_ARP_DELETE)->click();
    // The flusher holds a reference to the local flushes, so it is taken out before that variable
    // goes.
    seams::SetNeighbourFlusher({});
    EXPECT_EQ(flushes, 1);
}

TEST_F(IpDiscoveryDlgTest, SecondDialogClosesAtOnce) {
    auto first = Open();
    // The transport runs already: a second dialog cannot have it and closes at once.
    auto second = Open();
    ASSERT_TRUE(WaitUntil([&] { return !second->isVisible(); }));
    // Losing the transport to another dialog of this program is silent, unlike a port held by
    // another program.
    EXPECT_TRUE(messages.requests.empty());
    EXPECT_TRUE(first->isVisible());
    first->OnClose();
}

TEST_F(IpDiscoveryDlgTest, PortTakenByAnotherProgramClosesTheDialogWithTheMessage) {
    // Bound without address reuse, as a program that keeps the port to itself.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    // The address stays zero, which is INADDR_ANY, so the holder takes the port on each local
    // address. Linux lets UDP sockets share a port only if both ask for address reuse, so the
    // dialog cannot bind even if it asks.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(discovery.port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    auto dialog = Open();
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    close(holder);
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].caption, "Orvane manager");
    EXPECT_TRUE(messages.requests[0].text.startsWith(
        "Port for IP discovery is already used by other application.\n"));
    EXPECT_EQ(messages.requests[0].icon, QMessageBox::Critical);
}

// A device that pads its reply beyond the description is listed with every cell.
TEST_F(IpDiscoveryDlgTest, PaddedReplyMakesAWholeRow) {
    auto dialog = Open();
    std::vector<uint8_t> reply(kDiscoveryHeaderSize, 0);
    const uint32_t words[] = {kDiscoveryReplyMagic, kDiscoveryTypeReply};
    std::memcpy(reply.data(), words, sizeof words);
    reply[20] = 72;
    const auto description = devsim::EncodeDeviceDescription(Device(7, "192.168.10.77", "CAM-P"));
    reply.insert(reply.end(), description.begin(), description.end());
    reply.resize(200, 0xEE);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery.port);
    to.sin_addr.s_addr = htonl(Ip("127.255.255.255"));
    const ssize_t sent =
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    ASSERT_EQ(sent, 200);
    ASSERT_TRUE(WaitReplies(*dialog, 1));
    QTreeWidgetItem* row = RowOfMac(*dialog, "02:5A:3C:00:00:07");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), "192.168.10.77");
    EXPECT_EQ(row->text(5), "CAM-P");
    EXPECT_EQ(row->text(6), "2.4.1");
}

// The receive thread's wait fails: the user is told, and Discover starts the transport again.
TEST_F(IpDiscoveryDlgTest, StoppedTransportIsShownAndDiscoverStartsItAgain) {
    static std::atomic<bool> failing{true};
    SetDiscoveryPollFunction([](pollfd* fds, nfds_t count, int timeoutMs) {
        if (failing) {
            errno = ENOMEM;
            return -1;
        }
        return poll(fds, count, timeoutMs);
    });
    discovery.StartResponder({Device(1, "192.168.10.5")});
    auto dialog = Open();
    const std::string stopped = "IP discovery stopped: ";
    ASSERT_TRUE(WaitUntil([&] { return Count(messages, stopped) == 1; }));
    for (const auto& request : messages.requests) {
        if (request.text.startsWith(QString::fromStdString(stopped))) {
            EXPECT_EQ(request.text.toStdString(), stopped + "Cannot allocate memory");
            EXPECT_EQ(request.icon, QMessageBox::Critical);
        }
    }
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 0);
    failing = false;
    dialog->OnDiscover();
    EXPECT_TRUE(WaitUntil([&] { return List(*dialog)->topLevelItemCount() == 1; }));
    dialog->OnClose();
    SetDiscoveryPollFunction({});
    EXPECT_EQ(Count(messages, stopped), 1);
}

// A burst that is all queued before the dialog takes any of it: the event loop turns while it
// is being listed, every device gets its row, and the notices are those of the replies taken
// one by one, each shown with the rows before it listed.
TEST_F(IpDiscoveryDlgTest, BurstIsListedSliceBySliceWithItsNotices) {
    constexpr int kDevices = 1200;
    std::vector<devsim::DiscoveryDevice> devices;
    for (int i = 0; i < kDevices; ++i) {
        const std::string ip = "10.1." + std::to_string(i >> 8) + "." + std::to_string(i & 0xFF);
        devices.push_back(Device(0, i % 400 == 0 ? "10.1.0.0" : ip.c_str()));
        devices.back().mac[4] = static_cast<uint8_t>(i >> 8);
        devices.back().mac[5] = static_cast<uint8_t>(i);
    }
    struct Case {
        int option2;
        std::vector<int> rowsAtNotices; // devices 400 and 800 share device 0's address
    };
    // Each notice records how many rows were listed when it came up.
    QTreeWidget* shown = nullptr;
    std::vector<int> rowsAtNotices;
    seams::SetMessageBoxHandler([&](const seams::MessageBoxRequest& request) {
        messages.requests.push_back(request);
        rowsAtNotices.push_back(shown != nullptr ? shown->topLevelItemCount() : -1);
        return QMessageBox::Ok;
    });
    for (const Case& c : {Case{0, {400, 800}}, Case{1, {400}}, Case{2, {}}}) {
        SCOPED_TRACE(c.option2);
        auto dialog = Open(1, c.option2);
        shown = List(*dialog);
        rowsAtNotices.clear();
        messages.requests.clear();
        int turnsWhileListing = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const int seen = dialog->DeviceRepliesSeen();
            turnsWhileListing += seen > 0 && seen < kDevices ? 1 : 0;
        });
        probe.start();
        SendReplies(discovery.port, devices); // the event loop does not turn meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(WaitReplies(*dialog, kDevices));
        frametest::Settle();
        EXPECT_GT(turnsWhileListing, 0);
        EXPECT_EQ(rowsAtNotices, c.rowsAtNotices);
        EXPECT_EQ(Count(messages, std::string(kIpCollisionText) + "10.1.0.0"),
                  static_cast<int>(c.rowsAtNotices.size()));
        EXPECT_EQ(List(*dialog)->topLevelItemCount(), kDevices);
        EXPECT_EQ(Control<QLabel>(dialog.get(), CIpDiscoveryDlg::IDC_DEVICE_COUNT)->text(),
                  QString::number(kDevices));
        // Sorted by MAC address, which is the order they came in.
        const std::vector<std::string> macs = ListOrder(*dialog, 1);
        ASSERT_EQ(macs.size(), static_cast<size_t>(kDevices));
        for (int i = 0; i < kDevices; ++i) {
            EXPECT_EQ(QString::fromStdString(macs[i]),
                      QString::asprintf("02:5A:3C:00:%02X:%02X", i >> 8, i & 0xFF));
        }
        dialog->OnClose();
        shown = nullptr;
    }
}

// The dialog knows its listed devices and addresses through a column sort, a filter that kept
// devices out, and the list cleared by Discover: a listed MAC is never listed again, a new
// MAC at a listed address gets the notice, a device the filter kept out or a Discover cleared
// is listed when it answers again, and each new row takes its sorted place at once.
TEST_F(IpDiscoveryDlgTest, ListedDevicesStayKnownThroughSortFilterAndDiscover) {
    discovery.StartResponder(
        {Device(1, "192.168.10.5"), Device(2, "192.168.10.7"), Device(3, "192.168.10.6")});
    auto dialog = Open(0, 0);
    // Only the dialog itself orders the rows here.
    Control<QTimer>(dialog.get(), CIpDiscoveryDlg::kSortTimer)->stop();
    ASSERT_TRUE(WaitReplies(*dialog, 3));
    EXPECT_EQ(ListOrder(*dialog, 0),
              (std::vector<std::string>{"192.168.10.5", "192.168.10.6", "192.168.10.7"}));
    dialog->OnColumnClick(0); // descending

    // Device 1 again with another address and model, a new device at device 3's address, and
    // one at an address of its own.
    discovery.StartResponder({Device(4, "192.168.10.6"), Device(5, "192.168.10.8")});
    devsim::DiscoveryResponder& moved = discovery.StartResponder({Device(1, "192.168.10.9", "X")});
    SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
    ASSERT_TRUE(WaitReplies(*dialog, 3 + 6));
    EXPECT_EQ(ListOrder(*dialog, 0),
              (std::vector<std::string>{"192.168.10.8", "192.168.10.7", "192.168.10.6",
                                        "192.168.10.6", "192.168.10.5"}));
    EXPECT_EQ(
        ListOrder(*dialog, 1),
        (std::vector<std::string>{"02:5A:3C:00:00:05", "02:5A:3C:00:00:02", "02:5A:3C:00:00:03",
                                  "02:5A:3C:00:00:04", "02:5A:3C:00:00:01"}));
    EXPECT_EQ(RowOfMac(*dialog, "02:5A:3C:00:00:01")->text(5), "VS-2200");
    EXPECT_EQ(Count(messages, std::string(kIpCollisionText) + "192.168.10.6"), 1);
    EXPECT_EQ(messages.requests.size(), 1u);
    moved.Stop();

    // Discover with only device 1 passing the filter: the others meet no listed address.
    auto* mode = Control<QComboBox>(dialog.get(), CIpDiscoveryDlg::IDC_FILTER_MODE);
    mode->setCurrentIndex(2);
    dialog->OnFilterModeChange(2);
    Control<QLineEdit>(dialog.get(), CIpDiscoveryDlg::IDC_MAC_MASK)
        ->setText(QStringLiteral("02:5A:3C:00:00:01"));
    int seen = dialog->DeviceRepliesSeen();
    dialog->OnDiscover();
    ASSERT_TRUE(WaitReplies(*dialog, seen + 3 * 5));
    EXPECT_EQ(ListOrder(*dialog, 1), (std::vector<std::string>{"02:5A:3C:00:00:01"}));
    EXPECT_EQ(messages.requests.size(), 1u);

    // Without the filter the devices it kept out are listed, and of the two at one address
    // the second to answer gets the notice.
    mode->setCurrentIndex(0);
    dialog->OnFilterModeChange(0);
    seen = dialog->DeviceRepliesSeen();
    SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
    ASSERT_TRUE(WaitReplies(*dialog, seen + 5));
    EXPECT_EQ(ListOrder(*dialog, 0),
              (std::vector<std::string>{"192.168.10.8", "192.168.10.7", "192.168.10.6",
                                        "192.168.10.6", "192.168.10.5"}));
    EXPECT_EQ(Count(messages, std::string(kIpCollisionText) + "192.168.10.6"), 2);
    EXPECT_EQ(messages.requests.size(), 2u);
    dialog->OnClose();
}

// Replies keep coming while dialogs open, close and go; a close during a notice waits for
// the notice and then closes.
TEST_F(IpDiscoveryDlgTest, CloseWhileRepliesKeepArriving) {
    std::vector<devsim::DiscoveryDevice> devices;
    for (uint8_t i = 1; i <= 40; ++i) {
        // Odd devices share one address and even ones the other, so from the third device on each
        // reply of a first round meets a collision and, in mode 0, raises a notice.
        devices.push_back(Device(i, i % 2 ? "192.168.10.5" : "192.168.10.6"));
    }
    discovery.StartResponder(devices);
    for (int round = 0; round < 5; ++round) {
        auto dialog = Open(0, 0);
        dialog->OnDiscover();
        frametest::Settle();
        dialog->OnClose();
        EXPECT_FALSE(dialog->isVisible());
        SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr); // nobody listens any more
    }

    auto dialog = Open(0, 0);
    CIpDiscoveryDlg* open = dialog.get();
    // Replaces the handler before the wait lets replies through. The notice comes up while a reply
    // is still being handled, so OnClose is called from inside that work; emptying the list at
    // that point would pull the rows away from under it.
    seams::SetMessageBoxHandler([open](const seams::MessageBoxRequest&) {
        open->OnClose(); // asked to close while the notice is up
        return QMessageBox::Ok;
    });
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    // The reply that raised the notice must not leave a row behind after the close.
    EXPECT_EQ(List(*dialog)->topLevelItemCount(), 0);
    // The dialog is destroyed before the event loop runs again, so that a late reply would find it
    // gone.
    dialog.reset();
    frametest::Settle();
}

} // namespace
