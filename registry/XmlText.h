// Record texts as XML character data: what XML 1.0 cannot carry is left out, so a file the
// console writes is well-formed whatever a server's name holds.
#pragma once

#include <string>
#include <string_view>

// The text with the control characters XML 1.0 forbids (all below 0x20 but tab, line feed and
// carriage return) left out, and every byte that is not part of a UTF-8 character (or that
// encodes U+FFFE or U+FFFF) replaced by U+FFFD.
std::string XmlCharacters(std::string_view text);

// XmlCharacters of the text with &, <, > and the double quote written as the predefined entity
// references and a carriage return as "&#13;", so that a reader gets the text back as it was.
std::string XmlEscapedText(std::string_view text);
