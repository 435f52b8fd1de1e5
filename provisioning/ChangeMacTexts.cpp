#include "provisioning/ChangeMacTexts.h"

#include "platform/TextChecks.h"

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

NewMacAddress GetNewMacAddress(const std::array<std::string, 6>& groups) {
    NewMacAddress result;
    std::string mac;
    for (const std::string& group : groups) {
        if (group.empty()) {
            result.error = "Please insert a mac address.";
            return result;
        }
        if (group.size() != 2 || !IsHexDigit(group[0]) || !IsHexDigit(group[1])) {
            result.error = "Invalid mac address";
            return result;
        }
        if (!mac.empty()) {
            mac += ':';
        }
        mac += group;
    }
    const std::optional<std::array<uint8_t, 6>> bytes = platform::ParseMacText(mac);
    // A first group of 01 has its low bit set and is refused as multicast, while 02 passes.
    if (!bytes || ((*bytes)[0] & 1) != 0) {
        result.error = "Invalid mac address";
        return result;
    }
    result.mac = mac;
    return result;
}

std::array<std::string, 2> KeptMacGroups(std::string_view mac) {
    // The length test keeps both cuts inside the text, since the groups start at offsets 12 and
    // 15.
    if (mac.size() != 17 || !platform::ParseMacText(mac)) {
        return {};
    }
    return {std::string(mac.substr(12, 2)), std::string(mac.substr(15, 2))};
}

std::string MacChangeOutcomeText(DeviceHttpResult result, const std::string& ip,
                                 const std::string& before, const std::string& after,
                                 int replySeconds) {
    const std::string at = "\r\nIP : " + ip;
    const std::string kept = at + "\r\nThe Mac address stays " + before + ".";
    const std::string unknown =
        at + "\r\nThe device may have taken the new address " + after + "; it is not rebooted.";
    switch (result) {
    case DeviceHttpResult::Accepted:
        return "Mac Address is changed. Server will be reboot." + at + "\r\nBefore : " + before +
               "\r\nAfter : " + after;
    case DeviceHttpResult::Refused:
        return "The device refused the Mac address change (check the server's login ID and "
               "password)." +
               kept;
    case DeviceHttpResult::NoReply:
        return "No reply within " + std::to_string(replySeconds) + " s to the Mac address change." +
               unknown;
    case DeviceHttpResult::ClosedWithoutReply:
        return "The device closed the connection without a reply to the Mac address change." +
               unknown;
    case DeviceHttpResult::ConnectFailed:
        return "The device's HTTP port could not be reached." + kept;
    case DeviceHttpResult::SendFailed:
        return "The Mac address change could not be sent." + kept;
    case DeviceHttpResult::BadTarget:
        return "The server's IP address or HTTP port cannot be used for the request." + kept;
    case DeviceHttpResult::Cancelled:
        break;
    }
    return "The Mac address change was cancelled before the device answered." + unknown;
}
