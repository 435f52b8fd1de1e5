// Cutting UTF-8 text without splitting a character, in place of the Windows wide-string
// buffers whose limits count UTF-16 units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Length in bytes of the longest prefix of `text` that is at most `maxBytes` long and does not
// end inside a UTF-8 sequence. Bytes that are not valid UTF-8 count as one character each.
size_t Utf8PrefixBytes(std::string_view text, size_t maxBytes);

// Length in bytes of the longest prefix of `text` that holds at most `maxUnits` UTF-16 code units
// (a character above U+FFFF counts two and is never split).
size_t Utf16UnitPrefixBytes(std::string_view text, size_t maxUnits);

// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The text converted to UTF-8 from a legacy code page named as iconv names it ("WINDOWS-1252"),
// for files written by programs that used the system's ANSI code page. A byte the code page
// does not define becomes U+FFFD; an unknown code page converts every byte above 0x7F so.
std::string LegacyToUtf8(std::string_view text, const std::string& codePage);

// The reverse: UTF-8 `text` in the legacy code page `codePage`. False when a character has no
// byte there, or is not valid UTF-8; each such character becomes '?'.
bool Utf8ToLegacy(std::string_view text, const std::string& codePage, std::string& out);

} // namespace platform
