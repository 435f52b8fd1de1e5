// What the options dialog accepts: the DDNS server as a dotted IPv4 address or a host name
// (empty: none), the browser as an executable program. Each check returns the message to show,
// empty when the value is good.
#pragma once

#include <string>

std::string CheckDdnsServerAddress(const std::string& text);
// `defaultBrowser` stands for the desktop's URL handler and is always accepted; a path with a
// '/' must be an executable file, a bare name a program found in PATH.
std::string CheckBrowserPath(const std::string& path, const std::string& defaultBrowser);
