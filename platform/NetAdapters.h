// The PC's IPv4 network adapters, in place of the Windows adapter list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetAdapter {
    std::string name;
    uint32_t address = 0; // host order
    uint32_t netmask = 0; // host order
    bool loopback = false;
};

// Every IPv4 address of an adapter that is up, one entry per address, in the system's order.
// 0, or the errno value of the failure (ENOMEM when memory for the list cannot be had).
int ListNetAdapters(std::vector<NetAdapter>& adapters);

} // namespace platform
