// Every address box of the discovery, IP change and adding dialogs, typed key by key: the box
// keeps every key, and confirming names the box whose text is no address, the dialog left
// open as typed.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "provisioning/AddServerDlg.h"
#include "provisioning/AddServerRangeDlg.h"
#include "provisioning/IpChangeDlg.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "provisioning/ServerBatch.h"
#include "tests/provisioning/DiscoveryTestSupport.h"

namespace {

using frametest::Control;
using frametest::MessageBoxLog;

// As a user types: one key press and release per character.
void Type(QLineEdit* box, const char* text) {
    box->setFocus();
    box->clear();
    for (const QChar c : QString::fromUtf8(text)) {
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &release);
    }
}

enum class Where { IpChange, IpChangeMulti, DiscoveryFilter, AddServer, AddRange };

struct BoxCase {
    const char* label;
    Where where;
    int box;
    const char* typed;
    const char* quoted; // the box's name and the address as the message gives them
};

std::ostream& operator<<(std::ostream& out, const BoxCase& c) {
    return out << c.label;
}

struct Outcome {
    QString kept;
    bool open = false;
    bool focused = false;
    bool changedNothing = false; // no settings taken, no record written, no row made
};

IpChangeSettings DeviceSettings() {
    IpChangeSettings settings;
    settings.ipAddress = discoverytest::Ip("192.168.10.5");
    settings.subnetMask = discoverytest::Ip("255.255.255.0");
    settings.gateway = discoverytest::Ip("192.168.10.1");
    settings.basePort = "2222";
    settings.httpPort = "80";
    return settings;
}

template <class Dialog> Outcome ChangeWith(const BoxCase& c) {
    Dialog dialog;
    dialog.SetSettings(DeviceSettings());
    if constexpr (std::is_same_v<Dialog, CIpChangeMultiDlg>) {
        dialog.SetDeviceCount(3);
    }
    dialog.show();
    auto* box = Control<QLineEdit>(&dialog, c.box);
    Type(box, c.typed);
    Control<QPushButton>(&dialog, 1)->click(); // "Change"
    return {box->text(), dialog.isVisible(), dialog.focusWidget() == box,
            dialog.result() != QDialog::Accepted &&
                dialog.Settings().ipAddress == DeviceSettings().ipAddress};
}

Outcome DiscoverWith(const BoxCase& c) {
    discoverytest::DiscoveryFixture discovery;
    discovery.StartResponder({discoverytest::Device(1, "192.168.10.5")});
    CIpDiscoveryDlg dialog(nullptr);
    dialog.SetSearchOptions(0, 2);
    dialog.show();
    EXPECT_TRUE(frametest::WaitUntil([&] { return dialog.DeviceRepliesSeen() >= 1; }));
    Control<QComboBox>(&dialog, CIpDiscoveryDlg::IDC_FILTER_MODE)->setCurrentIndex(1);
    dialog.OnFilterModeChange(1);
    if (c.box != CIpDiscoveryDlg::IDC_IP_MASK) {
        Control<QRadioButton>(&dialog, CIpDiscoveryDlg::IDC_IP_RANGE_RADIO)->click();
    }
    auto* box = Control<QLineEdit>(&dialog, c.box);
    Type(box, c.typed);
    Control<QPushButton>(&dialog, CIpDiscoveryDlg::IDC_DISCOVER)->click();
    // A refused Discover keeps the list it had.
    const int rows =
        Control<QTreeWidget>(&dialog, CIpDiscoveryDlg::IDC_DEVICE_LIST)->topLevelItemCount();
    Outcome outcome{box->text(), dialog.isVisible(), dialog.focusWidget() == box, rows == 1};
    dialog.OnClose();
    return outcome;
}

Outcome AddServerWith(const BoxCase& c) {
    ServerList servers;
    CAddServerDlg dialog(servers);
    const auto record = std::make_shared<ServerRecord>();
    dialog.OnInitDialog(record, CAddServerDlg::kModeAdd);
    dialog.show();
    dialog.Box(IDC_ADD_SERVER_NAME)->setText(QStringLiteral("Entrance"));
    QLineEdit* box = dialog.Box(c.box);
    Type(box, c.typed);
    dialog.OkButton()->click();
    return {box->text(), dialog.isVisible(), dialog.focusWidget() == box,
            GetUserFields(*record).address.empty()};
}

