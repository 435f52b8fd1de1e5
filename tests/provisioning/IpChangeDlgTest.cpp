#include "provisioning/IpChangeDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>

#include "provisioning/IpDiscoveryDlg.h"
#include "tests/provisioning/DiscoveryTestSupport.h"

namespace {

using namespace discoverytest;
using frametest::MessageBoxLog;
using frametest::WaitUntil;

using frametest::Control;

QString Text(QWidget* dialog, int id) {
    return Control<QLineEdit>(dialog, id)->text();
}

void SetText(QWidget* dialog, int id, const char* text) {
    Control<QLineEdit>(dialog, id)->setText(QString::fromUtf8(text));
}

// Reads a little-endian number. Each byte is widened before its shift, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int. The caller makes sure that four bytes exist at
// this position.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The members are destroyed in reverse order, so the dialog goes first, while discovery and the
// simulated devices still exist. The responder pointer is borrowed from the discovery fixture,
// which owns the object.
class IpChangeTest : public ::testing::Test {
  protected:
    void Open(std::vector<devsim::DiscoveryDevice> devices) {
        // The devices have to listen before the dialog is shown, because the replies are awaited
        // right after that.
        responder = &discovery.StartResponder(std::move(devices));
        // Counted from the responder, since the vector passed in has been moved from.
        const int count = static_cast<int>(responder->Devices().size());
        dialog = std::make_unique<CIpDiscoveryDlg>(nullptr);
        dialog->SetSearchOptions(1, 2); // sorted by MAC address, no notices
        dialog->show();
        ASSERT_TRUE(WaitUntil([&] { return dialog->DeviceRepliesSeen() >= count; }));
        // Runs the sorting step at once instead of waiting for its timer. Device() puts its number
        // into the last byte of the MAC address, so row 0 then shows device 0, row 1 device 1 and
        // so on.
        dialog->OnTimer(CIpDiscoveryDlg::kSortTimer);
    }
    QTreeWidget* List() const {
        return dialog->findChild<QTreeWidget*>(QString::number(CIpDiscoveryDlg::IDC_DEVICE_LIST));
    }
    // The rows must exist, because topLevelItem returns null for any other index.
    void Check(std::initializer_list<int> rows) {
        for (int row : rows) {
            List()->topLevelItem(row)->setCheckState(0, Qt::Checked);
        }
    }
    // The set-network datagrams the devices received.
    std::vector<std::vector<uint8_t>> SetRequests() const {
        std::vector<std::vector<uint8_t>> requests;
        for (const auto& received : responder->ReceivedDatagrams()) {
            // The size is tested first, so that reading the type at byte 4 stays inside the
            // datagram. The description of the device follows the 24 header bytes.
            if (received.bytes.size() >= 24 &&
                Get32(received.bytes, 4) == kDiscoveryTypeSetNetwork) {
                requests.push_back(received.bytes);
            }
        }
        return requests;
    }
    // A good change of row 0 after the refusals: once it has arrived, anything the refusals
    // had sent would have arrived before it.
    void ChangeFirstRowAndWait(const char* ip) {
        // Leaves only row 0 checked, because with several checked rows the dialog for several
        // devices would open and the callback below would never find its own.
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            List()->topLevelItem(i)->setCheckState(0, i == 0 ? Qt::Checked : Qt::Unchecked);
        }
        // Taken before the request is sent, so the wait below is for this change and not for an
        // earlier one.
        const size_t before = responder->AppliedChanges().size();
        WhenModal<CIpChangeDlg>([ip](CIpChangeDlg& change) {
            SetText(&change, CIpChangeDlg::IDC_IP_ADDRESS, ip);
            SetText(&change, CIpChangeDlg::IDC_SUBNET_MASK, "255.255.255.0");
            SetText(&change, CIpChangeDlg::IDC_GATEWAY, "192.168.10.1");
            change.OnCloseCmd(1);
        });
        dialog->OnIpChange();
        ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == before + 1; }));
    }

    DiscoveryFixture discovery;
    MessageBoxLog messages{QMessageBox::Ok};
    devsim::DiscoveryResponder* responder = nullptr;
    std::unique_ptr<CIpDiscoveryDlg> dialog;
};

