/*
 * A line edit that accepts dotted IPv4 text as it is typed and converts between that text and a
 * 32-bit address.
 */
#include "provisioning/IpAddressEdit.h"

#include <QRegularExpressionValidator>

#include "connection/Discovery.h"
#include "provisioning/DiscoveryFilter.h"

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    // The trailing question mark lets a field stay blank; 0 to 255 match, but 256 and 01 do not.
    static const QString octet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?");
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^") + octet +
                                                                    QStringLiteral("(\\.") + octet +
                                                                    QStringLiteral("){0,3}$")),
                                                 this));
    setMaxLength(15);
}

uint32_t CIpAddressEdit::Address() const {
    // Text that yields no address also reads as 0.
    return IpControlValue(text().toStdString()).value_or(0);
}

void CIpAddressEdit::SetAddress(uint32_t address) {
    setText(QString::fromStdString(DiscoveryAddressText(address)));
}
