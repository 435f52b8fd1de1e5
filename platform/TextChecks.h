// Checks of texts a user types or a file holds: ports, IPv4 addresses and masks, MAC addresses
// and host names. Every dialog that takes one of these uses the same rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// A port: decimal digits only (no sign, no blank), 1 to 65535.
std::optional<uint16_t> ParsePortText(std::string_view text);

// A dotted IPv4 address of four decimal octets 0 to 255, in host byte order.
std::optional<uint32_t> ParseIpv4(std::string_view text);
// "a.b.c.d" of an address in host byte order.
std::string_view FormatIpv4(uint32_t address, std::array<char, 16>& buffer);

// A subnet mask whose one bits are contiguous from the top (0 and 255.255.255.255 included).
bool IsContiguousMask(uint32_t mask);

// Six groups of two hexadecimal digits separated by ':' or '-' (either case).
std::optional<std::array<uint8_t, 6>> ParseMacText(std::string_view text);

// A host name of dot-separated labels of letters, digits and '-' (not at a label's ends), at
// most 253 characters; a trailing dot is allowed.
bool IsHostName(std::string_view text);

} // namespace platform
