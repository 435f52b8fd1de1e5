// The identity block of the test and disk dialogs, and that of the log files and reports.
#include "maintenance/ServerIdentity.h"

#include <mutex>

// Takes the record's lock itself, so a caller that already holds it would deadlock.
ServerIdentityTexts ReadServerIdentity(const ServerRecord& record) {
    ServerIdentityTexts texts;
    std::lock_guard<std::mutex> guard(record.lock);
    const uint32_t mode = DeviceInfoSystemMode(record.deviceInfo);
    texts.address = record.address;
    texts.systemId = AnsiFieldText(record.systemId);
    texts.model = record.settings.modelText;
    texts.firmware = AnsiFieldText(record.firmwareVersion);
    // A mode of 3 or more leaves the type empty.
    if (mode <= 2) {
        texts.type = SystemModeText(mode);
    }
    return texts;
}

// Takes no lock: the mutex is not recursive, and the caller already holds it to keep the fields
// consistent. The mode stays a number here, whatever its value.
ServerFileIdentity CopyServerFileIdentity(const ServerRecord& record) {
    ServerFileIdentity identity;
    identity.serverName = record.serverName;
    identity.address = record.address;
    identity.systemId = AnsiFieldText(record.systemId);
    identity.modelName = AnsiFieldText(record.modelName);
    identity.systemMode = DeviceInfoSystemMode(record.deviceInfo);
    identity.firmwareVersion = AnsiFieldText(record.firmwareVersion);
    return identity;
}
