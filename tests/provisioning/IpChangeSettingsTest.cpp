#include "provisioning/IpChangeSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A text that does not parse fails the test and is named in the output, but the test goes on with
// whatever value holds then.
uint32_t Ip(const char* text) {
    uint32_t value = 0;
    EXPECT_TRUE(DiscoveryAddressFromText(text, value)) << text;
    return value;
}

// The ports are acceptable ones and ipMode keeps its default, so a test that needs other values
// sets them on the result.
IpChangeSettings Settings(const char* ip, const char* mask, const char* gateway) {
    IpChangeSettings settings;
    settings.ipAddress = Ip(ip);
    settings.subnetMask = Ip(mask);
    settings.gateway = Ip(gateway);
    settings.basePort = "2222";
    settings.httpPort = "80";
    return settings;
}

TEST(IpChangePorts, EmptyFirstThenNumbers) {
    struct Case {
        const char* base;
        const char* http;
        bool good;
        IpChangePortField field;
        const char* text;
    };
    // With both texts empty the base port is reported, so it is looked at first. The number rows
    // bracket the range: 0 and 65536 are refused, 1 and 65535 pass. In the accepted rows field and
    // text are fillers, since there is no problem to compare them with.
    const Case cases[] = {
        {"2222", "80", true, IpChangePortField::BasePort, ""},
        {"", "", false, IpChangePortField::BasePort, kPortRequiredText},
        {"2222", "", false, IpChangePortField::HttpPort, kHttpPortRequiredText},
        {"0", "80", false, IpChangePortField::BasePort, kPortInvalidText},
        {"65536", "80", false, IpChangePortField::BasePort, kPortInvalidText},
        {"22x", "80", false, IpChangePortField::BasePort, kPortInvalidText},
        {"2222", "-80", false, IpChangePortField::HttpPort, kHttpPortInvalidText},
        {"65535", "1", true, IpChangePortField::BasePort, ""},
    };
    for (const Case& c : cases) {
        auto problem = CheckIpChangePorts(c.base, c.http);
        ASSERT_EQ(!problem.has_value(), c.good) << c.base << " " << c.http;
        if (problem) {
            EXPECT_EQ(problem->field, c.field) << c.base << " " << c.http;
            EXPECT_EQ(problem->text, c.text);
        }
    }
}

TEST(IpChangeAddressTexts, AMalformedBoxIsNamed) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        bool start;
        std::optional<IpChangeAddressField> field;
        const char* name; // as the message names the box
    };
    const Case cases[] = {
        {"192.168.10.5", "255.255.255.0", "", false, std::nullopt, ""},
        {"", "", "", false, std::nullopt, ""},
        {"127.0.1.abc", "255.255.255.0", "", false, IpChangeAddressField::IpAddress,
         "The IP address \"127.0.1.abc\""},
        {"127.0.1.abc", "", "", true, IpChangeAddressField::IpAddress,
         "The start IP address \"127.0.1.abc\""},
        {"127.0.1.", "", "", false, IpChangeAddressField::IpAddress, "The IP address"},
        {"127.0.1", "", "", false, IpChangeAddressField::IpAddress, "The IP address"},
        {"1.2.3.4.5", "", "", false, IpChangeAddressField::IpAddress, "The IP address"},
        {"10.0.0.256", "", "", false, IpChangeAddressField::IpAddress, "The IP address"},
        {"10.0.0.1", "255.255.0255.0", "", false, IpChangeAddressField::SubnetMask,
         "The subnet mask"},
        {"10.0.0.1", "255.255.255.0", "10..0.1", false, IpChangeAddressField::Gateway,
         "The gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        const auto problem = CheckIpChangeAddressTexts(c.ip, c.mask, c.gateway, c.start);
        ASSERT_EQ(problem.has_value(), c.field.has_value());
        if (problem) {
            EXPECT_EQ(problem->field, *c.field);
            EXPECT_EQ(problem->text.rfind(c.name, 0), 0u) << problem->text;
        }
    }
}

