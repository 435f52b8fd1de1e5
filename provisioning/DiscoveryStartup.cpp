/*
 * Overlays two optional environment values on the discovery settings, handling each on its own so
 * that a refused one does not stop the other from being applied.
 */
#include "provisioning/DiscoveryStartup.h"

#include "platform/TextChecks.h"

bool ApplyDiscoveryEnvironment(const char* destination, const char* port,
                               DiscoverySettings& settings, std::string& problem) {
    problem.clear();
    if (destination != nullptr && *destination != '\0') {
        if (platform::ParseIpv4(destination)) {
            settings.destination = destination;
        } else {
            problem = std::string(kDiscoveryDestinationVariable) +
                      " is not an IPv4 address: " + destination;
        }
    }
    if (port != nullptr && *port != '\0') {
        if (auto value = platform::ParsePortText(port)) {
            settings.port = *value;
        } else {
            // When both values are refused, the two messages share one text, separated by a
            // semicolon.
            if (!problem.empty()) {
                problem += "; ";
            }
            problem += std::string(kDiscoveryPortVariable) + " is not a port 1 to 65535: " + port;
        }
    }
    // An unset value adds no message, so two unset values count as success.
    return problem.empty();
}
