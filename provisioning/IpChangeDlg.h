// The IP change dialogs of IP discovery: CIpChangeDlg edits one device's IP mode, address,
// mask, gateway and ports; CIpChangeMultiDlg the common settings of several devices, which
// take consecutive addresses from a start address. Both only edit; the discovery dialog checks
// the result and sends it.
#pragma once

#include <QDialog>

#include "provisioning/IpChangeSettings.h"

class CIpAddressEdit;
class QComboBox;
class QLabel;
class QLineEdit;

// Control ids of one of the two dialog templates.
struct IpChangeControlIds {
    int mode;
    int ipAddress;
    int subnetMask;
    int gateway;
    int basePort;
    int httpPort;
    int deviceCount; // 0 in the single-device dialog
    const char* ipLabel;
};

class IpChangeDialog : public QDialog {
    Q_OBJECT
  public:
    // Preset before the dialog runs; after "Change" the settings entered.
    void SetSettings(const IpChangeSettings& settings) { settings_ = settings; }
    const IpChangeSettings& Settings() const { return settings_; }

  public slots:
    void OnInitDialog();
    // 1 "Change": checks the ports, the address texts and their combination, and ends with
    // IDOK; a refusal keeps the dialog open as typed. 2 "Cancel".
    void OnCloseCmd(int id);
    void OnModeChange(int index);

  protected:
    IpChangeDialog(const IpChangeControlIds& ids, const QString& caption, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    virtual void InitExtra() {}
    // The devices that take consecutive addresses from the one entered.
    virtual size_t DeviceCount() const { return 1; }

    IpChangeSettings settings_;
    QLabel* deviceCount_ = nullptr; // the several-devices dialog's count

  private:
    void EnableAddresses(bool enable);
    void FocusAddress(IpChangeAddressField field);

    IpChangeControlIds ids_;
    bool initialised_ = false;
    QComboBox* mode_ = nullptr;
    CIpAddressEdit* ipAddress_ = nullptr;
    CIpAddressEdit* subnetMask_ = nullptr;
    CIpAddressEdit* gateway_ = nullptr;
    QLineEdit* basePort_ = nullptr;
    QLineEdit* httpPort_ = nullptr;
};

class CIpChangeDlg : public IpChangeDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 207;
    static constexpr int IDC_IP_MODE = 1074;
    static constexpr int IDC_IP_ADDRESS = 1013;
    static constexpr int IDC_SUBNET_MASK = 1014;
    static constexpr int IDC_GATEWAY = 1015;
    static constexpr int IDC_BASE_PORT = 1035;
    static constexpr int IDC_HTTP_PORT = 1036;

    explicit CIpChangeDlg(QWidget* parent = nullptr);
};

class CIpChangeMultiDlg : public IpChangeDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 238;
    static constexpr int IDC_IP_MODE = 1106;
    static constexpr int IDC_START_IP = 1110;
    static constexpr int IDC_SUBNET_MASK = 1107;
    static constexpr int IDC_GATEWAY = 1108;
    static constexpr int IDC_BASE_PORT = 1036;
    static constexpr int IDC_HTTP_PORT = 1109;
    static constexpr int IDC_DEVICE_COUNT = 1112;

    explicit CIpChangeMultiDlg(QWidget* parent = nullptr);
    void SetDeviceCount(int count) { count_ = count; }

  protected:
    void InitExtra() override;
    size_t DeviceCount() const override { return count_ > 0 ? static_cast<size_t>(count_) : 1; }

  private:
    int count_ = 0;
};
