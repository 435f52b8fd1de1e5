// The discovery datagram parser, the field texts of what it accepts and the test reply.
#include <cstdio>
#include <cstdlib>

#include "connection/Discovery.h"

// Parses the input as one discovery datagram and ends the run if it is refused. Four fields of an
// accepted packet are turned into text, and when it has the request magic, the reply built from it
// must parse as well, or the run aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiscoveryPacket packet{};
    if (!ParseDiscoveryPacket(data, size, packet)) {
        return 0;
    }
    DiscoveryMacText(packet.info.mac);
    DiscoveryAddressText(packet.info.ipAddress);
    DiscoveryFieldText(packet.info.modelName);
    DiscoveryFieldText(packet.info.firmwareVersion);
    if (packet.magic == kDiscoveryRequestMagic) {
        const DiscoveryPacket reply = MakeDiscoveryTestReply(packet);
        DiscoveryPacket parsed{};
        if (!ParseDiscoveryPacket(reinterpret_cast<const uint8_t*>(&reply), sizeof reply, parsed)) {
            std::fprintf(stderr, "the test reply is refused\n");
            std::abort();
        }
    }
    return 0;
}
