// The ANSI code page of the Windows program, in which devices keep the login ID and password
// that it set: one setting for the process, as the system's code page was (iconv's name).
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kDefaultAnsiCodePage[] = "WINDOWS-1252";

// The code page in use; kDefaultAnsiCodePage until set.
std::string AnsiCodePage();
void SetAnsiCodePage(const std::string& codePage);

// `text` (UTF-8) in the ANSI code page, as a device gets it; false when a character has no byte
// there (its place then holds '?', the Windows conversion's default character).
bool ToAnsi(std::string_view text, std::string& out);

} // namespace platform
