// The shared text checks.
#include "platform/TextChecks.h"

#include <cstdio>

namespace platform {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsLabelChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

} // namespace

std::optional<uint16_t> ParsePortText(std::string_view text) {
    // Five digits are at most 99999, so the sum below cannot overflow. Leading zeros pass: "00080"
    // gives 80.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<uint32_t> ParseIpv4(std::string_view text) {
    uint32_t address = 0;
    size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
        const size_t start = pos;
        uint32_t value = 0;
        // Stops after three digits; a fourth, as in "1234", is then caught by the last test below.
        while (pos < text.size() && IsDigit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255 || (pos < text.size() && IsDigit(text[pos]))) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    // Refuses anything after the fourth octet, such as a blank or a fifth group.
    if (pos != text.size()) {
        return std::nullopt;
    }
    return address;
}

std::string_view FormatIpv4(uint32_t address, std::array<char, 16>& buffer) {
    const int length =
        std::snprintf(buffer.data(), buffer.size(), "%u.%u.%u.%u", (address >> 24) & 0xFF,
                      (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return std::string_view(buffer.data(), static_cast<size_t>(length));
}

bool IsContiguousMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

std::optional<std::array<uint8_t, 6>> ParseMacText(std::string_view text) {
    if (text.size() != 17) {
        return std::nullopt;
    }
    std::array<uint8_t, 6> mac{};
    // The first separator sets the one for the whole text, so a mix of ':' and '-' is refused. The
    // length test above makes each index used here valid.
    const char separator = text[2];
    if (separator != ':' && separator != '-') {
        return std::nullopt;
    }
    for (size_t i = 0; i < 6; ++i) {
        // Each group takes three places with its separator, so the groups start at 0, 3, 6, 9, 12
        // and 15.
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator) {
            return std::nullopt;
        }
        const int high = HexValue(text[at]);
        const int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        mac[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return mac;
}

bool IsHostName(std::string_view text) {
    // Only one dot is dropped: "host.." becomes "host.", whose last label is empty and fails.
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 253) {
        return false;
    }
    size_t labelStart = 0;
    // Runs one step past the last character so that the final label is checked like those before a
    // dot. The end test must stay first, as text[pos] does not exist there.
    for (size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos == text.size() || text[pos] == '.') {
            const std::string_view label = text.substr(labelStart, pos - labelStart);
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
                return false;
            }
            labelStart = pos + 1;
        } else if (!IsLabelChar(text[pos])) {
            return false;
        }
    }
    return true;
}

} // namespace platform
