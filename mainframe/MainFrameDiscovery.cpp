// CMainFrame: "&IP Discovery", with the two IP search options handed to the dialog and taken
// back when it ends.
#include "mainframe/MainFrame.h"

#include <QApplication>

#include "provisioning/AddDiscoveredServers.h"
#include "provisioning/IpDiscoveryDlg.h"

void CMainFrame::OnIpDiscovery() {
    QWidget* active = QApplication::activeWindow();
    CIpDiscoveryDlg dialog(this, active != nullptr ? active : this);
    dialog.SetSearchOptions(IpSearchOption(), IpSearchOption2());
    dialog.SetServersAdder([this, &dialog](const std::vector<DiscoveryDeviceInfo>& devices) {
        return AddDiscoveredServers(*this, &dialog, devices);
    });
    dialog.exec();
    SetIpSearchOptions(dialog.SearchOption(), dialog.SearchOption2());
}
