// The identity block that the test and disk dialogs show for their server: address, system ID,
// model, type and firmware version.
#pragma once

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
