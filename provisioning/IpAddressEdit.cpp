#include "provisioning/IpAddressEdit.h"

#include "connection/Discovery.h"
#include "provisioning/DiscoveryFilter.h"

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QLineEdit(parent) {}

uint32_t CIpAddressEdit::Address() const {
    // Text that yields no address also reads as 0.
    return IpControlValue(text().toStdString()).value_or(0);
}

void CIpAddressEdit::SetAddress(uint32_t address) {
    setText(QString::fromStdString(DiscoveryAddressText(address)));
}
