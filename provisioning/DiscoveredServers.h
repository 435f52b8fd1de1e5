// The devices a user checked in the IP discovery dialog, on their way to become servers.
#pragma once

#include <functional>
#include <vector>

#include "connection/Discovery.h"

// Adds the checked devices as servers: one device through the add-server dialog, two or more
// through the add-selected-servers dialog. Returns the number of servers added.
using DiscoveredServersAdder = std::function<int(const std::vector<DiscoveryDeviceInfo>& devices)>;
