// The descriptor reserve check of the windows, with its message box.
#include "uikit/DescriptorReserve.h"

#include "connection/ConnectionManager.h"
#include "connection/DescriptorReserve.h"
#include "uikit/DialogSeams.h"

namespace uikit {

bool EnoughDescriptorsFor(QWidget* parent, uint32_t reserve, const QString& action) {
    const std::optional<DescriptorShortage> shortage = FindDescriptorShortage(reserve);
    if (!shortage) {
        return true;
    }
    seams::MessageBox(
        parent, QString::fromStdString(DescriptorShortageText(action.toStdString(), *shortage)),
        QMessageBox::Ok, QMessageBox::Warning);
    return false;
}

bool EnoughDescriptorsFor(QWidget* parent, const CConnectionManager& manager,
                          const QString& action) {
    return EnoughDescriptorsFor(parent, manager.GetTiming().descriptorReserve, action);
}

} // namespace uikit
