// Multicast and UDP media set-up: the instance's multicast parameters and sending socket, the
// shared UDP sending sockets, per-channel multicast receivers, and the handlers of ids 0xF01-0xF06.
#include "quevo/src/quevo_media.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <unistd.h>

namespace quevo {
namespace {

// Sets up the sockets that carry media outside the TCP connections and answers the commands that
// start, stop or change them. A request enters through cmd_r_process_mcast, is worked by
// mcast_handle, and a reply goes back on the same command connection. Channel and instance media
// state is made on first use and freed by the two free functions at the end. The server's group
// parameters are shared under mcast_lock, the pool of UDP sockets under udp_lock, and a channel's
// receivers under its own lock. Send buffers must exist before send_mode names a sending mode.
constexpr int kMcastSize = sizeof(quevo_params_multicast_t);
// Bodies are copied as raw structs, so a request with a body must match its struct's size exactly
// before the memcpy.
constexpr int kUdpOutSize = sizeof(quevo_udp_out_t);

// Used for log lines. The default branch serves CMD_STOP_UDP, matching the default branch of
// mcast_handle, so a new id needs a case in both.
const char* mcast_cmd_name(uint32_t id) {
    switch (id) {
    case CMD_GET_MCAST_PARAMS:
        return "CMD_GET_MCAST_PARAMS";
    case CMD_START_MCAST:
        return "CMD_START_MCAST";
    case CMD_STOP_MCAST:
        return "CMD_STOP_MCAST";
    case CMD_CHANGED_MCAST:
        return "CMD_CHANGED_MCAST";
    case CMD_START_UDP:
        return "CMD_START_UDP";
    default:
        return "CMD_STOP_UDP";
    }
}

int is_multicast_IP(uint32_t addr_net) {
    const uint8_t first = static_cast<uint8_t>(ntohl(addr_net) >> 24);
    return first >= 224 && first <= 239;
}

// The group address text of a block, NUL-terminated whatever the sender put there.
void mcast_addr_text(const quevo_params_multicast_t* p, char out[sizeof(p->addr) + 1]) {
    // The field may be filled to its last byte without a NUL, hence the output array one byte
    // longer than the field.
    memcpy(out, p->addr, sizeof(p->addr));
    out[sizeof(p->addr)] = '\0';
}

// Without a callback the result stays 0, which the start handlers take as consent; a nonzero
// result from the callback refuses the start.
int call_accept_rcv(quevo_instance_t* inst, intptr_t peer, int chnl, int event, char* data,
                    int size) {
    int retval = 0;
    if (inst->accept_rcv)
        QUEVO_GUARD(retval =
                        inst->accept_rcv(inst->user_data, peer, chnl, event, data, size, 0, 0));
    return retval;
}

// The two 64 KiB send buffers of a channel that sends by multicast or UDP.
int alloc_send_buffers(chnl_media_t* m) {
    // A buffer left from an earlier start is kept, so a repeated start allocates nothing. When the
    // second allocation fails the first one stays in place, and the caller has to run
    // free_send_buffers.
    for (uint8_t*& b : m->send_buff) {
        if (!b)
            b = static_cast<uint8_t*>(malloc(QUEVO_MCAST_SEND_BUFF));
        if (!b)
            return QUEVO_ERR_NOMEM;
    }
    return 0;
}

// Setting the pointers to null makes a second call harmless and lets alloc_send_buffers allocate
// again.
void free_send_buffers(chnl_media_t* m) {
    for (uint8_t*& b : m->send_buff) {
        free(b);
        b = nullptr;
    }
}

// Reply block: the instance's parameters with the port of this channel's pair.
void mcast_reply_params(quevo_instance_t* inst, inst_media_t* im, int chnl,
                        quevo_params_multicast_t* out) {
    {
        // The copy is made under the lock so that a reply can't mix old and new parameters while
        // init_s_mcast_change is writing.
        std::lock_guard<std::mutex> guard(im->mcast_lock);
        *out = inst->mcast_params;
    }
    // The client's first channel has no number yet (-1); it uses the first pair.
    const uint32_t n = chnl > 0 ? static_cast<uint32_t>(chnl) : 0u;
    // Two ports belong to a channel, the first for video and the next for audio. With a base port
    // of 5000, channel 3 gets 5006, and its receiver opens 5006 and 5007. reinit_r_mcast_peer
    // repeats this sum and must stay in step with it.
    out->port += 2u * n;
}

// Returns the index into peer->chnls, not the channel number kept in chnl_t, or -1 when no open
// channel sends by multicast. The media pointer is loaded directly so that looking at a channel
// doesn't create its state.
int first_mcast_chnl_number(peer_t* peer) {
    for (int i = 0; i < peer->chnl_count; ++i) {
        chnl_t& c = peer->chnls[i];
        if (!c.open.load(std::memory_order_acquire))
            continue;
        chnl_media_t* m = c.media.load(std::memory_order_acquire);
        if (m && m->send_mode.load() == SEND_MCAST)
            return i;
    }
    return -1;
}

// Tells every peer with a multicast channel about new parameters.
int notify_mcast_changed(quevo_instance_t* inst, const quevo_params_multicast_t& params) {
    int count = 0;
    if (quevo_get_peer_count(inst, &count) != 0)
        return QUEVO_ERR_LIST;
    std::vector<intptr_t> peers;
    try {
        // One entry more than the count keeps the array non-empty when there are no peers.
        peers.resize(static_cast<size_t>(count) + 1);
    } catch (const std::bad_alloc&) {
        return QUEVO_ERR_NOMEM;
    }
    if (quevo_get_peers(inst, static_cast<int>(peers.size()), peers.data(), &count) != 0)
        return QUEVO_ERR_LIST;
    for (int i = 0; i < count; ++i) {
        // The list holds handles, so a peer that has gone since it was taken is not found and is
        // skipped. A peer that is found must be given back with peer_release, on the path without
        // a multicast channel too.
        peer_t* peer = peer_find(peers[static_cast<size_t>(i)], &inst->peer_list);
        if (!peer)
            continue;
        // One command per peer is enough, because the handler of CMD_CHANGED_MCAST walks the
        // peer's channels and works out each port from the base port sent here.
        int slot = first_mcast_chnl_number(peer);
        if (slot >= 0)
            quevo_command(&peer->chnls[slot], CMD_CHANGED_MCAST, &params, kMcastSize, nullptr,
                          nullptr, 0);
        peer_release(peer);
    }
    return 0;
}

// Checks the new parameters completely before storing them, so a refused set leaves the current
// one untouched. Peers are told when the address, port, packet size or TTL differs; a new
// target_bitrate alone is stored without a message.
int init_s_mcast_change(quevo_instance_t* inst, const quevo_params_multicast_t* np) {
    inst_media_t* im = inst_media(inst);
    if (!im)
        return QUEVO_ERR_NOMEM;
    std::unique_lock<std::mutex> guard(im->mcast_lock);
    quevo_params_multicast_t& cur = inst->mcast_params;
    char addr[sizeof(np->addr) + 1];
    mcast_addr_text(np, addr);
    bool changed = false;
    // The address is parsed again only when one of these three values differs. The stored address
    // is kept terminated, so comparing it as text is enough.
    if (strncmp(addr, cur.addr, sizeof(cur.addr)) != 0 || np->port != cur.port ||
        np->packet_size != cur.packet_size) {
        in_addr a{};
        // inet_pton accepts dotted IPv4 text only, so a host name is refused here, as is an
        // address outside 224 to 239.
        if (inet_pton(AF_INET, addr, &a) != 1 || a.s_addr == 0 || a.s_addr == INADDR_BROADCAST ||
            !is_multicast_IP(a.s_addr)) {
            quevo_log(5, "dbg: error init_s_mcast is_multicast_IP addr(%s), port(%d), ttl(%d)\n",
                      addr, static_cast<int>(np->port), static_cast<int>(np->ttl));
            return QUEVO_ERR_SOCKET;
        }
        changed = true;
    }
    const bool ttl_changed = np->ttl != cur.ttl;
    // This check has to come before the bitrate check, which divides by packet_size.
    if (np->packet_size < 40 || np->packet_size > 65536) {
        quevo_log(5, "dbg: error init_s_mcast invalid packet_size(%d)\n",
                  static_cast<int>(np->packet_size));
        return QUEVO_ERR_PARAM;
    }
    // The bitrate must fill at least one packet per second. With packet_size 1000, a
    // target_bitrate of 8000 gives 8000 / 8 / 1000 = 1 and passes, while 7999 gives 999 / 1000 = 0
    // and is refused.
    if (np->target_bitrate < 1 || np->target_bitrate / 8 / np->packet_size < 1) {
        quevo_log(5, "dbg: error init_s_mcast invalid target_bitrate(%d)\n",
                  static_cast<int>(np->target_bitrate));
        return QUEVO_ERR_PARAM;
    }
    cur = *np;
    // Replaces the raw address bytes by the checked text; the next line ends it inside the field,
    // since addr is one byte longer.
    memcpy(cur.addr, addr, sizeof(cur.addr));
    cur.addr[sizeof(cur.addr) - 1] = '\0';
    quevo_log(5, "dbg: init_s_mcast addr(%s), port(%d), ttl(%d)\n", cur.addr,
              static_cast<int>(cur.port), static_cast<int>(cur.ttl));
    // An open sending socket takes the new TTL at once. Without one nothing is lost, because
    // init_s_mcast_socket reads the stored TTL when it creates the socket. A failure here is
    // logged and the new parameters stay in force.
    if (ttl_changed && im->mcast_sock >= 0) {
        const int ttl = static_cast<int>(cur.ttl);
        if (setsockopt(im->mcast_sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
            quevo_log(5, "dbg: error init_s_mcast setsockopt addr(%s), port(%d), ttl(%d)\n",
                      cur.addr, static_cast<int>(cur.port), ttl);
    }
    // Notifying sends commands to peers, so it works on a copy with the lock released. Holding
    // mcast_lock meanwhile would block handlers that need it in mcast_reply_params.
    const quevo_params_multicast_t now = cur;
    guard.unlock();
    if (changed || ttl_changed)
        return notify_mcast_changed(inst, now);
    return 0;
}

// Replaces the instance's multicast sending socket. The old one is closed first, so after a
// failure the instance has none.
int init_s_mcast_socket(quevo_instance_t* inst) {
    inst_media_t* im = inst_media(inst);
    if (!im)
        return QUEVO_ERR_NOMEM;
    close_s_mcast(inst);
    const char* addr = inst->params.localaddr;
    int ttl;
    {
        std::lock_guard<std::mutex> guard(im->mcast_lock);
        ttl = static_cast<int>(inst->mcast_params.ttl);
    }
    // Tries up to 1000 local ports, 3333 to 4332, and keeps the first that can be opened. This is
    // the port sent from; the group's port is in mcast_params.
    for (int port = 3333; port <= 4332; ++port) {
        int sock = -1;
        if (sock_create_udp(&sock, port, addr, ttl, 0, 1) != 0) {
            quevo_log(5, "dbg: error init_s_mcast sock_create_udp addr(%s), port(%d), ttl(%d)\n",
                      addr, port, ttl);
            continue;
        }
        const int size = QUEVO_MCAST_SNDBUF;
        // Unlike a port that can't be opened, a refused buffer size ends the search.
        if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
            quevo_log(5,
                      "dbg: error init_s_mcast setsockopt SO_SNDBUF addr(%s), port(%d), ttl(%d)\n",
                      addr, port, ttl);
            close(sock);
            return QUEVO_ERR_SOCKET;
        }
        im->mcast_sock = sock;
        return 0;
    }
    return QUEVO_ERR_SOCKET;
}

// Counts the other peers whose first open channel sends by UDP.
int count_udp_peers(quevo_instance_t* inst, peer_t* self) {
    int count = 0;
    // The list lock is held for the whole walk, which keeps the items vector from changing under
    // the loop.
    std::lock_guard<std::mutex> guard(inst->peer_list.lock);
    for (void* item : inst->peer_list.items) {
        auto* p = static_cast<peer_t*>(item);
        if (p == self)
            continue;
        // A peer counts once at most, by its first open channel, so the result is a number of
        // peers rather than of channels.
        chnl_t* c = chnl_get_first(p);
        chnl_media_t* m = c ? c->media.load(std::memory_order_acquire) : nullptr;
        if (m && m->send_mode.load() == SEND_UDP)
            ++count;
    }
    return count;
}

} // namespace

// IPv4 socket address; an empty address is the wildcard, one with letters is looked up.
int sock_make_addr(int port, const char* address, sockaddr_in* sin) {
    memset(sin, 0, sizeof(*sin));
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    if (!address || !*address) {
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    bool letters = false;
    for (const char* p = address; *p; ++p)
        letters = letters || ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z');
    if (!letters)
        return inet_pton(AF_INET, address, &sin->sin_addr) == 1 ? 0 : -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &res) != 0 || !res)
        return -1;
    // The hints ask for AF_INET, so the cast to sockaddr_in holds. The first result is taken, and
    // the port set above is kept.
    sin->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return 0;
}

// Several threads may ask at once without a lock: each builds a candidate and the compare-exchange
// lets one of them in. On failure the exchange loads the winner's pointer into m, which is what
// the loser returns.
chnl_media_t* chnl_media(chnl_t* chnl) {
    chnl_media_t* m = chnl->media.load(std::memory_order_acquire);
    if (m)
        return m;
    auto* made = new (std::nothrow) chnl_media_t;
    if (!made)
        return nullptr;
    if (chnl->media.compare_exchange_strong(m, made, std::memory_order_acq_rel))
        return made;
    delete made; // another thread made it first
    return m;
}

// Same first-use scheme as chnl_media. Code that just looks or closes loads inst->media directly
// instead, so that it doesn't create the state.
inst_media_t* inst_media(quevo_instance_t* inst) {
    inst_media_t* m = inst->media.load(std::memory_order_acquire);
    if (m)
        return m;
    auto* made = new (std::nothrow) inst_media_t;
    if (!made)
        return nullptr;
    if (inst->media.compare_exchange_strong(m, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return m;
}

// Opens a UDP socket bound to the port on every local interface. The address is used as the group
// to join when receiver is set; otherwise it merely has to resolve. With reuse 0 the port is
// exclusive and neither TTL nor membership is set. On failure *sock is -1.
int sock_create_udp(int* sock, int port, const char* address, int ttl, int receiver, int reuse) {
    *sock = -1;
    sockaddr_in group{};
    if (sock_make_addr(port, address, &group) != 0)
        return -1;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_REUSEADDR has to be set before bind to take effect, and the && keeps that order and skips
    // bind when the option fails.
    bool ok = (!reuse || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0) &&
              bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    if (ok && reuse) {
        if (!receiver) {
            ok = setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0;
        } else {
            ip_mreq mreq{};
            mreq.imr_multiaddr = group.sin_addr;
            mreq.imr_interface.s_addr = htonl(INADDR_ANY);
            ok = setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) == 0;
        }
    }
    if (!ok) {
        // close may overwrite errno, so the value of the call that failed is put back for the
        // caller.
        const int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    *sock = s;
    return 0;
}

// Two jobs by argument: null parameters open a new sending socket with the stored TTL, others
// replace the stored parameters and notify peers.
int init_s_mcast(quevo_instance_t* inst, const quevo_params_multicast_t* new_params) {
    if (!new_params)
        return inst ? init_s_mcast_socket(inst) : QUEVO_ERR_INSTANCE;
    quevo_log(5, "dbg: init_s_mcast started\n");
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    return init_s_mcast_change(inst, new_params);
}

// May be called repeatedly or before any media state exists: the socket is reset to -1 after
// closing, and an instance without state gives 0.
int close_s_mcast(quevo_instance_t* inst) {
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    inst_media_t* im = inst->media.load(std::memory_order_acquire);
    if (im && im->mcast_sock >= 0) {
        close(im->mcast_sock);
        im->mcast_sock = -1;
    }
    return 0;
}

// Opens the video receiver on params->port and the audio receiver on the port after it, so the
// caller passes the port already shifted for the channel. Either both receivers are ready on
// return or neither is.
int init_r_mcast_chnl(chnl_t* chnl, const quevo_params_multicast_t* params) {
    if (!chnl || !params)
        return QUEVO_ERR_PARAM;
    chnl_media_t* m = chnl_media(chnl);
    if (!m)
        return QUEVO_ERR_NOMEM;
    char addr[sizeof(params->addr) + 1];
    mcast_addr_text(params, addr);
    const int port = static_cast<int>(params->port);
    const int size = static_cast<int>(params->packet_size);
    quevo_log(5, "init_r_mcast_chnl\n");
    quevo_log(5, "init_r_mcast addr(%s), port(%d), packet_size(%d)\n", addr, port, size);
    // Held through the whole exchange, so the data thread can't read a socket that is being closed
    // or a cache that is half set up.
    std::lock_guard<std::mutex> guard(m->lock);
    for (int& s : m->mcast_sock) {
        if (s >= 0)
            close(s);
        s = -1;
    }
    static const char* const kCreateErr[2] = {
        "init_r_mcast error sock_create_udp v addr(%s), port(%d), packet_size(%d)\n",
        "init_r_mcast error sock_create_udp a addr(%s), port(%d), packet_size(%d)\n"};
    static const char* const kMallocErr[2] = {
        "init_r_mcast error malloc pmcast_buff_r_v addr(%s), port(%d), packet_size(%d)\n",
        "init_r_mcast error malloc pmcast_buff_r_a addr(%s), port(%d), packet_size(%d)\n"};
    int rc = 0;
    for (int mt = 0; mt < 2 && rc == 0; ++mt) {
        if (sock_create_udp(&m->mcast_sock[mt], port + mt, addr, static_cast<int>(params->ttl), 1,
                            1) != 0) {
            quevo_log(1, kCreateErr[mt], addr, port, size);
            rc = QUEVO_ERR_SOCKET;
            break;
        }
        const int rcv = QUEVO_MCAST_RCVBUF;
        // A smaller receive buffer still works, so this failure is logged and the set-up goes on.
        if (setsockopt(m->mcast_sock[mt], SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv)) != 0)
            quevo_log(1, "init_r_mcast error setsockopt v addr(%s), port(%d), packet_size(%d)\n",
                      addr, port, size);
        // A cache from an earlier set-up is reused and just reset below, which drops what it held
        // from the old group.
        if (!m->mcast_r[mt]) {
            auto* st = static_cast<dat_udp_stream_t*>(calloc(1, sizeof(dat_udp_stream_t)));
            if (!st || dat_udp_stream_init(st, mt == 0 ? 'V' : 'A') != 0) {
                free(st);
                quevo_log(1, kMallocErr[mt], addr, port, size);
                rc = QUEVO_ERR_NOMEM;
                break;
            }
            st->fastupdate = [](void* c) {
                return dat_r_request_fastupdate(static_cast<chnl_t*>(c));
            };
            // The stream keeps a plain pointer to the channel, so the channel has to outlive it;
            // chnl_media_free releases the stream with the channel's state.
            st->fastupdate_ctx = chnl;
            m->mcast_r[mt] = st;
        }
        dat_udp_stream_reset(m->mcast_r[mt]);
    }
    // Undoes both halves even when just the audio one failed, including caches from an earlier
    // set-up. The -1 and null values let a later call start afresh.
    if (rc != 0) {
        for (int mt = 0; mt < 2; ++mt) {
            if (m->mcast_sock[mt] >= 0)
                close(m->mcast_sock[mt]);
            m->mcast_sock[mt] = -1;
            if (m->mcast_r[mt]) {
                dat_udp_stream_free(m->mcast_r[mt]);
                free(m->mcast_r[mt]);
                m->mcast_r[mt] = nullptr;
            }
        }
    }
    return rc;
}

// Moves the peer's running multicast receivers to new parameters. params carries the base port;
// channels without receivers are left alone.
int reinit_r_mcast_peer(peer_t* peer, const quevo_params_multicast_t* params) {
    if (!peer || !params) {
        quevo_log(1, "reinit_r_mcast_peer error !peer || !pparam_multicast\n");
        return QUEVO_ERR_PARAM;
    }
    if (!peer->inst)
        return QUEVO_ERR_INSTANCE;
    char addr[sizeof(params->addr) + 1];
    mcast_addr_text(params, addr);
    quevo_log(5,
              "reinit_r_mcast_peer peer(%" PRIdPTR "), addr(%s), port(%i), ttl(%i), "
              "packet_size(%i), target_bitrate(%i)\n",
              peer->handle, addr, static_cast<int>(params->port), static_cast<int>(params->ttl),
              static_cast<int>(params->packet_size), static_cast<int>(params->target_bitrate));
    // alive is tested again on each round, so the loop stops opening sockets once the peer is
    // going down.
    for (int i = 0; i < peer->chnl_count && peer->alive.load(); ++i) {
        chnl_t* c = &peer->chnls[i];
        chnl_media_t* m = c->open.load(std::memory_order_acquire)
                              ? c->media.load(std::memory_order_acquire)
                              : nullptr;
        if (!m)
            continue;
        bool both;
        {
            // The lock covers this look alone: init_r_mcast_chnl takes the same mutex, and
            // std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m->lock);
            both = m->mcast_sock[0] >= 0 && m->mcast_sock[1] >= 0;
        }
        if (!both)
            continue;
        quevo_params_multicast_t p = *params;
        const int n = c->chnl.load();
        // Same sum as in mcast_reply_params, with a channel number of -1 counted as 0.
        p.port = params->port + 2u * static_cast<uint32_t>(n > 0 ? n : 0);
        init_r_mcast_chnl(c, &p);
    }
    return 0;
}

// With free_caches 0 the sockets close but the stream caches stay for the next init_r_mcast_chnl
// to reset.
void close_r_mcast_chnl(chnl_t* chnl, int free_caches) {
    chnl_media_t* m = chnl ? chnl->media.load(std::memory_order_acquire) : nullptr;
    if (!m)
        return;
    std::lock_guard<std::mutex> guard(m->lock);
    for (int mt = 0; mt < 2; ++mt) {
        if (m->mcast_sock[mt] >= 0)
            close(m->mcast_sock[mt]);
        m->mcast_sock[mt] = -1;
        if (free_caches && m->mcast_r[mt]) {
            dat_udp_stream_free(m->mcast_r[mt]);
            free(m->mcast_r[mt]);
            m->mcast_r[mt] = nullptr;
        }
    }
}

// Gives the channel a sending socket from the instance's pool, adding one when the sockets there
// are fully used by the other UDP peers. It doesn't start sending; the handler sets send_mode
// later.
int init_s_udp_chnl(peer_t* peer, chnl_t* chnl, const quevo_udp_out_t* udp_params) {
    if (!peer || !chnl || !udp_params)
        return QUEVO_ERR_PARAM;
    quevo_instance_t* inst = peer->inst;
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    inst_media_t* im = inst_media(inst);
    chnl_media_t* m = chnl_media(chnl);
    if (!im || !m)
        return QUEVO_ERR_NOMEM;
    const int count = count_udp_peers(inst, peer);
    // A setting of 0 means 8 peers per socket, which also keeps the division below from dividing
    // by zero.
    const int per =
        inst->params.udp_chnls_per_sock ? static_cast<int>(inst->params.udp_chnls_per_sock) : 8;
    int sock = -1;
    {
        std::lock_guard<std::mutex> guard(im->udp_lock);
        const int n = static_cast<int>(im->udp_socks.size());
        // With 8 per socket, 7 other peers and one socket give 8 > 7, so index 7 / 8 = 0 is
        // shared. With 8 other peers, 8 <= 8 opens a second socket, trying ports 3335 to 3384. In
        // the sharing branch per * n > count, so count / per stays below n.
        if (static_cast<int64_t>(per) * n <= count) {
            // A port in use fails at once; trying the next at once keeps the command thread
            // from stalling.
            for (int port = 3334 + n; port <= 3383 + n && sock < 0; ++port)
                sock_create_udp(&sock, port, inst->params.localaddr, 0, 0, 0);
            if (sock >= 0)
                im->udp_socks.push_back(sock);
        } else {
            sock = im->udp_socks[static_cast<size_t>(count / per)];
        }
    }
    if (sock < 0)
        return QUEVO_ERR_SOCKET;
    m->udp_params = *udp_params;
    m->udp_sock = sock;
    return 0;
}

// Leaves the socket open, because other peers may send through it; inst_media_free closes the
// pool. Stopping a channel that has no media state is a success.
int close_s_udp_chnl(peer_t* peer, chnl_t* chnl) {
    if (!peer || !chnl)
        return QUEVO_ERR_PARAM;
    chnl_media_t* m = chnl->media.load(std::memory_order_acquire);
    if (!m)
        return 0;
    // The mode goes to SEND_NONE before the buffers are freed, so it doesn't announce sending with
    // buffers that are gone.
    m->send_mode.store(SEND_NONE);
    free_send_buffers(m);
    return 0;
}

namespace {

// The handler's work; *reply_size is set to the size of the reply in reply, 0 for none.
int mcast_handle(chnl_t* chnl, uint32_t id, const char* body, int size, char* reply,
                 int* reply_size) {
    peer_t* peer = chnl->peer;
    quevo_instance_t* inst = peer->inst;
    *reply_size = 0;
    const char* name = mcast_cmd_name(id);
    quevo_log(11, "dbg: cmd_r_process %s \n", name);
    chnl_media_t* m = chnl_media(chnl);
    inst_media_t* im = inst_media(inst);
    if (!m || !im)
        return 0;
    // May be -1 for a client's first channel, which has no number yet; the callback then gets -1
    // too.
    const int ch = chnl->chnl.load();
    switch (id) {
    case CMD_GET_MCAST_PARAMS:
    case CMD_START_MCAST: {
        quevo_params_multicast_t p;
        mcast_reply_params(inst, im, ch, &p);
        if (id == CMD_START_MCAST) {
            // The callback gets a writable pointer to p and runs before the copy into reply, so a
            // change it makes reaches the client. A refusal sends no reply and leaves send_mode as
            // it was.
            if (call_accept_rcv(inst, peer->handle, ch, LN_CLIENT_MCAST_START,
                                reinterpret_cast<char*>(&p), kMcastSize) != 0)
                return 0;
            if (alloc_send_buffers(m) != 0) {
                quevo_log(1, "dbg: cmd_r_process %s error malloc chnl->pmcast_buff_s \n", name);
                free_send_buffers(m);
                return 0;
            }
            m->send_mode.store(SEND_MCAST);
        }
        memcpy(reply, &p, kMcastSize);
        *reply_size = kMcastSize;
        return 0;
    }
    case CMD_STOP_MCAST:
        // Sending is switched off before the program is told. The send buffers stay for a later
        // start and are freed with the channel at the latest.
        m->send_mode.store(SEND_NONE);
        call_accept_rcv(inst, peer->handle, ch, LN_CLIENT_MCAST_STOP, nullptr, 0);
        return 0;
    case CMD_CHANGED_MCAST: {
        if (size != kMcastSize) {
            quevo_log(1, "err: cmd_r_process %s body size(%d)\n", name, size);
            return 0;
        }
        quevo_params_multicast_t p;
        // A local copy gives the struct proper alignment and lets the address be terminated
        // without writing to the request.
        memcpy(&p, body, kMcastSize);
        p.addr[sizeof(p.addr) - 1] = '\0';
        reinit_r_mcast_peer(peer, &p);
        // The change concerns the whole peer, hence channel -1. The receivers have already been
        // moved when the callback runs, and its result becomes the handler's.
        return call_accept_rcv(inst, peer->handle, -1, LN_CLIENT_MCAST_CHANGED,
                               reinterpret_cast<char*>(&p), kMcastSize);
    }
    case CMD_START_UDP: {
        if (size != kUdpOutSize) {
            quevo_log(1, "err: cmd_r_process %s body size(%d)\n", name, size);
            return 0;
        }
        quevo_udp_out_t out;
        memcpy(&out, body, kUdpOutSize);
        init_s_udp_chnl(peer, chnl, &out);
        // The callback is given the channel number named in the request body, not the number of
        // the channel the request came in on.
        const int target = static_cast<int32_t>(quevo_get_u32(&out.chnl));
        if (call_accept_rcv(inst, peer->handle, target, LN_CLIENT_UDP_START,
                            reinterpret_cast<char*>(&out), kUdpOutSize) != 0) {
            close_s_udp_chnl(peer, chnl);
            return 0;
        }
        if (alloc_send_buffers(m) != 0) {
            quevo_log(1, "dbg: cmd_r_process %s error malloc chnl->pmcast_buff_s_v \n", name);
            free_send_buffers(m);
            return 0;
        }
        // Set after the buffers exist, so a sending mode implies that both are there.
        m->send_mode.store(SEND_UDP);
        memcpy(reply, &out, kUdpOutSize);
        *reply_size = kUdpOutSize;
        return 0;
    }
    default:
        close_s_udp_chnl(peer, chnl);
        call_accept_rcv(inst, peer->handle, ch, LN_CLIENT_UDP_STOP, nullptr, 0);
        return 0;
    }
}

} // namespace

// The id is read at offset 4 of the header and the body size stands at offset 8. A reply must fit
// in kMcastSize bytes, the room in out behind the header. With no reply to send, the handler's
// result is returned directly.
int cmd_r_process_mcast(chnl_t* chnl, const unsigned char* head, const char* body, int size) {
    unsigned char out[QUEVO_CMD_HEADER_SIZE + kMcastSize];
    int reply_size = 0;
    const int rc = mcast_handle(chnl, quevo_get_u32(head + 4), body, size,
                                reinterpret_cast<char*>(out + QUEVO_CMD_HEADER_SIZE), &reply_size);
    if (reply_size == 0)
        return rc;
    // The reply is the request's header with the reply's size.
    memcpy(out, head, 8);
    quevo_put_u32(out + 8, static_cast<uint32_t>(reply_size));
    if (tcp_push_data(chnl->cmd_tcp_r, out, QUEVO_CMD_HEADER_SIZE + reply_size,
                      sock_ms(chnl->peer->inst->timeout.load())) != 0) {
        quevo_log(1, "err: cmd_r_process tcp_push_data 1 failed\n");
        return -1;
    }
    return rc;
}

// The exchange takes the pointer out first, so a second call finds null and returns. No lock is
// taken, so other threads must be done with the channel. udp_sock isn't closed here, since the
// instance owns it.
void chnl_media_free(chnl_t* chnl) {
    chnl_media_t* m = chnl->media.exchange(nullptr, std::memory_order_acq_rel);
    if (!m)
        return;
    for (int mt = 0; mt < 2; ++mt) {
        dat_tcp_stream_free(&m->tcp[mt]);
        if (m->mcast_sock[mt] >= 0)
            close(m->mcast_sock[mt]);
        if (m->mcast_r[mt]) {
            dat_udp_stream_free(m->mcast_r[mt]);
            free(m->mcast_r[mt]);
        }
    }
    free_send_buffers(m);
    delete m;
}

// Channels hold copies of the pooled socket numbers, so they must have stopped sending before this
// runs. The acceptor thread must be joined first as well: destroying a joinable std::thread ends
// the process.
void inst_media_free(quevo_instance_t* inst) {
    inst_media_t* im = inst->media.exchange(nullptr, std::memory_order_acq_rel);
    if (!im)
        return;
    for (int s : im->udp_socks)
        close(s);
    if (im->mcast_sock >= 0)
        close(im->mcast_sock);
    if (im->accept_tcp >= 0)
        close(im->accept_tcp);
    delete im;
}

} // namespace quevo
