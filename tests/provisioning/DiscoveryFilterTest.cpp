/*
 * Covers the plain logic behind a device search: reading a partly filled address, turning a device
 * reply into row texts, deciding on a collision notice, filtering devices and finding the rows
 * that became servers. The tests call free functions directly, with no dialog and no network.
 * Addresses are compared as 32-bit numbers and MAC addresses as texts, and the filter table builds
 * its filter through the same IpControlValue that the first test pins down.
 */
#include "provisioning/DiscoveryFilter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A literal that does not parse is reported under its own text, but the helper still returns, so
// the calling test goes on.
uint32_t Ip(const char* text) {
    uint32_t value = 0;
    EXPECT_TRUE(DiscoveryAddressFromText(text, value)) << text;
    return value;
}

TEST(IpControlValue, BlankFieldsReadAsZero) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"", 0u},
        {"192.168.10.", 0xC0A80A00u},
        {"192.168.10.7", 0xC0A80A07u},
        {"10", 0x0A000000u},
        {"1..3.4", 0x01000304u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"1.2.x.4", std::nullopt},
        {"0001.2.3.4", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IpControlValue(c.text), c.value) << c.text;
    }
}

TEST(DiscoveryRowTexts, ShortDescriptionHasNoModelOrFirmware) {
    // The value initialization zeroes the whole description, so the five firmware bytes copied
    // below are followed by a zero, unlike the model name.
    DiscoveryDeviceInfo info{};
    const uint8_t mac[6] = {0x02, 0x5a, 0x3c, 0x0a, 0xb0, 0x01};
    std::memcpy(info.mac, mac, 6);
    info.ipMode = 2;
    info.ipAddress = Ip("192.168.10.5");
    info.basePort = 2222;
    info.httpPort = 8080;
    // The text has exactly 16 characters, so a reader that looked only for a zero would run on
    // past the model name.
    std::memcpy(info.modelName, "VS-2200 SIXTEEN!", 16); // no terminating zero
    std::memcpy(info.firmwareVersion, "2.4.1", 5);

    // The second argument is the length of the description received. Model and firmware take the
    // 32 bytes from 40 to 72, so 72 carries both and 40 ends just before them.
    DiscoveryRowTexts full = MakeDiscoveryRowTexts(info, 72);
    EXPECT_EQ(full.ip, "192.168.10.5");
    EXPECT_EQ(full.mac, "02:5A:3C:0A:B0:01");
    EXPECT_EQ(full.basePort, "2222");
    EXPECT_EQ(full.httpPort, "8080");
    EXPECT_EQ(full.ipMode, "PPPoE (ADSL)");
    EXPECT_TRUE(full.hasModel);
    EXPECT_EQ(full.model, "VS-2200 SIXTEEN!");
    EXPECT_EQ(full.firmware, "2.4.1");

    DiscoveryRowTexts brief = MakeDiscoveryRowTexts(info, 40);
    EXPECT_FALSE(brief.hasModel);
    EXPECT_EQ(brief.model, "");
    // A mode number without a text of its own gives an empty column, not an error.
    info.ipMode = 7;
    EXPECT_EQ(MakeDiscoveryRowTexts(info, 72).ipMode, "");
}

TEST(CollisionNotice, ModesAsATable) {
    struct Step {
        bool listed;
        const char* ip;
        bool notified;
    };
    struct Case {
        DuplicateNotify mode;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {DuplicateNotify::Always,
         {{true, "192.168.10.5", true},
          {true, "192.168.10.5", true},
          {false, "192.168.10.6", false}}},
        // Once per address in a row: a collision on another address is notified, after which
        // the first address is notified again.
        {DuplicateNotify::Once,
         {{true, "192.168.10.5", true},
          {true, "192.168.10.5", false},
          {true, "192.168.10.9", true},
          {true, "192.168.10.5", true},
          {false, "192.168.10.7", false}}},
        {DuplicateNotify::Never, {{true, "192.168.10.5", false}}},
    };
    for (const Case& c : cases) {
        // Holds the address of the last notice from step to step. The first two Once steps pass
        // the same arguments yet expect true and then false, so the function has to update this
        // string itself. Each case starts with an empty one, which keeps the modes apart.
        std::string last;
        for (const Step& step : c.steps) {
            EXPECT_EQ(ShouldNotifyCollision(c.mode, step.listed, step.ip, last), step.notified)
                << static_cast<int>(c.mode) << " " << step.ip;
        }
    }
}

