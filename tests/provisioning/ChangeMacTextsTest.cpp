#include "provisioning/ChangeMacTexts.h"

#include <gtest/gtest.h>

namespace {

struct MacCase {
    std::array<std::string, 6> groups;
    std::string mac;
    std::string error;
};

TEST(ChangeMacTexts, NewAddressFromTheSixEdits) {
    const std::string kEmpty = "Please insert a mac address.";
    const std::string kInvalid = "Invalid mac address";
    // The lowest bit of the first byte decides the last accept and refuse rows: 01 and FF have it
    // set and are refused, while FE has it clear and passes even though the other five bytes are
    // FF.
    const MacCase cases[] = {
        {{"02", "5A", "3C", "B0", "00", "17"}, "02:5A:3C:B0:00:17", ""},
        {{"00", "1c", "63", "aB", "00", "01"}, "00:1c:63:aB:00:01", ""},
        {{"", "5A", "3C", "B0", "00", "17"}, "", kEmpty},
        {{"02", "5A", "3", "", "00", "17"}, "", kInvalid}, // edits are checked in order
        {{"02", "5A", "", "B", "00", "17"}, "", kEmpty},
        {{"0G", "5A", "3C", "B0", "00", "17"}, "", kInvalid},
        {{"02", "5A", "3C", "B0", "0 ", "17"}, "", kInvalid},
        {{"02", "5A", "3C", "&x", "00", "17"}, "", kInvalid},
        {{"01", "5A", "3C", "B0", "00", "17"}, "", kInvalid}, // multicast
        {{"FF", "FF", "FF", "FF", "FF", "FF"}, "", kInvalid}, // broadcast
        {{"FE", "FF", "FF", "FF", "FF", "FF"}, "FE:FF:FF:FF:FF:FF", ""},
        {{"025", "5A", "3C", "B0", "00", "17"}, "", kInvalid},
    };
    for (const MacCase& c : cases) {
        const NewMacAddress result = GetNewMacAddress(c.groups);
        EXPECT_EQ(result.mac, c.mac) << c.groups[0] << c.groups[3];
        EXPECT_EQ(result.error, c.error) << c.groups[0] << c.groups[3];
    }
}

TEST(ChangeMacTexts, KeptGroupsAreTheLastTwo) {
    EXPECT_EQ(KeptMacGroups("02:5A:3C:A4:00:17"), (std::array<std::string, 2>{"00", "17"}));
    EXPECT_EQ(KeptMacGroups("00:1C:63:00:AB:cd"), (std::array<std::string, 2>{"AB", "cd"}));
    EXPECT_EQ(KeptMacGroups(""), (std::array<std::string, 2>{}));
    EXPECT_EQ(KeptMacGroups("02:5A:3C:A4:00"), (std::array<std::string, 2>{}));
    EXPECT_EQ(KeptMacGroups("02:5A:3C:A4:00:1G"), (std::array<std::string, 2>{}));
}

// Every way a request ends is told; only the accepted one claims the change.
TEST(ChangeMacTexts, EveryOutcomeIsTold) {
    const std::pair<DeviceHttpResult, const char*> cases[] = {
        {DeviceHttpResult::Accepted, "Mac Address is changed. Server will be reboot.\r\nIP : "
                                     "10.0.0.5\r\nBefore : 00:1C:63:00:00:01\r\nAfter : "
                                     "02:5A:3C:B0:00:01"},
        {DeviceHttpResult::NoReply, "No reply within 15 s to the Mac address change.\r\nIP : "
                                    "10.0.0.5\r\nThe device may have taken the new address "
                                    "02:5A:3C:B0:00:01; it is not rebooted."},
        {DeviceHttpResult::ClosedWithoutReply,
         "The device closed the connection without a reply to the Mac address change.\r\nIP : "
         "10.0.0.5\r\nThe device may have taken the new address 02:5A:3C:B0:00:01; it is not "
         "rebooted."},
        {DeviceHttpResult::ConnectFailed, "The device's HTTP port could not be reached.\r\nIP "
                                          ": 10.0.0.5\r\nThe Mac address stays "
                                          "00:1C:63:00:00:01."},
        {DeviceHttpResult::SendFailed, "The Mac address change could not be sent.\r\nIP : "
                                       "10.0.0.5\r\nThe Mac address stays 00:1C:63:00:00:01."},
        {DeviceHttpResult::BadTarget, "The server's IP address or HTTP port cannot be used for "
                                      "the request.\r\nIP : 10.0.0.5\r\nThe Mac address stays "
                                      "00:1C:63:00:00:01."},
        {DeviceHttpResult::Cancelled, "The Mac address change was cancelled before the device "
                                      "answered.\r\nIP : 10.0.0.5\r\nThe device may have taken "
                                      "the new address 02:5A:3C:B0:00:01; it is not rebooted."},
    };
    for (const auto& [result, text] : cases) {
        EXPECT_EQ(
            MacChangeOutcomeText(result, "10.0.0.5", "00:1C:63:00:00:01", "02:5A:3C:B0:00:01", 15),
            text);
    }
}

} // namespace
