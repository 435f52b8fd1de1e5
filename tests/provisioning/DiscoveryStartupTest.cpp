/*
 * Checks how two optional texts, a destination and a port, change the default discovery settings.
 * Each is judged by itself: a bad one leaves its default in place while a good one is still
 * applied, and the call returns false with a problem text. A null or empty text counts as not set
 * and is no problem.
 */
#include "provisioning/DiscoveryStartup.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscoveryEnvironment, ValuesAsATable) {
    struct Case {
        const char* destination;
        const char* port;
        bool good;
        const char* expectedDestination;
        uint16_t expectedPort;
    };
    // The port has to fit a uint16_t, so 70000 is refused, and so is 0.
    const Case cases[] = {
        {nullptr, nullptr, true, "255.255.255.255", kDiscoveryPort},
        {"", "", true, "255.255.255.255", kDiscoveryPort},
        {"127.255.255.255", "40123", true, "127.255.255.255", 40123},
        {"127.0.0.1", nullptr, true, "127.0.0.1", kDiscoveryPort},
        {"localhost", "40123", false, "255.255.255.255", 40123},
        {"127.255.255.255", "0", false, "127.255.255.255", kDiscoveryPort},
        {"127.255.255.255", "70000", false, "127.255.255.255", kDiscoveryPort},
        {"1.2.3", "x", false, "255.255.255.255", kDiscoveryPort},
    };
    for (const Case& c : cases) {
        DiscoverySettings settings;
        std::string problem;
        EXPECT_EQ(ApplyDiscoveryEnvironment(c.destination, c.port, settings, problem), c.good)
            << (c.destination ? c.destination : "-") << " " << (c.port ? c.port : "-");
        EXPECT_EQ(problem.empty(), c.good);
        EXPECT_EQ(settings.destination, c.expectedDestination);
        EXPECT_EQ(settings.port, c.expectedPort);
    }
}

} // namespace