Outcome AddRangeWith(const BoxCase& c, CMainFrame& frame) {
    CAddServerRangeDlg dialog(frame, &frame);
    dialog.OnInitDialog(1);
    dialog.show();
    dialog.OctetBox(3)->click();
    dialog.ToBox(3)->setText(QStringLiteral("103"));
    Control<QCheckBox>(&dialog, 1101)->click(); // "Full IP address"
    auto* box = Control<QLineEdit>(&dialog, c.box);
    Type(box, c.typed);
    Control<QPushButton>(&dialog, 1171)->click(); // "Generate"
    return {box->text(), dialog.isVisible(), dialog.focusWidget() == box,
            dialog.List()->topLevelItemCount() == 0};
}

const BoxCase kCases[] = {
    {"IP change address above 255", Where::IpChange, CIpChangeDlg::IDC_IP_ADDRESS, "127.0.1.300",
     "IP address \"127.0.1.300\""},
    {"IP change address 256", Where::IpChange, CIpChangeDlg::IDC_IP_ADDRESS, "127.0.1.256",
     "IP address \"127.0.1.256\""},
    {"IP change mask", Where::IpChange, CIpChangeDlg::IDC_SUBNET_MASK, "255.255.255.256",
     "subnet mask \"255.255.255.256\""},
    {"IP change gateway of four digits", Where::IpChange, CIpChangeDlg::IDC_GATEWAY,
     "192.168.10.1000", "gateway \"192.168.10.1000\""},
    {"IP change start address", Where::IpChangeMulti, CIpChangeMultiDlg::IDC_START_IP, "10.0.0.300",
     "start IP address \"10.0.0.300\""},
    {"discovery IP mask", Where::DiscoveryFilter, CIpDiscoveryDlg::IDC_IP_MASK, "192.168.300.",
     "IP mask \"192.168.300.\""},
    {"discovery range From", Where::DiscoveryFilter, CIpDiscoveryDlg::IDC_IP_FROM, "192.168.10.256",
     "IP range From address \"192.168.10.256\""},
    {"discovery range To", Where::DiscoveryFilter, CIpDiscoveryDlg::IDC_IP_TO, "192.168.10.999",
     "IP range To address \"192.168.10.999\""},
    {"server address above 255", Where::AddServer, IDC_ADD_SERVER_ADDRESS, "127.0.1.300",
     "server address \"127.0.1.300\""},
    {"server address of five parts", Where::AddServer, IDC_ADD_SERVER_ADDRESS, "10.0.0.1.2",
     "server address \"10.0.0.1.2\""},
    {"range From octet", Where::AddRange, IDC_RANGE_FROM_FIRST + 3, "300",
     "From address \"192.168.10.300\""},
    {"range To octet", Where::AddRange, IDC_RANGE_TO_FIRST + 3, "256",
     "To address \"192.168.10.256\""},
};

class AddressBoxes : public testing::TestWithParam<BoxCase> {
  protected:
    frametest::FrameFixture fixture;
};

TEST_P(AddressBoxes, KeepWhatWasTypedAndNameTheBoxOnConfirm) {
    const BoxCase& c = GetParam();
    MessageBoxLog messages(QMessageBox::Ok);
    Outcome outcome;
    switch (c.where) {
    case Where::IpChange:
        outcome = ChangeWith<CIpChangeDlg>(c);
        break;
    case Where::IpChangeMulti:
        outcome = ChangeWith<CIpChangeMultiDlg>(c);
        break;
    case Where::DiscoveryFilter:
        outcome = DiscoverWith(c);
        break;
    case Where::AddServer:
        outcome = AddServerWith(c);
        break;
    case Where::AddRange:
        fixture.Create();
        outcome = AddRangeWith(c, *fixture.frame);
        break;
    }
    EXPECT_EQ(outcome.kept.toStdString(), c.typed);
    EXPECT_TRUE(outcome.open);
    EXPECT_TRUE(outcome.focused);
    EXPECT_TRUE(outcome.changedNothing);
    std::vector<std::string> named;
    for (const auto& request : messages.requests) {
        if (request.text.contains(QStringLiteral("is not a valid address"))) {
            named.push_back(request.text.toStdString());
        }
    }
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], std::string("The ") + c.quoted +
                            " is not a valid address.\nPlease enter four numbers from 0 to 255 "
                            "separated by dots, such as 192.168.10.100.");
}

INSTANTIATE_TEST_SUITE_P(Table, AddressBoxes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BoxCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     name += *p;
                                 }
                             }
                             return name;
                         });

} // namespace
