#include "provisioning/IpChangeDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "provisioning/DiscoveryFilter.h"
#include "provisioning/IpAddressEdit.h"
#include "uikit/DialogSeams.h"

namespace {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The object name is the control id in decimal, so a control can be looked up by number, for
// example "1074" for the single dialog's mode box.
template <typename Widget> Widget* Named(Widget* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

IpChangeDialog::IpChangeDialog(const IpChangeControlIds& ids, const QString& caption,
                               QWidget* parent)
    : QDialog(parent), ids_(ids) {
    setWindowTitle(caption);
    mode_ = Named(new QComboBox(this), ids.mode);
    ipAddress_ = Named(new CIpAddressEdit(this), ids.ipAddress);
    subnetMask_ = Named(new CIpAddressEdit(this), ids.subnetMask);
    gateway_ = Named(new CIpAddressEdit(this), ids.gateway);
    basePort_ = Named(new QLineEdit(this), ids.basePort);
    httpPort_ = Named(new QLineEdit(this), ids.httpPort);

    auto* layout = new QVBoxLayout(this);
    // An id of 0 means the dialog has no count row. deviceCount_ then stays null, so code that
    // uses it must belong to a dialog with a nonzero id.
    if (ids.deviceCount != 0) {
        auto* countRow = new QHBoxLayout;
        deviceCount_ = Named(new QLabel(QStringLiteral("0"), this), ids.deviceCount);
        countRow->addWidget(deviceCount_);
        countRow->addWidget(new QLabel(QStringLiteral("Servers are selected"), this));
        countRow->addStretch();
        layout->addLayout(countRow);
    }
    auto* grid = new QGridLayout;
    const std::pair<const char*, QWidget*> rows[] = {
        {"IP Mode", mode_},    {ids.ipLabel, ipAddress_}, {"Subnet Mask", subnetMask_},
        {"Gateway", gateway_}, {"Base Port", basePort_},  {"HTTP Port", httpPort_}};
    int row = 0;
    for (const auto& [label, widget] : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
        grid->addWidget(widget, row, 1);
        ++row;
    }
    grid->setColumnMinimumWidth(1, 160);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    auto* change = Named(new QPushButton(QStringLiteral("Change"), this), IDOK);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL);
    change->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(change);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(change, &QPushButton::clicked, this, [this] { OnCloseCmd(IDOK); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCloseCmd(IDCANCEL); });
    connect(mode_, &QComboBox::activated, this, &IpChangeDialog::OnModeChange);
}

void IpChangeDialog::showEvent(QShowEvent* event) {
    // A dialog can be shown more than once, and filling the boxes again would overwrite what the
    // user has entered.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void IpChangeDialog::OnInitDialog() {
    mode_->clear();
    for (uint32_t mode : {kDiscoveryIpModeFixed, kDiscoveryIpModeDhcp, kDiscoveryIpModePppoe}) {
        mode_->addItem(QString::fromStdString(IpModeText(mode)));
    }
    // The mode number doubles as the position in the list, so the items must be added in the order
    // of the mode values. A mode above PPPoE selects nothing.
    mode_->setCurrentIndex(
        settings_.ipMode <= kDiscoveryIpModePppoe ? static_cast<int>(settings_.ipMode) : -1);
    ipAddress_->SetAddress(settings_.ipAddress);
    // A device that reports no mask or no gateway shows neither.
    if (settings_.subnetMask != 0 && settings_.gateway != 0) {
        subnetMask_->SetAddress(settings_.subnetMask);
        gateway_->SetAddress(settings_.gateway);
    } else {
        subnetMask_->clear();
        gateway_->clear();
    }
    basePort_->setText(QString::fromStdString(settings_.basePort));
    httpPort_->setText(QString::fromStdString(settings_.httpPort));
    // Runs after the shared boxes are filled; CIpChangeMultiDlg shows its count here.
    InitExtra();
    EnableAddresses(settings_.ipMode == kDiscoveryIpModeFixed);
}

void IpChangeDialog::OnModeChange(int index) {
    settings_.ipMode = static_cast<uint32_t>(index);
    EnableAddresses(index == static_cast<int>(kDiscoveryIpModeFixed));
}

void IpChangeDialog::EnableAddresses(bool enable) {
    // Disabled boxes are still read and sent with the mode.
    ipAddress_->setEnabled(enable);
    subnetMask_->setEnabled(enable);
    gateway_->setEnabled(enable);
}

void IpChangeDialog::OnCloseCmd(int id) {
    if (id != IDOK) {
        reject();
        return;
    }
    IpChangeSettings entered = settings_;
    // A mode the combo does not list stays the device's unless the user picks one.
    if (mode_->currentIndex() >= 0) {
        entered.ipMode = static_cast<uint32_t>(mode_->currentIndex());
    }
    entered.ipAddress = ipAddress_->Address();
    entered.subnetMask = subnetMask_->Address();
    entered.gateway = gateway_->Address();
    entered.basePort = basePort_->text().toStdString();
    entered.httpPort = httpPort_->text().toStdString();
    if (auto problem = CheckIpChangePorts(entered.basePort, entered.httpPort)) {
        seams::MessageBox(this, QString::fromStdString(problem->text), QMessageBox::Ok,
                          QMessageBox::Critical);
        QLineEdit* box = problem->field == IpChangePortField::BasePort ? basePort_ : httpPort_;
        box->setFocus();
        box->selectAll();
        return;
    }
    // A box that does not hold a whole address is named, and the dialog keeps what was typed.
    if (auto problem = CheckIpChangeAddressTexts(
            ipAddress_->text().toStdString(), subnetMask_->text().toStdString(),
            gateway_->text().toStdString(), ids_.deviceCount != 0)) {
        seams::MessageBox(this, QString::fromStdString(problem->text), QMessageBox::Ok,
                          QMessageBox::Critical);
        FocusAddress(problem->field);
        return;
    }
    // A refused combination keeps the dialog open as typed too, before anything is sent.
    IpChangeAddressField field = IpChangeAddressField::IpAddress;
    const std::string refusal = CheckIpChangeAddresses(entered, DeviceCount(), &field);
    if (!refusal.empty()) {
        seams::MessageBox(this, QString::fromStdString(refusal), QMessageBox::Ok,
                          QMessageBox::Warning);
        FocusAddress(field);
        return;
    }
    settings_ = entered;
    accept();
}

void IpChangeDialog::FocusAddress(IpChangeAddressField field) {
    CIpAddressEdit* box = field == IpChangeAddressField::IpAddress    ? ipAddress_
                          : field == IpChangeAddressField::SubnetMask ? subnetMask_
                                                                      : gateway_;
    box->setFocus();
    box->selectAll();
}

CIpChangeDlg::CIpChangeDlg(QWidget* parent)
    : IpChangeDialog({IDC_IP_MODE, IDC_IP_ADDRESS, IDC_SUBNET_MASK, IDC_GATEWAY, IDC_BASE_PORT,
                      IDC_HTTP_PORT, 0, "IP Address"},
                     QStringLiteral("IP Change"), parent) {}

CIpChangeMultiDlg::CIpChangeMultiDlg(QWidget* parent)
    : IpChangeDialog({IDC_IP_MODE, IDC_START_IP, IDC_SUBNET_MASK, IDC_GATEWAY, IDC_BASE_PORT,
                      IDC_HTTP_PORT, IDC_DEVICE_COUNT, "Start IP :"},
                     QStringLiteral("IP Change"), parent) {}

// The label exists because this class passes a nonzero count id. SetDeviceCount must be called
// before the first show, as it does not update the label itself.
void CIpChangeMultiDlg::InitExtra() {
    deviceCount_->setText(QString::number(count_));
}
