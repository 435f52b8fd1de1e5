#include "registry/StreamAddress.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* label;
    std::string address;
    int result;
    StreamAddressType type;
    std::string host;
    int32_t port;
    std::string transport;
    int32_t channel;
};

std::ostream& operator<<(std::ostream& out, const AddressCase& c) {
    return out << c.label;
}

const std::string kLongHost(250, 'h');

const AddressCase kCases[] = {
    {"camera list form", "quevo://10.0.0.5:2222//video1+audio1", 1, StreamQuevo, "10.0.0.5", 2222,
     "TCP", 1},
    {"capitals give a lower-case host", "QUEVO://CAM.Example:2222//VIDEO1+AUDIO1", 1, StreamQuevo,
     "cam.example", 2222, "TCP", 1},
    {"no scheme with port", "10.1.2.3:3000", 1, StreamQuevo, "10.1.2.3", 3000, "TCP", 1},
    {"no port no path", "quevo://10.0.0.7", 1, StreamQuevo, "10.0.0.7", 2222, "TCP", 1},
    {"path without port", "quevo://10.0.0.7//video1+audio1", 1, StreamQuevo, "10.0.0.7", 2222,
     "TCP", 1},
    {"video two", "quevo://10.0.0.7//video2+audio1", 1, StreamQuevo, "10.0.0.7", 2222, "TCP", 2},
    {"audio only", "quevo://10.0.0.7//audio3", 1, StreamQuevo, "10.0.0.7", 2222, "TCP", 3},
    {"blank after video", "quevo://10.0.0.7//video 4", 1, StreamQuevo, "10.0.0.7", 2222, "TCP", 4},
    {"colon without digit", "quevo://10.0.0.7://video1", 1, StreamQuevo, "10.0.0.7", 2222, "TCP",
     1},
    {"port zero is the default", "quevo://10.0.0.7:0//video1", 1, StreamQuevo, "10.0.0.7", 2222,
     "TCP", 1},
    {"digits then a letter", "quevo://10.0.0.7:22x//video1", 1, StreamQuevo, "10.0.0.7", 2222,
     "TCP", 1},
    {"port 65535", "quevo://10.0.0.7:65535//video1", 1, StreamQuevo, "10.0.0.7", 65535, "TCP", 1},
    {"port 65536 refused", "quevo://10.0.0.7:65536//video1", 0, {}, "", 0, "", 0},
    {"port 2^32 refused", "quevo://10.0.0.7:4294967296//video1", 0, {}, "", 0, "", 0},
    {"port of many digits refused", "10.0.0.7:" + std::string(40, '9'), 0, {}, "", 0, "", 0},
    {"udp transport", "quevo-udp://10.0.0.8:2300", 1, StreamQuevo, "10.0.0.8", 2300, "UDP", 1},
    {"multicast transport", "quevo-multicast://10.0.0.8", 1, StreamQuevo, "10.0.0.8", 2222,
     "Multicast", 1},
    {"toa over udp", "toa://Cam1//udp", 1, StreamToa, "toa://Cam1", 400, "UDP", 1},
    {"toa multicast with port", "toa://cam2:401//multicast", 1, StreamToa, "toa://cam2:401", 401,
     "Multicast", 1},
    {"rtsp with credentials", "rtsp://User:Pw@Cam3:555/", 1, StreamRtsp, "rtsp://User:Pw@Cam3:555/",
     555, "TCP", 1},
    {"rtsp http keeps channel 1", "rtsp-http://cam4/video7", 1, StreamRtsp,
     "rtsp-http://cam4/video7", 554, "HTTP", 1},
    {"onvif without port", "onvif://cam5//profile", 1, StreamOnvif, "onvif://cam5", 80, "TCP", 1},
    {"onvif udp", "onvif-udp://cam5:8080", 1, StreamOnvif, "onvif-udp://cam5:8080", 8080, "UDP", 1},
    {"scheme alone", "quevo://", 0, {}, "", 0, "", 0},
    {"empty", "", 0, {}, "", 0, "", 0},
    {"slash first", "quevo:///video1", 0, {}, "", 0, "", 0},
    {"colon first", "quevo://:2222", 0, {}, "", 0, "", 0},
    {"host beginning with video", "quevo://videohost:2222", 1, StreamQuevo, "videohost", 2222,
     "TCP", 0},
    {"ipv6-looking text", "quevo://[fe80::1]:2222//video1", 1, StreamQuevo, "[fe80", 2222, "TCP",
     1},
    {"ipv6 without brackets", "quevo://fe80::1", 1, StreamQuevo, "fe80", 2222, "TCP", 1},
    {"channel beyond 32 bits refused", "quevo://10.0.0.7//video99999999999", 0, {}, "", 0, "", 0},
    {"255 bytes taken", "quevo://" + kLongHost.substr(0, 247), 1, StreamQuevo,
     kLongHost.substr(0, 247), 2222, "TCP", 1},
    {"256 bytes refused", "quevo://" + kLongHost.substr(0, 248), 0, {}, "", 0, "", 0},
    {"far over the limit refused", "quevo://" + std::string(100000, 'a'), 0, {}, "", 0, "", 0},
    {"zero byte refused", std::string("quevo://a\0b", 11), 0, {}, "", 0, "", 0},
};

class StreamAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StreamAddressCases, SplitsAsExpected) {
    const AddressCase& c = GetParam();
    StreamAddressType type = static_cast<StreamAddressType>(-1);
    std::string host = "untouched";
    int32_t port = -1;
    std::string transport = "untouched";
    int32_t channel = -1;
    ASSERT_EQ(ParseStreamAddress(c.address, type, host, port, transport, channel), c.result);
    if (c.result == 0) {
        EXPECT_EQ(type, static_cast<StreamAddressType>(-1));
        EXPECT_EQ(host, "untouched");
        EXPECT_EQ(port, -1);
        EXPECT_EQ(transport, "untouched");
        EXPECT_EQ(channel, -1);
        return;
    }
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(transport, c.transport);
    EXPECT_EQ(channel, c.channel);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamAddressCases, ::testing::ValuesIn(kCases));

TEST(FindAfterToken, FirstOccurrenceAnyCaseWithBlanksSkipped) {
    EXPECT_EQ(FindAfterToken("abVIDEO  7", "video"), std::optional<size_t>(9));
    EXPECT_EQ(FindAfterToken("videovideo1", "video"), std::optional<size_t>(5));
    EXPECT_EQ(FindAfterToken("audio", "video"), std::nullopt);
    EXPECT_EQ(FindAfterToken("vid", "video"), std::nullopt);
    EXPECT_EQ(FindAfterToken("video", "video"), std::optional<size_t>(5));
}

} // namespace
