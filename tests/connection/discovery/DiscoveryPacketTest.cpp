/*
 * Checks the discovery datagram rules in memory, without a socket. Header and WithInfo build raw
 * bytes whose real size and length word can disagree, and ParseDiscoveryPacket's verdict and
 * filled packet are compared with what is expected. Descriptions that must decode field by field
 * come from devsim::EncodeDeviceDescription, so the product's decoding is held against the
 * simulator's encoding. The later tests cover the self-test reply, address text and the choice of
 * local addresses to send from. The tests share no state and can run in any order.
 */
#include "connection/Discovery.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Lays the 24 header bytes out by hand: magic at offset 0, type at 4, length word at 20. The
// twelve bytes between, the packet's three words, stay zero.
std::vector<uint8_t> Header(uint32_t magic, uint32_t type, uint32_t length) {
    std::vector<uint8_t> bytes(24, 0);
    std::memcpy(&bytes[0], &magic, 4);
    std::memcpy(&bytes[4], &type, 4);
    std::memcpy(&bytes[20], &length, 4);
    return bytes;
}

// Appends `infoSize` filler bytes and leaves the length word alone, so a case can let the two
// disagree: a length word of 40 with infoSize 72 gives a 96-byte datagram that counts 40.
std::vector<uint8_t> WithInfo(std::vector<uint8_t> bytes, size_t infoSize) {
    bytes.resize(bytes.size() + infoSize, 0xAB);
    return bytes;
}

// One row of the table below; `name` is printed when the verdict differs.
struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
};

TEST(DiscoveryPacket, OnlyWellFormedDatagramsAreAccepted) {
    // Sizes on the wire are 24 plus infoSize, so 232 makes 256 bytes, the longest reply accepted,
    // and 233 makes 257. Requests must have their exact size, 24 for discover and 96 for set, with
    // a length word of 0. Replies need the whole 72-byte description, and their length word does
    // not decide acceptance.
    const std::vector<ParseCase> cases = {
        {"empty", {}, false},
        {"one byte", {0x34}, false},
        {"header cut short", std::vector<uint8_t>(23, 0), false},
        {"discover request", Header(kDiscoveryRequestMagic, kDiscoveryTypeDiscover, 0), true},
        {"set request", WithInfo(Header(kDiscoveryRequestMagic, kDiscoveryTypeSetNetwork, 0), 72),
         true},
        {"set request counting its description",
         WithInfo(Header(kDiscoveryRequestMagic, kDiscoveryTypeSetNetwork, 72), 72), false},
        {"reply", WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 72), 72), true},
        {"reply cut short within the description",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 40), 40), false},
        {"whole reply counting only 40 bytes",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 40), 72), true},
        {"reply padded past its description",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 73), 73), true},
        {"reply padded to 256 bytes",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 72), 232), true},
        {"reply of 257 bytes", WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 72), 233),
         false},
        {"length word beyond a datagram too short for the description",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 72), 40), false},
        {"length word beyond a whole description",
         WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 200), 72), true},
        {"length word huge", WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, ~0u), 72),
         true},
        {"reply without description", Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 0), false},
        {"discover with trailing bytes",
         WithInfo(Header(kDiscoveryRequestMagic, kDiscoveryTypeDiscover, 0), 4), false},
        {"set request cut short",
         WithInfo(Header(kDiscoveryRequestMagic, kDiscoveryTypeSetNetwork, 0), 40), false},
        {"unknown magic", Header(0x12345678, kDiscoveryTypeDiscover, 0), false},
        {"unknown type", Header(kDiscoveryRequestMagic, 0x503, 0), false},
        {"reply type under request magic",
         WithInfo(Header(kDiscoveryRequestMagic, kDiscoveryTypeReply, 72), 72), false},
        {"256 bytes of noise", std::vector<uint8_t>(256, 0x5A), false},
    };
    for (const auto& c : cases) {
        DiscoveryPacket packet;
        EXPECT_EQ(ParseDiscoveryPacket(c.bytes.data(), c.bytes.size(), packet), c.accepted)
            << c.name;
    }
}

// A reply without its whole description would list a device with ports 0 and no model.
TEST(DiscoveryPacket, ReplyShorterThanItsDescriptionIsRefusedWhateverItsLengthWord) {
    // 71 is the edge: one byte short of the description is refused just as one byte alone is.
    for (size_t infoSize : {1u, 8u, 16u, 32u, 40u, 56u, 71u}) {
        // 72 and 200 claim a whole description that the datagram does not carry, so a parser
        // trusting the length word would accept them.
        for (uint32_t lengthWord : {0u, 1u, 16u, 17u, 40u, 72u, 200u}) {
            SCOPED_TRACE(testing::Message() << infoSize << " bytes, length word " << lengthWord);
            auto bytes =
                WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, lengthWord), infoSize);
            DiscoveryPacket packet;
            EXPECT_FALSE(ParseDiscoveryPacket(bytes.data(), bytes.size(), packet));
        }
    }
}

