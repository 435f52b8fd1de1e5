/*
 * Checks the parsers for ports, IPv4 addresses, network masks, MAC addresses and host names,
 * mostly with tables of good and bad text. The parsers are strict: they take the whole text or
 * refuse it with an empty optional, and blanks are not trimmed. IPv4 addresses are also formatted
 * back and must give the text they came from.
 */
#include "platform/TextChecks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PortCase {
    const char* text;
    int expected; // 0: refused
};

TEST(TextChecks, PortsAreDigitsOneTo65535) {
    // "4294967297" is 2^32 + 1 and would become port 1 if the number wrapped in 32 bits. Leading
    // zeros are accepted, so "0080" is 80.
    const PortCase cases[] = {{"1", 1},     {"2222", 2222}, {"65535", 65535},  {"0", 0},
                              {"65536", 0}, {"", 0},        {" 80", 0},        {"80 ", 0},
                              {"+80", 0},   {"-1", 0},      {"4294967297", 0}, {"0080", 80},
                              {"8o", 0}};
    for (const PortCase& c : cases) {
        const auto port = platform::ParsePortText(c.text);
        // Port 0 is never a valid result, so it can stand for a refusal in the table.
        EXPECT_EQ(port.value_or(0), c.expected) << c.text;
    }
}

struct Ipv4Case {
    const char* text;
    bool ok;
    uint32_t address;
};

TEST(TextChecks, Ipv4IsFourDecimalOctets) {
    const Ipv4Case cases[] = {{"192.168.10.5", true, 0xC0A80A05u},
                              {"0.0.0.0", true, 0},
                              {"255.255.255.255", true, 0xFFFFFFFFu},
                              {"256.1.1.1", false, 0},
                              {"1.2.3", false, 0},
                              {"1.2.3.4.5", false, 0},
                              {"1.2.3.", false, 0},
                              {" 1.2.3.4", false, 0},
                              {"1.2.3.4 ", false, 0},
                              {"1..3.4", false, 0},
                              {"1.2.3.0004", false, 0},
                              {"a.b.c.d", false, 0},
                              {"", false, 0}};
    for (const Ipv4Case& c : cases) {
        const auto address = platform::ParseIpv4(c.text);
        EXPECT_EQ(address.has_value(), c.ok) << c.text;
        if (c.ok && address) {
            EXPECT_EQ(*address, c.address) << c.text;
            // The longest address has 15 characters, which leaves one place for a closing zero.
            std::array<char, 16> buffer{};
            EXPECT_EQ(platform::FormatIpv4(*address, buffer), std::string(c.text));
        }
    }
}

// A mask is a run of one bits from the top followed by zeros only. Both ends of the range count,
// so 0 and all ones are accepted.
TEST(TextChecks, MasksMustBeContiguous) {
    EXPECT_TRUE(platform::IsContiguousMask(0xFFFFFF00u));
    EXPECT_TRUE(platform::IsContiguousMask(0xFFFFFFFFu));
    EXPECT_TRUE(platform::IsContiguousMask(0));
    EXPECT_TRUE(platform::IsContiguousMask(0xFFFFFFFCu));
    EXPECT_FALSE(platform::IsContiguousMask(0xFFFF00FFu));
    EXPECT_FALSE(platform::IsContiguousMask(0x00FFFFFFu));
}

TEST(TextChecks, MacIsSixHexGroups) {
    const auto mac = platform::ParseMacText("00:1a:2B:3c:4D:5e");
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ((*mac)[1], 0x1A);
    EXPECT_EQ((*mac)[5], 0x5E);
    // Either colons or hyphens may separate the groups, but one address must not mix them. Hex
    // digits count in both cases.
    EXPECT_TRUE(platform::ParseMacText("00-1A-2B-3C-4D-5E").has_value());
    for (const char* bad : {"00:1A:2B:3C:4D", "00:1A:2B:3C:4D:5G", "00:1A-2B:3C:4D:5E",
                            "001A2B3C4D5E", "00:1A:2B:3C:4D:5E:", ""}) {
        EXPECT_FALSE(platform::ParseMacText(bad).has_value()) << bad;
    }
}

TEST(TextChecks, HostNames) {
    // One closing dot is allowed, as in "x.y.", but a dot alone has no label and is refused.
    for (const char* good : {"ddns.example.com", "a", "host-1.lan", "x.y."}) {
        EXPECT_TRUE(platform::IsHostName(good)) << good;
    }
    for (const char* bad : {"", "-a.b", "a-.b", "a..b", "a b", "a_b", "ü.de", "."}) {
        EXPECT_FALSE(platform::IsHostName(bad)) << bad;
    }
    // A single label may have at most 63 characters, so 64 is the first length refused.
    EXPECT_FALSE(platform::IsHostName(std::string(64, 'a')));
}

} // namespace
