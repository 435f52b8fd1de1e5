// The discovery dialog's way of adding what it found: one device through the add-server form,
// several through the add-selected-servers form and the creation loop.
#include "provisioning/AddDiscoveredServers.h"

#include <algorithm>

#include "provisioning/AddSelectedServersDlg.h"
#include "provisioning/AddServerDlg.h"
#include "provisioning/ServerBatch.h"
#include "uikit/DialogSeams.h"

int AddDiscoveredServers(IConsoleFrame& frame, QWidget* parent,
                         const std::vector<DiscoveryDeviceInfo>& devices,
                         std::vector<bool>* added) {
    if (added != nullptr) {
        added->assign(devices.size(), false);
    }
    if (devices.empty()) {
        return 0;
    }
    const DiscoveryDeviceInfo& first = devices.front();
    ServerFormTexts texts = NewServerTexts();
    texts.address = DiscoveryAddressText(first.ipAddress);
    texts.basePort = std::to_string(first.basePort);
    texts.httpPort = std::to_string(first.httpPort);
    if (devices.size() == 1) {
        const bool done = AddServerThroughDialog(frame, parent, &texts) != nullptr;
        if (added != nullptr) {
            (*added)[0] = done;
        }
        return done ? 1 : 0;
    }

    CAddSelectedServersDlg dialog(frame.Groups(), parent);
    dialog.deviceCount = static_cast<int>(devices.size());
    dialog.exampleIp = texts.address;
    dialog.exampleMac = DiscoveryMacText(first.mac);
    dialog.shared = texts;
    dialog.groupName = frame.CurrentGroup() != nullptr ? frame.CurrentGroup()->name : "";
    if (dialog.DoModal(std::make_shared<ServerRecord>(), 1) != CAddSelectedServersDlg::IDOK) {
        return 0;
    }
    UseChosenGroup(frame, dialog.groupName);
    std::vector<DiscoveredDevice> named;
    for (const DiscoveryDeviceInfo& device : devices) {
        named.push_back({DiscoveryAddressText(device.ipAddress), DiscoveryMacText(device.mac)});
    }
    const std::vector<NewServerRow> rows =
        NameDiscoveredServers(named, dialog.namingOption, dialog.prefix, dialog.shared);
    const std::vector<bool> done = AddNewServers(frame, rows, [parent](const std::string& text) {
        seams::MessageBox(parent, QString::fromStdString(text), QMessageBox::Ok,
                          QMessageBox::Information);
    });
    if (added != nullptr) {
        *added = done;
    }
    return static_cast<int>(std::count(done.begin(), done.end(), true));
}

int AddDiscoveredServers(IConsoleFrame& frame, QWidget* parent,
                         const std::vector<DiscoveryDeviceInfo>& devices) {
    return AddDiscoveredServers(frame, parent, devices, nullptr);
}
