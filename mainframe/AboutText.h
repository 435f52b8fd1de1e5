// What the about box says: the program's name and the build's version.
#pragma once

#include <string>

// The version the program was built as ("1.0.0").
std::string BuildVersion();
// "Velmoor\nVersion <version>\n\n" and one line about the program.
std::string AboutBoxText(const std::string& version);
