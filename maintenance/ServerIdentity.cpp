// The identity block of the test and disk dialogs.
#include "maintenance/ServerIdentity.h"

#include <mutex>

ServerIdentityTexts ReadServerIdentity(const ServerRecord& record) {
    ServerIdentityTexts texts;
    std::lock_guard<std::mutex> guard(record.lock);
    const uint32_t mode = DeviceInfoSystemMode(record.deviceInfo);
    texts.address = record.address;
    texts.systemId = AnsiFieldText(record.systemId);
    texts.model = record.settings.modelText;
    texts.firmware = AnsiFieldText(record.firmwareVersion);
    if (mode <= 2) {
        texts.type = SystemModeText(mode);
    }
    return texts;
}
