/*
 * Finds the process behind a UDP port in two steps: the kernel's socket tables give the inodes of
 * the sockets on the port, then the descriptor links under /proc are searched for a process that
 * has one open. FindUdpPortOwner runs both steps, and ReadProcessPath turns a process id into a
 * program path or name. Nothing is locked or kept between calls, so processes may end meanwhile; a
 * lookup that fails for this reason counts as no match.
 */
#include "platform/PortOwner.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// Socket inodes of the rows of a /proc/net/udp-style table whose local port is `port`, in
// table order; false when the table cannot be opened.
bool ReadUdpTable(const char* file, uint16_t port, std::vector<unsigned long>& inodes) {
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The queue pair and the timer pair are each joined by a colon and read as one word, which
        // makes the inode the tenth word although the title line has more names.
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        size_t colon = local.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        char* end = nullptr;
        // Address and port are hexadecimal: "0100007F:0035" gives port 0x35, which is 53.
        unsigned long rowPort = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (*end != '\0' || rowPort != port) {
            continue;
        }
        unsigned long value = std::strtoul(inode.c_str(), &end, 10);
        if (*end == '\0' && value != 0) {
            inodes.push_back(value);
        }
    }
    return true;
}

// Picks the process directories out of /proc and the descriptors out of an fd directory, passing
// over ".", ".." and names such as "self".
bool IsNumber(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// The process with a descriptor on socket `inode`, 0 when none can be seen.
int FindSocketOwner(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    int owner = 0;
    // The owner is tested here instead of returning from inside, so both directory handles are
    // closed on the way out.
    while (owner == 0) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) {
            break;
        }
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue; // another user's process, or gone
        }
        while (const dirent* fd = readdir(fds)) {
            if (!IsNumber(fd->d_name)) {
                continue;
            }
            char target[64];
            const std::string link = fdDir + "/" + fd->d_name;
            // readlink writes no terminator, so one byte is kept for it. A longer link is cut to
            // 63 characters and cannot match, since `wanted` has 29 at most.
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                if (wanted == target) {
                    owner = std::atoi(entry->d_name);
                    break;
                }
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return owner;
}

} // namespace

int FindUdpPortOwner(uint16_t port) {
    // The IPv4 table first: an IPv6 socket on the port counts only when no IPv4 one holds it.
    std::vector<unsigned long> ipv4Inodes, ipv6Inodes;
    bool ipv4 = ReadUdpTable("/proc/net/udp", port, ipv4Inodes);
    bool ipv6 = ReadUdpTable("/proc/net/udp6", port, ipv6Inodes);
    // One missing table is no error: a host without IPv6 has no udp6 file.
    if (!ipv4 && !ipv6) {
        return -1;
    }
    for (const auto* inodes : {&ipv4Inodes, &ipv6Inodes}) {
        // Backwards, so the last socket listed is tried first; an earlier one is used only when no
        // owner can be seen for the later ones.
        for (auto it = inodes->rbegin(); it != inodes->rend(); ++it) {
            if (int owner = FindSocketOwner(*it); owner > 0) {
                return owner;
            }
        }
    }
    return 0;
}

bool ReadProcessPath(int pid, std::string& path) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        path = target;
        return true;
    }
    // The link cannot be read for many processes of other users, while the command name usually
    // can. The kernel cuts that name to 15 characters, and it holds no directory.
    std::ifstream comm(base + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) {
        path = name;
        return true;
    }
    return false;
}

} // namespace platform