// Uses the second row, so a change sent to the wrong device would show in the index as well as in
// the address.
TEST_F(IpChangeTest, OneDeviceGetsItsNewSettings) {
    Open({Device(1, "192.168.10.5"), Device(2, "192.168.10.6")});
    Check({1});
    WhenModal<CIpChangeDlg>([](CIpChangeDlg& change) {
        EXPECT_EQ(Control<QComboBox>(&change, CIpChangeDlg::IDC_IP_MODE)->currentText(),
                  "Fixed IP");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_IP_ADDRESS), "192.168.10.6");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_SUBNET_MASK), "255.255.255.0");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_GATEWAY), "192.168.10.1");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_BASE_PORT), "2222");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_HTTP_PORT), "80");
        SetText(&change, CIpChangeDlg::IDC_IP_ADDRESS, "192.168.20.60");
        SetText(&change, CIpChangeDlg::IDC_SUBNET_MASK, "255.255.0.0");
        SetText(&change, CIpChangeDlg::IDC_GATEWAY, "192.168.0.1");
        SetText(&change, CIpChangeDlg::IDC_BASE_PORT, "3000");
        SetText(&change, CIpChangeDlg::IDC_HTTP_PORT, "8080");
        // Clicks the real button where other tests call OnCloseCmd, so its connection to the
        // command is covered too.
        Control<QPushButton>(&change, 1)->click();
    });
    dialog->OnIpChange();
    ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == 1; }));
    const auto change = responder->AppliedChanges()[0];
    EXPECT_EQ(change.device, 1u);
    EXPECT_EQ(change.after.mac, change.before.mac);
    EXPECT_EQ(change.after.ipAddress, Ip("192.168.20.60"));
    EXPECT_EQ(change.after.subnetMask, Ip("255.255.0.0"));
    EXPECT_EQ(change.after.gateway, Ip("192.168.0.1"));
    EXPECT_EQ(change.after.basePort, 3000u);
    EXPECT_EQ(change.after.httpPort, 8080u);
    EXPECT_EQ(change.after.ipMode, 0u);

    // On the wire: a 96-byte request whose description keeps model and firmware as reported.
    const auto requests = SetRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 24 header bytes and a 72-byte description make 96.
    ASSERT_EQ(requests[0].size(), 96u);
    EXPECT_EQ(Get32(requests[0], 0), kDiscoveryRequestMagic);
    EXPECT_EQ(Get32(requests[0], 20), 0u);
    const auto reported = devsim::EncodeDeviceDescription(change.before);
    // Model and firmware start at byte 40 of the description, which is byte 24 + 40 = 64 of the
    // request, and run for 32 bytes to its end. They are compared with the description the device
    // had before the change.
    EXPECT_EQ(std::memcmp(requests[0].data() + 24 + 40, reported.data() + 40, 32), 0);
    EXPECT_TRUE(messages.requests.empty());
    // The list keeps the old values until the next Discover.
    EXPECT_EQ(List()->topLevelItem(1)->text(0), "192.168.10.6");
}

// The addresses count up over the checked rows, not over all rows. Row 2 is unchecked and leaves
// no gap: rows 0, 1 and 3 get .250, .251 and .252.
TEST_F(IpChangeTest, SeveralDevicesTakeConsecutiveAddresses) {
    Open({Device(1, "192.168.10.5"), Device(2, "192.168.10.6"), Device(3, "192.168.10.7"),
          Device(4, "192.168.10.8")});
    Check({0, 1, 3});
    WhenModal<CIpChangeMultiDlg>([](CIpChangeMultiDlg& change) {
        EXPECT_EQ(Control<QLabel>(&change, CIpChangeMultiDlg::IDC_DEVICE_COUNT)->text(), "3");
        EXPECT_EQ(Text(&change, CIpChangeMultiDlg::IDC_START_IP), "192.168.10.5");
        SetText(&change, CIpChangeMultiDlg::IDC_START_IP, "192.168.10.250");
        auto* mode = Control<QComboBox>(&change, CIpChangeMultiDlg::IDC_IP_MODE);
        mode->setCurrentIndex(1);
        change.OnModeChange(1);
        // DHCP disables the addresses, which are still sent.
        EXPECT_FALSE(Control<QLineEdit>(&change, CIpChangeMultiDlg::IDC_START_IP)->isEnabled());
        change.OnCloseCmd(1);
    });
    dialog->OnIpChange();
    ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == 3; }));
    const auto changes = responder->AppliedChanges();
    const size_t devices[] = {0, 1, 3};
    const char* addresses[] = {"192.168.10.250", "192.168.10.251", "192.168.10.252"};
    // The changes are expected in row order, each with the MAC address it had before and with the
    // subnet mask left as it was.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(changes[k].device, devices[k]);
        EXPECT_EQ(changes[k].after.ipAddress, Ip(addresses[k]));
        EXPECT_EQ(changes[k].after.ipMode, 1u);
        EXPECT_EQ(changes[k].after.mac, changes[k].before.mac);
        EXPECT_EQ(changes[k].after.subnetMask, Ip("255.255.255.0"));
    }
    EXPECT_TRUE(messages.requests.empty());
}

