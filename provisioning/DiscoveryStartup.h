// The start-up setting of IP discovery: where the requests go and the port it listens on,
// from VELMOOR_DISCOVERY_DESTINATION=<IPv4 address> and VELMOOR_DISCOVERY_PORT=<port> (the
// demo points them at the loopback broadcast and a port of its own).
#pragma once

#include <string>

#include "connection/Discovery.h"

inline constexpr char kDiscoveryDestinationVariable[] = "VELMOOR_DISCOVERY_DESTINATION";
inline constexpr char kDiscoveryPortVariable[] = "VELMOOR_DISCOVERY_PORT";

// Applies the two values (null or empty: unset) to `settings`. A value that is not a dotted
// IPv4 address or a port 1 to 65535 leaves its setting as it was and is named in `problem`;
// false then.
bool ApplyDiscoveryEnvironment(const char* destination, const char* port,
                               DiscoverySettings& settings, std::string& problem);
