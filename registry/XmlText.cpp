/*
 * Filters text down to what XML 1.0 can carry and escapes it. XmlEscapedText passes its input
 * through XmlCharacters, which decodes one character at a time with DecodeUtf8 and copies, drops
 * or replaces it. The escaping can then go byte by byte, since no byte of a multi-byte UTF-8
 * character is below 0x80.
 */
#include "registry/XmlText.h"

#include <cstdint>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code point of the UTF-8 character at text[pos] and its length; 0 for an invalid byte.
size_t DecodeUtf8(std::string_view text, size_t pos, uint32_t& value) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms and are left out here. Longer overlong forms
    // fail against minimum: E0 80 AF decodes to 0x2F, below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (pos + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string XmlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t value = 0;
        const size_t length = DecodeUtf8(text, pos, value);
        if (length == 0 || value == 0xFFFE || value == 0xFFFF) {
            out += kReplacement;
            // An invalid byte advances by one only, so a good character right behind it survives:
            // C3 41 becomes U+FFFD and "A".
            pos += length == 0 ? 1 : length;
            continue;
        }
        if (value >= 0x20 || value == '\t' || value == '\n' || value == '\r') {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

std::string XmlEscapedText(std::string_view text) {
    std::string out;
    for (char c : XmlCharacters(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // An XML parser turns a literal carriage return into a line feed, but keeps one written as
        // a reference.
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