// Each refusal shows its message once, keeps the dialog open as typed and sends nothing.
TEST_F(IpChangeTest, RefusalsKeepTheDialogOpenAndSendNothing) {
    Open({Device(1, "192.168.10.5"), Device(2, "192.168.10.6"), Device(3, "192.168.10.7")});
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        bool several;
        const char* message;
    };
    const Case cases[] = {
        {"192.168.10.50", "255.0.255.0", "", false, kMaskNotContiguousText},
        {"192.168.10.255", "255.255.255.0", "", false, kInvalidCombinationText},
        {"192.168.10.0", "255.255.255.0", "192.168.10.1", false, kInvalidCombinationText},
        {"192.168.10.50", "255.255.255.0", "192.168.11.1", false, kGatewayOutsideText},
        {"192.168.10.50", "", "", false, kInvalidParameterText},
        {"192.168.10.254", "255.255.255.0", "192.168.10.1", true, nullptr},
        {"192.168.10.0", "255.255.255.0", "192.168.10.1", true, kInvalidCombinationText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        messages.requests.clear();
        for (int i = 0; i < 3; ++i) {
            List()->topLevelItem(i)->setCheckState(0, c.several || i == 0 ? Qt::Checked
                                                                          : Qt::Unchecked);
        }
        bool stayedOpen = false;
        std::vector<QString> kept;
        auto fill = [c, &stayedOpen, &kept](IpChangeDialog& change, int ip, int mask, int gateway) {
            SetText(&change, ip, c.ip);
            SetText(&change, mask, c.mask);
            SetText(&change, gateway, c.gateway);
            change.OnCloseCmd(1);
            stayedOpen = change.isVisible();
            kept = {Text(&change, ip), Text(&change, mask), Text(&change, gateway)};
            change.OnCloseCmd(2);
        };
        if (c.several) {
            WhenModal<CIpChangeMultiDlg>([fill](CIpChangeMultiDlg& change) {
                fill(change, CIpChangeMultiDlg::IDC_START_IP, CIpChangeMultiDlg::IDC_SUBNET_MASK,
                     CIpChangeMultiDlg::IDC_GATEWAY);
            });
        } else {
            WhenModal<CIpChangeDlg>([fill](CIpChangeDlg& change) {
                fill(change, CIpChangeDlg::IDC_IP_ADDRESS, CIpChangeDlg::IDC_SUBNET_MASK,
                     CIpChangeDlg::IDC_GATEWAY);
            });
        }
        dialog->OnIpChange();
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(kept, (std::vector<QString>{c.ip, c.mask, c.gateway}));
        ASSERT_EQ(messages.requests.size(), 1u); // once, not once per checked row
        EXPECT_EQ(messages.requests[0].icon, QMessageBox::Warning);
        if (c.message != nullptr) {
            EXPECT_EQ(messages.requests[0].text.toStdString(), c.message);
        } else {
            EXPECT_TRUE(messages.requests[0].text.contains("do not fit into the subnet"));
        }
    }
    messages.requests.clear();
    ChangeFirstRowAndWait("192.168.10.50");
    EXPECT_EQ(SetRequests().size(), 1u);
    EXPECT_EQ(responder->AppliedChanges()[0].after.ipAddress, Ip("192.168.10.50"));
}

