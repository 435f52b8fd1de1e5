// CAddSelectedServersDlg: what several discovered devices share when they become servers: how
// they are named (with a prefix), their group, ports and login data. The creation loop runs
// after it closes (AddDiscoveredServers).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "connection/Discovery.h"
#include "provisioning/ServerForm.h"
#include "registry/Group.h"
#include "registry/ServerRecord.h"
#include "uikit/ConsoleFrame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

class CAddSelectedServersDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CAddSelectedServersDlg(const GroupList& groups, QWidget* parent = nullptr);

    // Preset by the caller.
    int deviceCount = 0;
    std::string exampleIp;  // the first checked device
    std::string exampleMac; // its MAC text
    // Ports of the first device, the default login ID and password; on OK the boxes' texts.
    ServerFormTexts shared;
    // The current group's name (empty for the root group); on OK the combo's text.
    std::string groupName;
    // On OK: NameByLastNumber to NameByMac, unchanged when no option is checked.
    int namingOption = 0;
    std::string prefix;

    // IDOK or IDCANCEL; IDCANCEL at once for a null template record.
    int DoModal(const ServerRecordPtr& templateRecord, int mode);
    void OnInitDialog(int mode);
    void OnOK();
    void OnCancel();
    void OnNameByLastNumber();
    void OnNameByFullIp();
    void OnNameByOrder();
    void OnNameByMac();

    QCheckBox* NamingBox(int option) const;

  private:
    void OnNamingOption(int option);

    const GroupList& groups_;
    QLabel* countLabel_ = nullptr;
    QTreeWidget* exampleList_ = nullptr;
    QLineEdit* prefixBox_ = nullptr;
    QLineEdit* exampleBox_ = nullptr;
    QComboBox* groupCombo_ = nullptr;
    QLineEdit* fieldBoxes_[4] = {};
};

// The discovery dialog's "Add Server" as AddDiscoveredServers, with `added` (when given) set
// device by device to whether it became a server.
int AddDiscoveredServers(IConsoleFrame& frame, QWidget* parent,
                         const std::vector<DiscoveryDeviceInfo>& devices, std::vector<bool>* added);