// The 0xAB filler from WithInfo makes kept bytes visible: the length word is reported as sent, yet
// fields beyond the 40 counted bytes are filled as well.
TEST(DiscoveryPacket, ReplyCountingPartOfItsDescriptionKeepsTheBytesSent) {
    auto bytes = WithInfo(Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, 40), 72);
    DiscoveryPacket packet;
    ASSERT_TRUE(ParseDiscoveryPacket(bytes.data(), bytes.size(), packet));
    EXPECT_EQ(packet.length, 40u); // the dialog shows no model and firmware for it
    EXPECT_EQ(packet.info.basePort, 0xABABABABu);
    // Where char is signed, 0xAB reads as -85 and would not equal 171 without the cast.
    EXPECT_EQ(static_cast<uint8_t>(packet.info.firmwareVersion[15]), 0xAB);
}

// The description is read and what follows it ignored; the length word counts no more than
// the description's 72 bytes, whatever the device wrote in it.
TEST(DiscoveryPacket, PaddedReplyKeepsItsDescriptionAndNoMore) {
    struct Case {
        uint32_t lengthWord;
        size_t infoSize;
    };
    // In turn: 160 bytes of padding behind a correct length word, a length word of 200 on exactly
    // 72 bytes, and the largest length word with 28 bytes of padding.
    for (const Case& c : {Case{72, 232}, Case{200, 72}, Case{~0u, 100}}) {
        SCOPED_TRACE(c.lengthWord);
        auto bytes = Header(kDiscoveryReplyMagic, kDiscoveryTypeReply, c.lengthWord);
        const auto description = devsim::EncodeDeviceDescription(
            {{0x02, 0x5A, 0x3C, 0, 0, 9}, 1, 0xC0A80A09, 0, 0, 2222, 80, "QV-E100", "2.4.1"});
        bytes.insert(bytes.end(), description.begin(), description.end());
        // With infoSize 72 this adds nothing; otherwise the tail is 0xEE, which would show up in
        // the texts below if padding leaked into a field.
        bytes.resize(kDiscoveryHeaderSize + c.infoSize, 0xEE);
        DiscoveryPacket packet;
        ASSERT_TRUE(ParseDiscoveryPacket(bytes.data(), bytes.size(), packet));
        // Length words of 200 and ~0u come back as 72, so a caller can use `length` as a count of
        // description bytes.
        EXPECT_EQ(packet.length, 72u);
        EXPECT_EQ(DiscoveryMacText(packet.info.mac), "02:5A:3C:00:00:09");
        EXPECT_EQ(DiscoveryAddressText(packet.info.ipAddress), "192.168.10.9");
        EXPECT_EQ(DiscoveryFieldText(packet.info.modelName), "QV-E100");
        EXPECT_EQ(DiscoveryFieldText(packet.info.firmwareVersion), "2.4.1");
    }
}

TEST(DiscoveryPacket, DeviceDescriptionDecodesAsDevicesSendIt) {
    devsim::DiscoveryDevice device;
    device.mac = {0x02, 0x5A, 0x3C, 0x01, 0x02, 0x03};
    device.ipMode = kDiscoveryIpModeDhcp;
    device.ipAddress = 0xC0A80A05; // 192.168.10.5
    device.gateway = 0xC0A80A01;
    device.subnetMask = 0xFFFFFF00;
    device.basePort = 2223;
    device.httpPort = 8080;
    device.model = "SIXTEEN-CHAR-MDL"; // fills its field with no terminator
    device.firmware = "2.1.7";
    auto wire = devsim::EncodeDeviceDescription(device);

    // The address travels fourth octet first.
    EXPECT_EQ(wire[12], 5);
    // 0xC0A80A05 thus travels low byte first: 5 at offset 12 and 192 at offset 15.
    EXPECT_EQ(wire[15], 192);

    DiscoveryDeviceInfo info;
    // The wire bytes are copied straight over the struct, so this also checks that the struct's
    // field order and sizes match the description's layout.
    std::memcpy(&info, wire.data(), sizeof info);
    EXPECT_EQ(DiscoveryMacText(info.mac), "02:5A:3C:01:02:03");
    EXPECT_EQ(info.ipMode, kDiscoveryIpModeDhcp);
    EXPECT_EQ(DiscoveryAddressText(info.ipAddress), "192.168.10.5");
    EXPECT_EQ(DiscoveryAddressText(info.gateway), "192.168.10.1");
    EXPECT_EQ(DiscoveryAddressText(info.subnetMask), "255.255.255.0");
    EXPECT_EQ(info.basePort, 2223u);
    EXPECT_EQ(info.httpPort, 8080u);
    // All 16 characters are used, so the text must end at the field's end and not run on into the
    // bytes behind it.
    EXPECT_EQ(DiscoveryFieldText(info.modelName), "SIXTEEN-CHAR-MDL");
    EXPECT_EQ(DiscoveryFieldText(info.firmwareVersion), "2.1.7");
}

