/*
 * Answers each call with 0 servers added, whatever devices are passed.
 */
#include "provisioning/AddDiscoveredServers.h"

int AddDiscoveredServers(IConsoleFrame&, QWidget*, const std::vector<DiscoveryDeviceInfo>&) {
    return 0;
}
