// The identity block that the test and disk dialogs show for their server (address, system ID,
// model, type and firmware version), and the identity lines of the log files and test reports.
#pragma once

#include <cstdint>
#include <string>

#include "registry/ServerRecord.h"

struct ServerIdentityTexts {
    std::string address;
    std::string systemId;
    std::string model; // the Servers pane's copy (modelText): empty until shown Connected
    std::string type;  // "Encoder", "Decoder", "Duplex"; empty for another mode
    std::string firmware;
};

// A consistent copy, taken under the record's lock.
ServerIdentityTexts ReadServerIdentity(const ServerRecord& record);

// The identity that the log files and test reports write for their server.
struct ServerFileIdentity {
    std::string serverName;
    std::string address;
    std::string systemId;
    std::string modelName;
    uint32_t systemMode = 0;
    std::string firmwareVersion;
};
// Copies it from the record; the caller holds the record's lock.
ServerFileIdentity CopyServerFileIdentity(const ServerRecord& record);
