// Neighbour-table flush over an rtnetlink socket: one dump request, then one delete request
// per dynamic IPv4 entry. Every message length of the kernel's reply is checked before use.
#include "platform/NeighbourTable.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// One row to delete. The kernel finds a neighbour by interface and address together, so ReadDump
// stores both and SendRequest puts both into the delete request.
struct NeighbourEntry {
    int ifindex = 0;
    // In network byte order: the bytes are copied out of one message and into another without
    // conversion.
    std::array<uint8_t, 4> address{};
};

// Owns the descriptor, so each return path of FlushNeighbourTable closes it. Copying is deleted
// because two owners would close the same descriptor twice.
class NetlinkSocket {
  public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ >= 0) {
            // Without a timeout, recv in ReadDump or ReadAck would block for good if the kernel
            // sent nothing. The two seconds apply to each recv, not to the whole flush.
            timeval timeout{2, 0};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Sent as it lies in memory, so the field order is the message format: 16 bytes of header, 12 of
// body, 4 of attribute header and 4 of address, 36 in all and without padding.
struct NeighbourRequest {
    nlmsghdr header;
    ndmsg body;
    rtattr dstAttr;
    std::array<uint8_t, 4> dst;
};

// A null `entry` gives the dump request, which is header and body only; otherwise the interface
// and an address attribute are added to name one row.
bool SendRequest(int fd, uint16_t type, uint16_t flags, uint32_t seq, const NeighbourEntry* entry) {
    NeighbourRequest request{};
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    request.header.nlmsg_seq = seq;
    request.body.ndm_family = AF_INET;
    size_t length = NLMSG_LENGTH(sizeof(ndmsg));
    if (entry != nullptr) {
        request.body.ndm_ifindex = entry->ifindex;
        request.dstAttr.rta_type = NDA_DST;
        request.dstAttr.rta_len = RTA_LENGTH(sizeof request.dst);
        request.dst = entry->address;
        // For a delete this is 28 bytes of header and body plus 8 of attribute, 36. The dump stays
        // at 28, so the zeroed attribute is not sent.
        length = NLMSG_ALIGN(length) + RTA_LENGTH(sizeof request.dst);
    }
    request.header.nlmsg_len = static_cast<uint32_t>(length);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(length);
}

// Reads the dump reply; false when it could not be read to its end.
bool ReadDump(int fd, uint32_t seq, std::vector<NeighbourEntry>& entries) {
    // Each recv takes one datagram, and whatever does not fit is lost, hence the generous size.
    std::vector<uint8_t> buffer(32768);
    // A dump may span several datagrams, so reading goes on until NLMSG_DONE. An error message, a
    // timeout or an empty read ends it with false, and the caller then deletes nothing.
    for (;;) {
        ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
            return false;
        }
        int left = static_cast<int>(received);
        for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(msg, left);
             msg = NLMSG_NEXT(msg, left)) {
            if (msg->nlmsg_seq != seq) {
                continue;
            }
            if (msg->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (msg->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            if (msg->nlmsg_type != RTM_NEWNEIGH || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
                continue;
            }
            const auto* body = static_cast<const ndmsg*>(NLMSG_DATA(msg));
            // Permanent entries were set by hand and NUD_NOARP ones need no resolution; neither is
            // learned from the network, so both stay.
            if (body->ndm_family != AF_INET || (body->ndm_state & (NUD_NOARP | NUD_PERMANENT))) {
                continue;
            }
            // Bytes left for attributes after header and body: a message of 76 bytes leaves 48.
            // RTA_OK and RTA_NEXT count this down, which keeps the walk inside the message.
            int attrLeft = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
            for (auto* attr = reinterpret_cast<rtattr*>(
                     reinterpret_cast<uint8_t*>(NLMSG_DATA(msg)) + NLMSG_ALIGN(sizeof(ndmsg)));
                 RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
                // The payload test guards the copy of four bytes into the fixed array below.
                if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == 4) {
                    NeighbourEntry entry;
                    entry.ifindex = body->ndm_ifindex;
                    std::memcpy(entry.address.data(), RTA_DATA(attr), 4);
                    entries.push_back(entry);
                }
            }
        }
    }
}

// The kernel's acknowledgement of one request: 0, or the negative errno it reports.
int ReadAck(int fd, uint32_t seq) {
    std::array<uint8_t, 4096> buffer{};
    ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) {
        return -EIO;
    }
    int left = static_cast<int>(received);
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(msg, left);
         msg = NLMSG_NEXT(msg, left)) {
        // An acknowledgement is an NLMSG_ERROR message whose error field is 0, so success and
        // refusal both arrive here.
        if (msg->nlmsg_seq == seq && msg->nlmsg_type == NLMSG_ERROR &&
            msg->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            return static_cast<const nlmsgerr*>(NLMSG_DATA(msg))->error;
        }
    }
    return -EIO;
}

} // namespace

int FlushNeighbourTable() {
    NetlinkSocket netlink;
    if (netlink.fd() < 0) {
        return -1;
    }
    uint32_t seq = 1;
    std::vector<NeighbourEntry> entries;
    if (!SendRequest(netlink.fd(), RTM_GETNEIGH, NLM_F_DUMP, seq, nullptr) ||
        !ReadDump(netlink.fd(), seq, entries)) {
        return -1;
    }
    int deleted = 0;
    // Deleting starts only after the dump has been read to its end, so acknowledgements do not mix
    // with dump messages on the shared socket.
    for (const NeighbourEntry& entry : entries) {
        ++seq;
        // A refused delete, such as for an entry that has expired since the dump, is left out of
        // the count and the loop goes on.
        if (SendRequest(netlink.fd(), RTM_DELNEIGH, NLM_F_ACK, seq, &entry) &&
            ReadAck(netlink.fd(), seq) == 0) {
            ++deleted;
        }
    }
    return deleted;
}

} // namespace platform