TEST_F(IpChangeTest, PortTextsKeepTheDialogOpen) {
    Open({Device(1, "192.168.10.5")});
    Check({0});
    bool stayedOpen = false;
    std::vector<std::string> texts;
    // One callback makes all four attempts, which works only because a refused port leaves the
    // dialog open. 65536 is one above the highest port, and "22a" must not be read as 22.
    WhenModal<CIpChangeDlg>([&](CIpChangeDlg& change) {
        for (const char* port : {"", "65536", "22a"}) {
            SetText(&change, CIpChangeDlg::IDC_BASE_PORT, port);
            change.OnCloseCmd(1);
        }
        // The base port has to be good again before the message about the HTTP port can appear.
        SetText(&change, CIpChangeDlg::IDC_BASE_PORT, "2222");
        SetText(&change, CIpChangeDlg::IDC_HTTP_PORT, "");
        change.OnCloseCmd(1);
        // Read before the next call closes the dialog. Without that closing call, OnIpChange below
        // would not return.
        stayedOpen = change.isVisible();
        change.OnCloseCmd(2);
    });
    dialog->OnIpChange();
    EXPECT_TRUE(stayedOpen);
    for (const auto& request : messages.requests) {
        texts.push_back(request.text.toStdString());
        EXPECT_EQ(request.icon, QMessageBox::Critical);
    }
    // One message for each attempt, in the order in which they were made.
    EXPECT_EQ(texts, (std::vector<std::string>{kPortRequiredText, kPortInvalidText,
                                               kPortInvalidText, kHttpPortRequiredText}));
    messages.requests.clear();
    // Also shows that the closed dialog left nothing behind that blocks a later change.
    ChangeFirstRowAndWait("192.168.10.51");
    EXPECT_EQ(SetRequests().size(), 1u);
}

// A mode the combo does not list goes back as the device reported it.
TEST_F(IpChangeTest, AnUnlistedModeIsKeptUnlessTheUserPicksOne) {
    devsim::DiscoveryDevice device = Device(1, "192.168.10.5");
    device.ipMode = 7;
    Open({device});
    Check({0});
    WhenModal<CIpChangeDlg>([](CIpChangeDlg& change) {
        EXPECT_EQ(Control<QComboBox>(&change, CIpChangeDlg::IDC_IP_MODE)->currentIndex(), -1);
        SetText(&change, CIpChangeDlg::IDC_HTTP_PORT, "8080");
        change.OnCloseCmd(1);
    });
    dialog->OnIpChange();
    ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == 1; }));
    EXPECT_EQ(responder->AppliedChanges()[0].after.ipMode, 7u);
    EXPECT_EQ(responder->AppliedChanges()[0].after.httpPort, 8080u);

    // Picked, the mode is the one chosen.
    WhenModal<CIpChangeDlg>([](CIpChangeDlg& change) {
        Control<QComboBox>(&change, CIpChangeDlg::IDC_IP_MODE)->setCurrentIndex(0);
        change.OnModeChange(0);
        change.OnCloseCmd(1);
    });
    dialog->OnIpChange();
    ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == 2; }));
    EXPECT_EQ(responder->AppliedChanges()[1].after.ipMode, 0u);
}

// A malformed address names its box; the dialog stays open with the text as typed.
TEST_F(IpChangeTest, AMalformedAddressKeepsTheDialogOpen) {
    Open({Device(1, "192.168.10.5")});
    Check({0});
    bool stayedOpen = false;
    QString kept;
    WhenModal<CIpChangeDlg>([&](CIpChangeDlg& change) {
        SetText(&change, CIpChangeDlg::IDC_IP_ADDRESS, "127.0.1.abc");
        change.OnCloseCmd(1);
        stayedOpen = change.isVisible();
        kept = Text(&change, CIpChangeDlg::IDC_IP_ADDRESS);
        SetText(&change, CIpChangeDlg::IDC_IP_ADDRESS, "192.168.10.52");
        change.OnCloseCmd(1);
    });
    dialog->OnIpChange();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(kept, "127.0.1.abc");
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_TRUE(messages.requests[0].text.startsWith("The IP address \"127.0.1.abc\" is not a "
                                                     "valid address."))
        << messages.requests[0].text.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return responder->AppliedChanges().size() == 1; }));
    EXPECT_EQ(responder->AppliedChanges()[0].after.ipAddress, Ip("192.168.10.52"));
}

TEST_F(IpChangeTest, DeviceWithoutGatewayShowsNeitherMaskNorGateway) {
    Open({Device(1, "192.168.10.5", "VS-2200", "255.255.255.0", "0.0.0.0")});
    Check({0});
    WhenModal<CIpChangeDlg>([](CIpChangeDlg& change) {
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_SUBNET_MASK), "");
        EXPECT_EQ(Text(&change, CIpChangeDlg::IDC_GATEWAY), "");
        change.OnCloseCmd(1);
        EXPECT_TRUE(change.isVisible());
        change.OnCloseCmd(2);
    });
    dialog->OnIpChange();
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].text.toStdString(), kInvalidParameterText);
}

} // namespace