TEST(DiscoveryPacket, TestReplyCarriesTheSelfTestDescription) {
    // Words 0 and 2 get different values and word 1 stays 0, so a reply that drops or swaps them
    // fails the comparison.
    DiscoveryPacket request{};
    request.magic = kDiscoveryRequestMagic;
    request.type = kDiscoveryTypeDiscover;
    request.words[0] = 7;
    request.words[2] = 9;
    DiscoveryPacket reply = MakeDiscoveryTestReply(request);

    // Starts zeroed, so each field not set below, such as the MAC and the firmware, is required to
    // be zero in the reply.
    DiscoveryPacket expected{};
    expected.magic = kDiscoveryReplyMagic;
    expected.type = kDiscoveryTypeReply;
    expected.words[0] = 7;
    expected.words[2] = 9;
    expected.length = 72;
    expected.info.ipAddress = 0x7F000001;
    expected.info.subnetMask = 0xFFFFFF00;
    expected.info.basePort = 2222;
    expected.info.httpPort = 80;
    // Copies the eight letters without a terminator; the rest of the field is zero already.
    std::memcpy(expected.info.modelName, "RESPTEST", 8);
    // Compares the whole struct, so a stray byte in a field not named here fails too.
    EXPECT_EQ(std::memcmp(&reply, &expected, sizeof reply), 0);
}

TEST(DiscoveryPacket, AddressTextRoundTripsAndRejectsNonsense) {
    uint32_t value = 0;
    ASSERT_TRUE(DiscoveryAddressFromText("10.1.2.3", value));
    EXPECT_EQ(value, 0x0A010203u);
    EXPECT_EQ(DiscoveryAddressText(value), "10.1.2.3");
    EXPECT_FALSE(DiscoveryAddressFromText("10.1.2", value));
    EXPECT_FALSE(DiscoveryAddressFromText("host.example", value));
}

// `expected` lists local addresses in adapter order; a single 0 leaves the source address to the
// routing table, and an empty list means nothing can send.
struct SendAddressCase {
    const char* name;
    uint32_t destination;
    std::vector<uint32_t> expected;
};

TEST(DiscoverySendAddresses, EachAdapterThatReachesTheDestinationSendsOnce) {
    const std::vector<platform::NetAdapter> adapters = {
        {"lo", 0x7F000001, 0xFF000000, true},
        {"eth0", 0xC0A80A02, 0xFFFFFF00, false}, // 192.168.10.2/24
        {"eth1", 0x0A000002, 0xFF000000, false}, // 10.0.0.2/8
        {"eth0", 0xC0A81402, 0xFFFFFF00, false}, // eth0's second address, 192.168.20.2/24
    };
    const std::vector<SendAddressCase> cases = {
        {"limited broadcast, once per adapter", 0xFFFFFFFF, {0xC0A80A02, 0x0A000002}},
        {"directed broadcast of eth0", 0xC0A80AFF, {0xC0A80A02}},
        {"directed broadcast of eth0's second network", 0xC0A814FF, {0xC0A81402}},
        {"loopback broadcast", 0x7FFFFFFF, {0x7F000001}},
        {"loopback address", 0x7F000001, {0x7F000001}},
        {"a network no adapter is on: the routing table's choice", 0xAC1000FF, {0}},
        {"a device beyond the gateway", 0xAC100007, {0}},
        {"no destination", 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiscoverySendAddresses(adapters, c.destination), c.expected) << c.name;
    }
}

TEST(DiscoverySendAddresses, AtMostTenSendSockets) {
    std::vector<platform::NetAdapter> adapters;
    for (uint32_t i = 1; i <= 12; ++i) {
        adapters.push_back(
            {"eth" + std::to_string(i), 0x0A000000 + (i << 8) + 2, 0xFFFFFF00, false});
    }
    auto addresses = DiscoverySendAddresses(adapters, 0xFFFFFFFF);
    ASSERT_EQ(addresses.size(), 10u);
    // Index 9 is the tenth adapter: the first ten are kept in order and the last two dropped.
    EXPECT_EQ(addresses.back(), adapters[9].address);
}

} // namespace