// One row of the filter table. Fields that the row's mode and kind do not use stay empty.
struct FilterCase {
    const char* name;
    DiscoveryFilterMode mode;
    DiscoveryFilterKind kind;
    const char* ipMask;
    const char* ipFrom;
    const char* ipTo;
    const char* macMask;
    const char* macFrom;
    const char* macTo;
    const char* ip;
    const char* mac;
    bool passes;
};

constexpr auto kNone = DiscoveryFilterMode::None;
constexpr auto kIp = DiscoveryFilterMode::IpAddress;
constexpr auto kMac = DiscoveryFilterMode::MacAddress;
constexpr auto kMask = DiscoveryFilterKind::Mask;
constexpr auto kRange = DiscoveryFilterKind::Range;
constexpr auto kUnchecked = DiscoveryFilterKind::Unchecked;
// For the rows where the MAC address must not affect the result.
constexpr const char* kAnyMac = "02:5A:3C:00:00:01";

const FilterCase kFilterCases[] = {
    {"none passes all", kNone, kUnchecked, "", "", "", "", "", "", "1.2.3.4", kAnyMac, true},
    {"mask /24 passes its host", kIp, kMask, "192.168.10.", "", "", "", "", "", "192.168.10.77",
     kAnyMac, true},
    {"mask 192.168.1.0 passes .1.7", kIp, kMask, "192.168.1.0", "", "", "", "", "", "192.168.1.7",
     kAnyMac, true},
    {"mask 192.168.1.0 rejects .10.7", kIp, kMask, "192.168.1.0", "", "", "", "", "",
     "192.168.10.7", kAnyMac, false},
    {"mask 10.0.0.0 passes 10.x", kIp, kMask, "10.0.0.0", "", "", "", "", "", "10.200.3.4", kAnyMac,
     true},
    {"mask .5 passes itself", kIp, kMask, "192.168.1.5", "", "", "", "", "", "192.168.1.5", kAnyMac,
     true},
    {"mask .5 rejects .50", kIp, kMask, "192.168.1.5", "", "", "", "", "", "192.168.1.50", kAnyMac,
     false},
    {"mask .5 rejects .59", kIp, kMask, "192.168.1.5", "", "", "", "", "", "192.168.1.59", kAnyMac,
     false},
    {"range passes .3", kIp, kRange, "", "192.168.10.1", "192.168.10.255", "", "", "",
     "192.168.10.3", kAnyMac, true},
    {"range passes .100", kIp, kRange, "", "192.168.10.1", "192.168.10.255", "", "", "",
     "192.168.10.100", kAnyMac, true},
    {"range rejects 11.1", kIp, kRange, "", "192.168.10.1", "192.168.10.255", "", "", "",
     "192.168.11.1", kAnyMac, false},
    {"range compares octets as numbers", kIp, kRange, "", "192.168.10.9", "192.168.10.20", "", "",
     "", "192.168.10.10", kAnyMac, true},
    {"inverted range passes nothing", kIp, kRange, "", "192.168.10.200", "192.168.10.1", "", "", "",
     "192.168.10.100", kAnyMac, false},
    {"ip mode without radio", kIp, kUnchecked, "", "", "", "", "", "", "192.168.10.1", kAnyMac,
     false},
    {"mac mask prefix", kMac, kMask, "", "", "", "02:5A:3C:*:*:*", "", "", "1.1.1.1",
     "02:5A:3C:12:34:56", true},
    {"mac mask lower case", kMac, kMask, "", "", "", "02:5a:3c:*:*:*", "", "", "1.1.1.1",
     "02:5A:3C:AB:CD:EF", true},
    {"mac mask other vendor", kMac, kMask, "", "", "", "02:5A:3C:*:*:*", "", "", "1.1.1.1",
     "00:1C:63:00:00:01", false},
    {"mac mask exact lower case", kMac, kMask, "", "", "", "02:5a:3c:0a:0b:0c", "", "", "1.1.1.1",
     "02:5A:3C:0A:0B:0C", true},
    {"mac mask exact other", kMac, kMask, "", "", "", "02:5A:3C:0A:0B:0C", "", "", "1.1.1.1",
     "02:5A:3C:0A:0B:0D", false},
    {"mac empty mask passes all", kMac, kMask, "", "", "", "", "", "", "1.1.1.1", kAnyMac, true},
    {"mac range inside", kMac, kRange, "", "", "", "", "02:5A:3C:00:00:00", "02:5A:3C:FF:FF:FF",
     "1.1.1.1", "02:5A:3C:7F:00:01", true},
    {"mac range lower case bounds", kMac, kRange, "", "", "", "", "02:5a:3c:00:00:00",
     "02:5a:3c:ff:ff:ff", "1.1.1.1", "02:5A:3C:7F:00:01", true},
    {"mac range outside", kMac, kRange, "", "", "", "", "02:5A:3C:00:00:00", "02:5A:3C:FF:FF:FF",
     "1.1.1.1", "02:5A:3D:00:00:00", false},
    {"mac mode without radio", kMac, kUnchecked, "", "", "", "", "", "", "1.1.1.1", kAnyMac, false},
};

