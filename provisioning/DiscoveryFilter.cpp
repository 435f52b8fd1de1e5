/*
 * Turns discovery replies into row texts and decides which replies count, which are shown and
 * which raise a collision notice. Addresses are compared as 32-bit numbers with the first octet in
 * the top byte, so a range test is a plain number comparison, while MAC addresses are compared as
 * upper-case text. The functions keep no state of their own; the one memory between calls is the
 * last notified address, which the caller owns and passes in.
 */
#include "provisioning/DiscoveryFilter.h"

#include <algorithm>
#include <cctype>

namespace {

std::string UpperCase(std::string text) {
    // The unsigned char parameter matters because toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

uint8_t Octet(uint32_t address, int index) {
    return static_cast<uint8_t>(address >> (24 - 8 * index));
}

bool PassesIpMask(uint32_t mask, uint32_t ip) {
    for (int i = 0; i < 4 && Octet(mask, i) != 0; ++i) {
        if (Octet(mask, i) != Octet(ip, i)) {
            return false;
        }
    }
    return true;
}

bool PassesMacMask(const std::string& mask, const std::string& mac) {
    if (mask.empty() || mask == mac) {
        return true;
    }
    const size_t star = mask.find('*');
    // With mask "02:5A*" the star is at 5, so the first five characters must match; text after the
    // star is ignored. A MAC shorter than the prefix fails.
    return star != std::string::npos && mac.compare(0, star, mask, 0, star) == 0;
}

} // namespace

std::optional<uint32_t> IpControlValue(std::string_view text) {
    uint32_t address = 0;
    int fields = 0;
    size_t pos = 0;
    for (;;) {
        uint32_t value = 0;
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            // Checking at each digit keeps the value from overflowing and also refuses padded
            // fields such as "0000".
            if (++digits > 3 || value > 255) {
                return std::nullopt;
            }
            ++pos;
        }
        address = address << 8 | value;
        ++fields;
        if (pos == text.size()) {
            break;
        }
        if (text[pos] != '.' || fields == 4) {
            return std::nullopt;
        }
        ++pos;
    }
    // Missing trailing fields become zero: "10.1" leaves 0x0A01 after two fields and shifts by 16
    // to 10.1.0.0. At least one field is always counted, so the shift never exceeds 24 bits.
    return address << (8 * (4 - fields));
}

std::string IpModeText(uint32_t mode) {
    switch (mode) {
    case kDiscoveryIpModeFixed:
        return "Fixed IP";
    case kDiscoveryIpModeDhcp:
        return "DHCP";
    case kDiscoveryIpModePppoe:
        return "PPPoE (ADSL)";
    default:
        return {};
    }
}

DiscoveryRowTexts MakeDiscoveryRowTexts(const DiscoveryDeviceInfo& info, uint32_t lengthWord) {
    DiscoveryRowTexts texts;
    texts.ip = DiscoveryAddressText(info.ipAddress);
    texts.mac = DiscoveryMacText(info.mac);
    texts.basePort = std::to_string(static_cast<int32_t>(info.basePort));
    texts.httpPort = std::to_string(static_cast<int32_t>(info.httpPort));
    texts.ipMode = IpModeText(info.ipMode);
    if (lengthWord > 40) {
        texts.hasModel = true;
        texts.model = DiscoveryFieldText(info.modelName);
        texts.firmware = DiscoveryFieldText(info.firmwareVersion);
    }
    return texts;
}

bool IsDiscoveryReply(const DiscoveryPacket& packet) {
    return packet.magic == kDiscoveryReplyMagic && packet.type == kDiscoveryTypeReply;
}

bool IsSelfTestReply(const DiscoveryPacket& packet) {
    return IsDiscoveryReply(packet) &&
           DiscoveryFieldText(packet.info.modelName) == kDiscoveryTestModel;
}

bool ShouldNotifyCollision(DuplicateNotify mode, bool addressListed, const std::string& ip,
                           std::string& lastNotified) {
    switch (mode) {
    case DuplicateNotify::Always:
        return addressListed;
    case DuplicateNotify::Once:
        // Only the latest address is remembered, so listed replies from A, A, B, A give notices
        // for the first A, for B and for the last A.
        if (!addressListed || lastNotified == ip) {
            return false;
        }
        lastNotified = ip;
        return true;
    case DuplicateNotify::Never:
        break;
    }
    return false;
}

bool PassesDiscoveryFilter(const DiscoveryFilter& filter, uint32_t ip, const std::string& mac) {
    const bool mask = filter.kind == DiscoveryFilterKind::Mask;
    const bool range = filter.kind == DiscoveryFilterKind::Range;
    switch (filter.mode) {
    case DiscoveryFilterMode::None:
        return true;
    case DiscoveryFilterMode::IpAddress:
        if (mask) {
            return PassesIpMask(filter.ipMask, ip);
        }
        return range && filter.ipFrom <= ip && ip <= filter.ipTo;
    case DiscoveryFilterMode::MacAddress: {
        const std::string upper = UpperCase(mac);
        if (mask) {
            return PassesMacMask(UpperCase(filter.macMask), upper);
        }
        // Text order puts a longer text after its own prefix, so an upper bound of "02:5A"
        // excludes "02:5A:3C:A4:00:17", while the same text as lower bound includes it.
        return range && UpperCase(filter.macFrom) <= upper && upper <= UpperCase(filter.macTo);
    }
    }
    return false;
}

bool IsInvertedIpRange(const DiscoveryFilter& filter) {
    return filter.mode == DiscoveryFilterMode::IpAddress &&
           filter.kind == DiscoveryFilterKind::Range && filter.ipFrom > filter.ipTo;
}

std::vector<size_t> RowsAddedAsServers(const std::vector<std::string>& checkedIps,
                                       const std::set<std::string>& serversBefore,
                                       const std::set<std::string>& serversAfter) {
    std::vector<size_t> rows;
    std::set<std::string> taken;
    for (size_t i = 0; i < checkedIps.size(); ++i) {
        const std::string& ip = checkedIps[i];
        // The insert comes last so that an address is marked as taken only when its row qualifies.
        // For checked rows A, B, A with B a server before and both servers after, the result is
        // row 0 alone.
        if (serversBefore.count(ip) == 0 && serversAfter.count(ip) != 0 &&
            taken.insert(ip).second) {
            rows.push_back(i);
        }
    }
    return rows;
}
