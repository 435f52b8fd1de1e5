// Which program holds a local UDP port, read from /proc in place of the Windows UDP owner table.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The process id that holds local UDP port `port` (IPv4, or an IPv6 socket that also takes
// IPv4), 0 when no process of those this user may inspect holds it, -1 when the socket tables
// cannot be read. When several sockets hold the port, the last one listed counts, an IPv4 one
// before any IPv6 one.
int FindUdpPortOwner(uint16_t port);

// The program of process `pid`: its executable path when readable, else its command name.
// False when neither can be read (the process is gone or belongs to another user).
bool ReadProcessPath(int pid, std::string& path);

} // namespace platform
