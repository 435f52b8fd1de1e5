/*
 * Checks how ParseStreamAddress splits a device address into type, host, port, transport and
 * channel. Most cases are rows of a table that one parameterised test runs through, presetting the
 * outputs so that it can tell whether they were written. Separate tests cover an overlong address
 * and the token search.
 */
#include "registry/StreamAddress.h"

#include <gtest/gtest.h>

namespace {

// One address with its expected parts. In rows with result 0 the later columns are mere fillers
// and are not compared.
struct AddressCase {
    const char* address;
    int result;
    StreamAddressType type;
    const char* host;
    int32_t port;
    const char* transport;
    int32_t channel;
};

class StreamAddressCases : public testing::TestWithParam<AddressCase> {};

TEST_P(StreamAddressCases, SplitsAsExpected) {
    const AddressCase& c = GetParam();
    // These starting values match no expected host, port, transport or channel, so an output left
    // unwritten on success fails the comparison.
    StreamAddressType type = StreamAddressOnvif;
    std::string host = "untouched";
    int32_t port = -7;
    std::string transport = "untouched";
    int32_t channel = -7;
    ASSERT_EQ(ParseStreamAddress(c.address, &type, &host, &port, &transport, &channel), c.result)
        << c.address;
    if (c.result == 0) {
        // A refused address must leave the caller's host and port as they were.
        EXPECT_EQ(host, "untouched");
        EXPECT_EQ(port, -7);
        return;
    }
    EXPECT_EQ(type, c.type) << c.address;
    EXPECT_EQ(host, c.host) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
    EXPECT_EQ(transport, c.transport) << c.address;
    EXPECT_EQ(channel, c.channel) << c.address;
}

// For the quevo forms, a port that is missing, 0 or not purely digits falls back to 2222, but a
// number above 65535 refuses the address. The toa, rtsp and onvif rows keep the scheme in the
// host, and without a port toa gets 400 and onvif 80. The channel is the number after "video":
// video2 gives 2, no "video" at all gives 1, and the host "videohost" gives 0.
const AddressCase kCases[] = {
    {"quevo://10.0.0.5:2222//video1+audio1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"QUEVO://CAM.EXAMPLE:2222//VIDEO1+AUDIO1", 1, StreamAddressQuevo, "cam.example", 2222, "TCP",
     1},
    {"10.0.0.7:3000", 1, StreamAddressQuevo, "10.0.0.7", 3000, "TCP", 1},
    {"quevo://10.0.0.5", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"quevo://10.0.0.5//video1+audio1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"quevo://10.0.0.5//video2+audio1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 2},
    {"quevo://10.0.0.5:x//video1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"quevo://10.0.0.5:0//video1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"quevo://10.0.0.5:12ab//video1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "TCP", 1},
    {"quevo-udp://10.0.0.5:2222//video1", 1, StreamAddressQuevo, "10.0.0.5", 2222, "UDP", 1},
    {"quevo-multicast://10.0.0.5:2222//video1", 1, StreamAddressQuevo, "10.0.0.5", 2222,
     "Multicast", 1},
    {"toa://10.0.0.9//udp", 1, StreamAddressToa, "toa://10.0.0.9", 400, "UDP", 1},
    {"rtsp://user:pw@10.0.0.3:555/stream", 1, StreamAddressRtsp,
     "rtsp://user:pw@10.0.0.3:555/stream", 555, "TCP", 1},
    {"onvif://10.0.0.4/dev", 1, StreamAddressOnvif, "onvif://10.0.0.4/dev", 80, "TCP", 1},
    {"quevo://videohost//audio3", 1, StreamAddressQuevo, "videohost", 2222, "TCP", 0},
    {"quevo://", 0, StreamAddressQuevo, "", 0, "", 0},
    {"quevo:///video1", 0, StreamAddressQuevo, "", 0, "", 0},
    {"quevo://:2222//video1", 0, StreamAddressQuevo, "", 0, "", 0},
    {"quevo://10.0.0.5:65536//video1", 0, StreamAddressQuevo, "", 0, "", 0},
    {"quevo://10.0.0.5:99999999999//video1", 0, StreamAddressQuevo, "", 0, "", 0},
    {"quevo://10.0.0.5:65535//video1", 1, StreamAddressQuevo, "10.0.0.5", 65535, "TCP", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamAddressCases, testing::ValuesIn(kCases));

TEST(StreamAddress, AddressLongerThanTheBufferIsRefused) {
    // Apart from its 300-letter host the address is well formed, so its length alone gets it
    // refused; it is not cut short.
    const std::string address = "quevo://" + std::string(300, 'a') + ":2222//video1";
    StreamAddressType type{};
    std::string host;
    int32_t port = 0;
    std::string transport;
    int32_t channel = 0;
    EXPECT_EQ(ParseStreamAddress(address, &type, &host, &port, &transport, &channel), 0);
}

TEST(StreamAddress, FindAfterTokenSkipsBlanksAndIgnoresCase) {
    // The token covers positions 1 to 5 and the blanks 6 and 7, so the result is 8, where "12"
    // begins.
    EXPECT_EQ(FindAfterToken("xVIDEO  12", "video"), 8u);
    EXPECT_EQ(FindAfterToken("abc", "video"), std::string_view::npos);
}

} // namespace
