// The IP address box of the discovery and IP change dialogs: four fields of 0 to 255 separated
// by dots, each of which may be left blank and then reads as 0. The box takes every key and
// keeps the text as typed; its dialog checks it (AddressBoxCheck) when the user confirms, so a
// refused key never leaves a different address in it.
#pragma once

#include <QLineEdit>
#include <cstdint>

class CIpAddressEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    // The address in host order; a blank box is 0, and so is a text that is no address, which
    // the dialog refuses before it uses the value.
    uint32_t Address() const;
    void SetAddress(uint32_t address);
};