// Holds no state; it only lets the test below run once for each row.
class DiscoveryFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DiscoveryFilterTable, Passes) {
    const FilterCase& c = GetParam();
    DiscoveryFilter filter;
    filter.mode = c.mode;
    filter.kind = c.kind;
    // An empty field reads as zero, so an unused bound or mask is zero here, just as a blank
    // control would give.
    filter.ipMask = IpControlValue(c.ipMask).value_or(0);
    filter.ipFrom = IpControlValue(c.ipFrom).value_or(0);
    filter.ipTo = IpControlValue(c.ipTo).value_or(0);
    filter.macMask = c.macMask;
    filter.macFrom = c.macFrom;
    filter.macTo = c.macTo;
    // The generated instances are numbered, not named, so the row's name is what identifies a
    // failing case.
    EXPECT_EQ(PassesDiscoveryFilter(filter, Ip(c.ip), c.mac), c.passes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryFilterTable, ::testing::ValuesIn(kFilterCases));

TEST(DiscoveryFilter, InvertedRangeIsNamedOnlyForTheIpRange) {
    DiscoveryFilter filter;
    filter.mode = DiscoveryFilterMode::IpAddress;
    filter.kind = DiscoveryFilterKind::Range;
    filter.ipFrom = Ip("192.168.10.9");
    filter.ipTo = Ip("192.168.10.8");
    EXPECT_TRUE(IsInvertedIpRange(filter));
    filter.kind = DiscoveryFilterKind::Mask;
    EXPECT_FALSE(IsInvertedIpRange(filter));
    filter.kind = DiscoveryFilterKind::Range;
    // Equal ends form a range of one address, which is not inverted.
    filter.ipTo = filter.ipFrom;
    EXPECT_FALSE(IsInvertedIpRange(filter));
}

TEST(RowsAddedAsServers, FirstRowOfEachNewAddress) {
    // Rows 0 and 2 share an address: the loop added row 0 and skipped row 2. Row 1 was a
    // server already; row 3 was not added (refused or cancelled).
    const std::vector<std::string> ips = {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.4"};
    // The second argument lists the server addresses before the add and the third those after it.
    // An address counts when it is only in the third, and just its first row is returned.
    EXPECT_EQ(RowsAddedAsServers(ips, {"10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}),
              (std::vector<size_t>{0}));
    EXPECT_TRUE(RowsAddedAsServers(ips, {}, {}).empty());
}

} // namespace
