/*
 * Joins six typed groups into one MAC text and accepts or refuses it, and cuts the last two groups
 * out of an existing address, with the platform parser judging the whole text in both cases.
 */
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