TEST(IpChangeAddresses, RefusalsAsATable) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        size_t count;
        const char* refusal; // null: accepted; "run": the run message
    };
    const Case cases[] = {
        {"192.168.10.20", "255.255.255.0", "192.168.10.1", 1, nullptr},
        {"192.168.10.20", "255.255.255.0", "0.0.0.0", 1, nullptr},
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", 1, kInvalidParameterText},
        {"192.168.10.20", "0.0.0.0", "0.0.0.0", 1, kInvalidParameterText},
        {"192.168.10.20", "255.0.255.0", "0.0.0.0", 1, kMaskNotContiguousText},
        {"192.168.10.0", "255.255.255.0", "0.0.0.0", 1, kInvalidCombinationText},
        {"192.168.10.255", "255.255.255.0", "0.0.0.0", 1, kInvalidCombinationText},
        {"192.168.10.5", "255.255.255.255", "0.0.0.0", 1, kInvalidCombinationText},
        {"192.168.10.20", "255.255.255.0", "192.168.11.1", 1, kGatewayOutsideText},
        {"10.1.2.3", "255.0.0.0", "10.200.0.1", 1, nullptr},
        // Several devices: start + k stays inside the subnet and below its broadcast address.
        {"192.168.10.252", "255.255.255.0", "192.168.10.1", 3, nullptr},
        {"192.168.10.253", "255.255.255.0", "192.168.10.1", 3, "run"},
        {"192.168.10.254", "255.255.255.0", "192.168.10.1", 3, "run"},
        {"192.168.10.255", "255.255.254.0", "192.168.10.1", 3, nullptr},
        {"255.255.255.250", "255.255.255.0", "0.0.0.0", 10, "run"},
    };
    for (const Case& c : cases) {
        const std::string refusal =
            CheckIpChangeAddresses(Settings(c.ip, c.mask, c.gateway), c.count);
        const std::string where = std::string(c.ip) + "/" + c.mask + " x" + std::to_string(c.count);
        // Null has to be tested first, because the next branch builds a std::string from the
        // pointer.
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "") << where;
        } else if (std::string(c.refusal) == "run") {
            EXPECT_NE(refusal.find("servers do not fit into the subnet"), std::string::npos)
                << where << ": " << refusal;
        } else {
            EXPECT_EQ(refusal, c.refusal) << where;
        }
    }
}

TEST(IpChangeRequests, ConsecutiveAddressesKeepEachDevicesIdentity) {
    std::vector<DiscoveryDeviceInfo> devices(3);
    for (size_t i = 0; i < devices.size(); ++i) {
        const uint8_t mac[6] = {0x02, 0x5A, 0x3C, 0, 0, static_cast<uint8_t>(i + 1)};
        std::memcpy(devices[i].mac, mac, 6);
        devices[i].ipMode = 1;
        devices[i].ipAddress = Ip("10.0.0.9");
        std::memcpy(devices[i].modelName, "VS-2200", 7);
        std::memcpy(devices[i].firmwareVersion, "2.4.1", 5);
        // A marker in a byte that has nothing to do with the address change, to show that it
        // reaches the request unchanged.
        devices[i].reserved[3] = 0x5A;
    }
    // The run crosses an octet border, from 10.255 to 11.0, so the step has to be made on the
    // whole address and not on its last byte.
    IpChangeSettings settings = Settings("192.168.10.254", "255.255.254.0", "192.168.10.1");
    settings.ipMode = kDiscoveryIpModeFixed;
    settings.basePort = "3000";
    settings.httpPort = "8080";
    const auto requests = BuildSetNetworkRequests(settings, devices);
    ASSERT_EQ(requests.size(), 3u);
    const char* expected[] = {"192.168.10.254", "192.168.10.255", "192.168.11.0"};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(DiscoveryAddressText(requests[i].ipAddress), expected[i]);
        EXPECT_EQ(std::memcmp(requests[i].mac, devices[i].mac, 6), 0);
        EXPECT_EQ(requests[i].ipMode, kDiscoveryIpModeFixed);
        EXPECT_EQ(requests[i].subnetMask, Ip("255.255.254.0"));
        EXPECT_EQ(requests[i].gateway, Ip("192.168.10.1"));
        EXPECT_EQ(requests[i].basePort, 3000u);
        EXPECT_EQ(requests[i].httpPort, 8080u);
        EXPECT_EQ(DiscoveryFieldText(requests[i].modelName), "VS-2200");
        EXPECT_EQ(requests[i].reserved[3], 0x5A);
    }
}

TEST(IpChangeSettingsOf, PortsAsDecimalTexts) {
    DiscoveryDeviceInfo info{};
    info.ipMode = 1;
    info.ipAddress = Ip("192.168.10.5");
    info.basePort = 2222;
    info.httpPort = 80;
    const IpChangeSettings settings = IpChangeSettingsOf(info);
    EXPECT_EQ(settings.ipMode, 1u);
    EXPECT_EQ(settings.ipAddress, Ip("192.168.10.5"));
    EXPECT_EQ(settings.basePort, "2222");
    EXPECT_EQ(settings.httpPort, "80");
}

} // namespace
