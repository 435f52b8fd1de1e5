// UTF-8 prefix cuts for fixed-size text limits.
#include "platform/Utf8.h"

#include <iconv.h>

namespace platform {
namespace {

// Length of the valid UTF-8 sequence starting at text[pos], or 1 for an invalid byte.
size_t SequenceLength(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    unsigned minimum = 0;
    unsigned value = lead;
    // 0xC0 and 0xC1 could only begin overlong forms and leads above 0xF4 only values past
    // U+10FFFF, so they fall through to the invalid case, as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07;
    } else {
        return 1;
    }
    // A sequence cut off by the end of the text counts as invalid, one byte at a time.
    if (pos + length > text.size()) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return 1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80, and the surrogate range, such as ED A0 80, which
    // have the right byte pattern but are not valid UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 1;
    }
    return length;
}

} // namespace

size_t Utf8PrefixBytes(std::string_view text, size_t maxBytes) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t length = SequenceLength(text, pos);
        // Stops before a character that would not fit whole: "aé" with a limit of 2 gives 1,
        // because the second character needs bytes 2 and 3.
        if (pos + length > maxBytes) {
            break;
        }
        pos += length;
    }
    return pos;
}

size_t Utf16UnitPrefixBytes(std::string_view text, size_t maxUnits) {
    size_t pos = 0;
    size_t units = 0;
    while (pos < text.size()) {
        const size_t length = SequenceLength(text, pos);
        // Only four-byte sequences lie above U+FFFF and need a surrogate pair. An invalid byte
        // counts as one unit.
        const size_t need = length == 4 ? 2 : 1;
        if (units + need > maxUnits) {
            break;
        }
        units += need;
        pos += length;
    }
    return pos;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = SequenceLength(text, pos);
        // SequenceLength returns 1 for ASCII and for an invalid byte alike; the high bit tells
        // them apart.
        if (length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string LegacyToUtf8(std::string_view text, const std::string& codePage) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() * 2);
    // A failed open is not an early exit: ASCII is still copied, and the test in the loop keeps
    // iconv from being called with the invalid handle.
    iconv_t converter = iconv_open("UTF-8", codePage.c_str());
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c);
            continue;
        }
        // One byte at a time: in these single-byte code pages every byte is a character.
        char in = c;
        char* inPtr = &in;
        size_t inLeft = 1;
        char buffer[8];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // `buffer` is fresh for each byte, and iconv moves outPtr past what it wrote, so the
        // difference is the length of the converted character.
        if (converter != reinterpret_cast<iconv_t>(-1) &&
            iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
        } else {
            out.append(kReplacement);
        }
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(converter);
    }
    return out;
}

bool Utf8ToLegacy(std::string_view text, const std::string& codePage, std::string& out) {
    out.clear();
    out.reserve(text.size());
    iconv_t converter = iconv_open(codePage.c_str(), "UTF-8");
    const bool haveConverter = converter != reinterpret_cast<iconv_t>(-1);
    bool whole = true;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = SequenceLength(text, pos);
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80) {
            out.push_back(text[pos]);
            pos += length;
            continue;
        }
        // One character at a time, so one that the code page lacks costs only its own place.
        char in[4];
        text.copy(in, length, pos);
        char* inPtr = in;
        size_t inLeft = length;
        char buffer[8];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const bool valid = length > 1; // a lone byte here is not UTF-8
        if (valid && haveConverter &&
            iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
            inLeft == 0) {
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
        } else {
            out.push_back('?');
            whole = false;
        }
        pos += length;
    }
    if (haveConverter) {
        iconv_close(converter);
    }
    return whole;
}

} // namespace platform
