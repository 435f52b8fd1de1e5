/*
 * Walks the getifaddrs list once and copies each IPv4 address of an interface that is up into a
 * NetAdapter before the list is freed. An interface with two IPv4 addresses gives two entries of
 * the same name.
 */
#include "platform/NetAdapters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

int ListNetAdapters(std::vector<NetAdapter>& adapters) {
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // The fallback keeps a failure from being returned as 0, which means success.
        return errno != 0 ? errno : EIO;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface can be listed without an address, so the null test must come first.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET ||
            (it->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        NetAdapter adapter;
        adapter.name = it->ifa_name != nullptr ? it->ifa_name : "";
        adapter.address =
            ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        if (it->ifa_netmask != nullptr) {
            adapter.netmask =
                ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
        }
        adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return 0;
}

} // namespace platform
