// Flush of the host's IPv4 neighbour (ARP) table, what "arp -d" does on the design's platform,
// so a device that changed its MAC address is reached again at once.
#pragma once

namespace platform {

// Deletes every dynamic IPv4 neighbour entry through rtnetlink. Returns the number of entries
// deleted, or -1 when the table could not be read. Without the right to change the table the
// deletions fail quietly and 0 is returned.
int FlushNeighbourTable();

} // namespace platform
