// Server role: listens on the base port, groups each client's four connections into a channel,
// reads the client's CMD_ACCEPT_ME and makes it a new peer or a further channel of its own peer.
#include "quevo/src/quevo_media.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <unistd.h>

namespace quevo {
namespace {

// Size of the round's entries array: a connection from a sixth address is closed and ends the
// round, with the five known clients kept.
constexpr int kEntries = 5; // clients told apart in one accept round
constexpr int kAddrText = 100;
constexpr int kAcceptWaitMs = 5000;

// One client's connections of an accept round, in accept order.
struct acc_entry {
    // Accept order decides the role: accepted_channel takes index 0 as cmd_tcp_r, 1 as cmd_tcp_s,
    // 2 as dat_tcp_v and 3 as dat_tcp_a, so a client has to open its connections in that order.
    int socks[4];
    char address[kAddrText];
    // Sockets held so far, 0 to 4. The entry owns them; resetting this to 0 after a hand-over
    // keeps _cmd_a_socks_close from closing sockets that now belong to a peer.
    int count;
};

// Waits for a connection on the listening socket, in steps, so a stopping instance is seen.
// 1 ready, 0 time-out or stopping, -1 error.
int acc_wait(quevo_instance_t* inst, int lst, int timeout_ms) {
    // A wait of 1000 ms is ten polls of 100 ms, so a stop is noticed within about one step. An
    // interrupted poll counts as a whole step, which can make the wait a little shorter.
    for (int waited = 0; waited < timeout_ms && inst->running.load(); waited += 100) {
        pollfd p{lst, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r > 0)
            return (p.revents & POLLIN) ? 1 : -1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

// Accepts one connection (waiting up to 5 s) and gives the client's dotted address.
int sock_accept(quevo_instance_t* inst, int lst, int* sock, char* address_text) {
    if (acc_wait(inst, lst, kAcceptWaitMs) != 1)
        return -1;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    const int s = accept4(lst, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (s < 0)
        return -1;
    inet_ntop(AF_INET, &a.sin_addr, address_text, kAddrText);
    *sock = s;
    return 0;
}

// Clients are told apart by address text alone, so two programs on one host fill the same entry.
int _cmd_a_find_client(const char* address, const acc_entry* entries, int count) {
    for (int i = 0; i < count; ++i)
        if (strcmp(entries[i].address, address) == 0)
            return i;
    return -1;
}

void _cmd_a_socks_close(acc_entry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < entries[i].count; ++k)
            close(entries[i].socks[k]);
        entries[i].count = 0;
    }
}

// Accepts connections into entries by client address until a round is complete.
int _cmd_a_socks_fill(quevo_instance_t* inst, int lst, acc_entry* entries, int max, int* count) {
    *count = 0;
    int sockets = 0;
    // A round ends on a time-out or accept error, on a connection that has no place, or once the
    // clients are complete. It can therefore return entries with fewer than four sockets, which
    // the caller has to close.
    for (;;) {
        int s = -1;
        char address[kAddrText] = "";
        if (sock_accept(inst, lst, &s, address) != 0)
            break;
        int i = _cmd_a_find_client(address, entries, *count);
        if (i < 0 && *count == max) {
            close(s);
            break;
        }
        if (i < 0) {
            i = (*count)++;
            memcpy(entries[i].address, address, sizeof(address));
            entries[i].count = 0;
        }
        // Happens when a complete client connects again while another is still short of sockets:
        // with A at 4 and B at 2, A's next connection ends the round and B is returned incomplete.
        if (entries[i].count == 4) {
            close(s); // a fifth connection of one client has no place
            break;
        }
        entries[i].socks[entries[i].count++] = s;
        ++sockets;
        if (entries[i].count < 4)
            continue;
        bool all = true;
        for (int k = 0; k < *count; ++k)
            all = all && entries[k].count == 4;
        // A lone client with four sockets ends the round at once. With A at 4 and B at 2, the
        // round goes on only if another connection shows up within a second; acc_wait merely sees
        // it, and the next turn of the loop accepts it.
        if (*count == 1 || all || acc_wait(inst, lst, 1000) != 1)
            break;
    }
    // Written at the end of every round, complete ones included.
    quevo_log(0,
              "WRONG_CONNECTIONS_SERVER: _cmd_a_socks_fill actually connected clients(%d) with "
              "sockets(%d)\n",
              *count, sockets);
    return *count;
}

// A refused option is only logged; the connection is used with the system's setting.
void set_opt(int sock, int level, int name, int value, const char* err) {
    if (setsockopt(sock, level, name, &value, sizeof(value)) != 0)
        quevo_log(1, err, errno);
}

// Puts an accepted client's connections into channel 0 of a new pending peer.
void accepted_channel(peer_t* peer, const acc_entry& e) {
    chnl_t* c = &peer->chnls[0];
    c->peer = peer;
    c->chnl.store(QUEVO_CHNL_NEW);
    c->cmd_tcp_r = e.socks[0];
    c->cmd_tcp_s = e.socks[1];
    c->dat_tcp_v = e.socks[2];
    c->dat_tcp_a = e.socks[3];
    // Linger on with zero seconds makes close() reset the connection at once and discard unsent
    // data, instead of closing it in the background.
    const linger lg{1, 0};
    static const char* const kLingerErr[4] = {
        "cmd_a_accept_client() setsockopt(chnl->cmd_tcp_r, SO_LINGER) err (%i)\n",
        "cmd_a_accept_client() setsockopt(chnl->cmd_tcp_s, SO_LINGER) err (%i)\n",
        "cmd_a_accept_client() setsockopt(chnl->dat_tcp_v, SO_LINGER) err (%i)\n",
        "cmd_a_accept_client() setsockopt(chnl->dat_tcp_a, SO_LINGER) err (%i)\n"};
    for (int k = 0; k < 4; ++k)
        if (setsockopt(e.socks[k], SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0)
            quevo_log(1, kLingerErr[k], errno);
    set_opt(c->dat_tcp_v, SOL_SOCKET, SO_RCVBUF, QUEVO_DATA_RCVBUF,
            "err: cmd_a_accept_client setsockopt(dat_tcp_v, SO_RCVBUF): %x\n");
    set_opt(c->dat_tcp_v, SOL_SOCKET, SO_SNDBUF, QUEVO_DATA_RCVBUF,
            "err: cmd_a_accept_client setsockopt(dat_tcp_v, SO_SNDBUF): %x\n");
    set_opt(c->dat_tcp_v, IPPROTO_TCP, TCP_NODELAY, 1,
            "err: cmd_a_accept_client setsockopt(dat_tcp_v, TCP_NODELAY): %x\n");
    set_opt(c->dat_tcp_a, SOL_SOCKET, SO_RCVBUF, QUEVO_DATA_RCVBUF,
            "err: cmd_a_accept_client setsockopt(dat_tcp_a, SO_RCVBUF): %x\n");
    set_opt(c->dat_tcp_a, SOL_SOCKET, SO_SNDBUF, QUEVO_DATA_RCVBUF,
            "err: cmd_a_accept_client setsockopt(dat_tcp_a, SO_SNDBUF): %x\n");
    // Starts at 1, meaning cmd_tcp_s is free. Whoever takes the semaphore owns that socket until
    // posting it again; cmd_rs_process skips the socket while a request holds it.
    sem_init(&c->cmd_sem, 0, 1);
    // Open while pending, so the keep-alive rule can serve it before it joins.
    c->open.store(1, std::memory_order_release);
}

// Builds a peer that is on no list yet and holds no sockets, with a reference count of 0. On
// failure nothing is left behind, and the sockets still belong to the entry.
peer_t* accepted_peer(quevo_instance_t* inst, const acc_entry& e) {
    peer_t* peer = quevo_peer_malloc();
    if (!peer) {
        quevo_log(1, "err: cmd_a_accept_client out of memory\n");
        return nullptr;
    }
    peer->alive.store(1);
    peer->ref.store(0);
    peer->inst = inst;
    peer->chnl_count = inst->chnl_count;
    peer->handle = next_peer_handle();
    in_addr a{};
    inet_pton(AF_INET, e.address, &a);
    // Kept in network byte order, as cmd_a_join_channel compares it whole and the logs print it
    // byte by byte.
    peer->address = a.s_addr;
    peer->port = 0;
    peer->peer_uni = 0;
    peer->cmd_rcv = nullptr;
    peer->user_data = nullptr;
    // All slots are made up front: slot 0 takes this first connection group, and the others wait
    // for cmd_a_join_channel.
    peer->chnls = new (std::nothrow) chnl_t[inst->chnl_count];
    if (!peer->chnls) {
        quevo_log(1, "err2: cmd_a_accept_client out of memory\n");
        quevo_peer_free(peer);
        return nullptr;
    }
    // Both clocks start now, so a client that connects and stays silent ages like a joined one:
    // with params.keepalive at 10, cmd_r_check_for_keep_alive gives it up 10 s from here.
    peer->keep_alive_sent.store(get_time_ms());
    peer->last_recv.store(get_time_sec());
    return peer;
}

// The live peer of this instance with that session identity, with one more reference.
peer_t* peer_find_by_uni(peer_list_t* list, uint32_t peer_uni) {
    // The reference is taken while the list is still locked, before the pointer is handed out. The
    // caller owes a peer_release on every path.
    std::lock_guard<std::mutex> guard(list->lock);
    for (void* item : list->items) {
        auto* p = static_cast<peer_t*>(item);
        if (p->peer_uni == peer_uni && p->alive.load()) {
            p->ref.fetch_add(1);
            return p;
        }
    }
    return nullptr;
}

// The first channel slot not in use; -1 when every slot is taken (a live channel is never
// overwritten).
int chnl_get_free(peer_t* peer) {
    // A null peer pointer marks a free slot, which is why a joining channel must set that field to
    // claim its slot.
    for (int i = 0; i < peer->chnl_count; ++i)
        if (!peer->chnls[i].peer)
            return i;
    return -1;
}

// Runs one accept round and puts each complete client on the pending list. Returns 0 when at least
// one was taken, else -1; by then every socket of the round belongs to a peer or is closed.
int cmd_a_accept_client(quevo_instance_t* inst, inst_media_t* im) {
    acc_entry entries[kEntries];
    int count = 0;
    if (_cmd_a_socks_fill(inst, im->accept_tcp, entries, kEntries, &count) == 0) {
        quevo_log(1, "err: cmd_a_accept_client no income clients\n");
        return -1;
    }
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        acc_entry& e = entries[i];
        if (e.count != 4) {
            quevo_log(1,
                      "WRONG_CONNECTIONS_SERVER: err: cmd_a_accept_client income client(%s) "
                      "incompleted\n",
                      e.address);
            _cmd_a_socks_close(&e, 1);
            continue;
        }
        peer_t* peer = accepted_peer(inst, e);
        // Without an accept_rcv callback the answer stays 0 and the client may go on to the
        // pending list. The later LN_CLIENTJOINED questions start from -1 instead, so there a
        // missing callback means refusal.
        int answer = peer ? 0 : -1;
        if (peer && inst->accept_rcv)
            QUEVO_GUARD(answer = inst->accept_rcv(inst->user_data, -1, -1, LN_CLIENT_CAN_ACCEPT,
                                                  nullptr, 0, 0, 0));
        if (answer != 0) {
            if (peer) {
                quevo_log(1,
                          "err: cmd_a_accept_client LN_CLIENT_CAN_ACCEPT, rejected by server "
                          "retval(%i)\n",
                          answer);
                // The peer has not been on a list and owns no sockets yet, so it is taken apart by
                // hand here rather than through peer_release.
                delete[] peer->chnls;
                peer->chnls = nullptr;
                quevo_peer_free(peer);
            }
            // One refusal ends the whole round: with three clients and a refusal at index 1,
            // entries 1 and 2 are closed while client 0 stays pending.
            _cmd_a_socks_close(entries + i, count - i);
            break;
        }
        accepted_channel(peer, e);
        e.count = 0; // the sockets belong to the peer now
        peer_list_add(peer, &im->acc_list);
        quevo_log(0, "OK: cmd_a_accept_client income client(%s) ACCEPTED\n", e.address);
        ++taken;
    }
    return taken ? 0 : -1;
}

void cmd_a_remove_peer(inst_media_t* im, peer_t* peer) {
    in_addr a{peer->address};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof(text));
    quevo_log(5, "dbg: cmd_a_remove_peer peer: %" PRIdPTR ", addr: %s\n", peer->handle, text);
    peer_unlink(peer, &im->acc_list);
}

// A further channel of a joined peer: accepted only from that peer's own client address.
int cmd_a_join_channel(quevo_instance_t* inst, inst_media_t* im, peer_t* pending, uint32_t uni,
                       int ch) {
    // On -1 the pending peer is untouched and the caller removes it. On 0 it is already gone, even
    // if the callback refused the channel, so the caller must not use it again.
    peer_t* found = peer_find_by_uni(&inst->peer_list, uni);
    if (!found)
        return -1;
    if (found->address != pending->address) {
        quevo_log(1, "err: cmd_a_process CMD_ACCEPT_ME peer_uni of another client address\n");
        peer_release(found);
        return -1;
    }
    const int slot = chnl_get_free(found);
    if (slot < 0) {
        peer_release(found);
        return -1;
    }
    chnl_t* from = &pending->chnls[0];
    chnl_t* to = &found->chnls[slot];
    to->cmd_tcp_r = from->cmd_tcp_r;
    to->cmd_tcp_s = from->cmd_tcp_s;
    to->dat_tcp_v = from->dat_tcp_v;
    to->dat_tcp_a = from->dat_tcp_a;
    // The four descriptors now have a single owner, the joined peer's channel; the pending channel
    // keeps none that its removal could close.
    from->cmd_tcp_r = from->cmd_tcp_s = from->dat_tcp_v = from->dat_tcp_a = -1;
    to->chnl.store(ch);
    to->peer = found;
    to->dat_closed[0] = to->dat_closed[1] = false;
    sem_init(&to->cmd_sem, 0, 1);
    int answer = -1;
    if (inst->accept_rcv)
        QUEVO_GUARD(answer = inst->accept_rcv(inst->user_data, found->handle, ch, LN_CLIENTJOINED,
                                              nullptr, 0, 0, 0));
    if (answer == 0) {
        found->last_recv.store(get_time_sec());
        // Set last, with release order: cmd_r_pass reads it with acquire order, so the receive
        // thread sees the sockets, semaphore and channel number filled in. It picks the channel up
        // when it next builds its poll set.
        to->open.store(1, std::memory_order_release);
    } else {
        quevo_log(1,
                  "err: cmd_a_process accept_rcv((int)peer, chnl, LN_CLIENTJOINED rejected error "
                  "%x\n",
                  answer);
        chnl_release(to);
    }
    peer_release(found);
    cmd_a_remove_peer(im, pending);
    return 0;
}

// A new peer: moves from the pending list into the instance and its receive threads.
int cmd_a_join_peer(quevo_instance_t* inst, inst_media_t* im, peer_t* peer, uint32_t uni) {
    // Set before the peer is listed, so peer_find_by_uni does not meet a listed peer without its
    // identity.
    peer->peer_uni = uni;
    // The peer enters the instance list before leaving the pending one, so it is on at least one
    // list throughout. The callback below also gets a handle that peer_find can already resolve.
    peer_list_add(peer, &inst->peer_list);
    peer_unlink(peer, &im->acc_list);
    int answer = -1;
    if (inst->accept_rcv)
        QUEVO_GUARD(answer = inst->accept_rcv(inst->user_data, peer->handle, -1, LN_CLIENTJOINED,
                                              nullptr, 0, 0, 0));
    if (answer != 0) {
        quevo_log(1,
                  "err: cmd_a_process accept_rcv((int)peer, -1, LN_CLIENTJOINED rejected error "
                  "%x\n",
                  answer);
        // From here the peer is on neither list; -2 tells cmd_a_pass to leave the pointer alone.
        peer_set_dead(peer);
        peer_unlink(peer, &inst->peer_list);
        return -2;
    }
    peer->ref.fetch_add(1); // a working reference while the threads are attached
    // The command thread may start serving the peer as soon as this returns, since channel 0 has
    // been open since it was accepted.
    int rc = cmd_r_init(peer);
    if (rc != 0) {
        // No command thread took the peer, so the loss is reported here. When dat_r_init fails
        // instead, the command thread already has the peer and reports LN_CLIENT_LOST once it
        // finds it dead.
        quevo_log(1, "err: cmd_a_process cmd_r_init error %x\n", rc);
        if (inst->accept_rcv)
            QUEVO_GUARD(inst->accept_rcv(inst->user_data, peer->handle, -1, LN_CLIENT_LOST, nullptr,
                                         0, 0, 0));
    } else if ((rc = dat_r_init(peer)) != 0) {
        quevo_log(1, "err: cmd_a_process dat_r_init error %x\n", rc);
    }
    if (rc != 0) {
        peer_set_dead(peer);
        peer_unlink(peer, &inst->peer_list);
    }
    peer_release(peer);
    return rc != 0 ? -2 : 0;
}

// A message from a pending client on its cmd_tcp_r: 0 joined, 1 keep-alive, -1 not a valid
// opening, -2 rejected or set-up failed, -3 first read failed.
int cmd_a_process(quevo_instance_t* inst, inst_media_t* im, peer_t* peer) {
    chnl_t* c = &peer->chnls[0];
    const int timeout = inst->timeout.load();
    unsigned char head[QUEVO_CMD_HEADER_SIZE];
    if (tcp_pull_data(c->cmd_tcp_r, head, sizeof(head), timeout) != 0) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer->address);
        quevo_log(1,
                  "err: cmd_a_process tcp_pull_data 1 failed addr(%i.%i.%i.%i), reset "
                  "accept_tcp\n",
                  a[0], a[1], a[2], a[3]);
        return -3;
    }
    const uint32_t id = quevo_get_u32(head + 4);
    const uint32_t size = quevo_get_u32(head + 8);
    // Only a keep-alive or the 8-byte CMD_ACCEPT_ME may come before a client has joined.
    if (quevo_get_u32(head) != QUEVO_CMD_START || size > sizeof(c->in_buff))
        return -1;
    if (tcp_pull_data(c->cmd_tcp_r, c->in_buff, static_cast<int>(size), timeout) != 0) {
        quevo_log(1, "err: cmd_a_process tcp_pull_data 2 failed\n");
        return -1;
    }
    // Any whole message within the size limit counts as a sign of life, before its id is looked
    // at.
    peer->last_recv.store(get_time_sec());
    if (id == CMD_KEEP_ALIVE) {
        quevo_log(15, "dbg: cmd_a_process keep alive come from: %s\n", "cmd_tcp_r");
        return 1;
    }
    if (id != CMD_ACCEPT_ME || size != sizeof(quevo_accept_me_t))
        return -1;
    const uint32_t uni = quevo_get_u32(c->in_buff);
    // The word is read as signed: 0xFFFFFFFF becomes -1, QUEVO_CHNL_NEW.
    const int ch = static_cast<int32_t>(quevo_get_u32(c->in_buff + 4));
    // 0 is what accepted_peer stores for a client that has not identified itself, so it cannot
    // serve as an identity.
    if (uni == 0)
        return -1;
    // The sign picks the path: identity 7 with channel 2 adds channel 2 to the live peer whose
    // identity is 7, while identity 7 with -1 makes this client a peer of its own.
    if (ch >= 0)
        return cmd_a_join_channel(inst, im, peer, uni, ch);
    return cmd_a_join_peer(inst, im, peer, uni);
}

// A snapshot, so the list is not locked during polling and callbacks. The pointers carry no
// references; they hold because peers leave acc_list on the accept thread, or in cmd_a_stop after
// that thread has been joined.
std::vector<peer_t*> pending_peers(inst_media_t* im) {
    std::lock_guard<std::mutex> guard(im->acc_list.lock);
    std::vector<peer_t*> out;
    for (void* item : im->acc_list.items)
        out.push_back(static_cast<peer_t*>(item));
    return out;
}

void cmd_a_pass(quevo_instance_t* inst, inst_media_t* im) {
    const std::vector<peer_t*> pending = pending_peers(im);
    // Slot 0 is the listening socket, so pending[i] is found at fds[i + 1].
    std::vector<pollfd> fds{{im->accept_tcp, POLLIN, 0}};
    for (peer_t* p : pending)
        fds.push_back({p->chnls[0].cmd_tcp_r, POLLIN, 0});
    // The one-second limit lets a quiet pass still send keep-alives, drop silent clients and
    // notice a stop.
    const int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0) {
        // poll ignores a negative descriptor, so acc_wait with -1 is a plain wait in 100 ms steps.
        if (errno != EINTR)
            acc_wait(inst, -1, 1000); // select error: wait a second, still seeing a stop
        return;
    }
    // New clients were added, so the next pass polls again with them included. If none was taken,
    // the pending clients are still served from this poll's results.
    if ((fds[0].revents & POLLIN) && cmd_a_accept_client(inst, im) == 0)
        return;
    for (size_t i = 0; i < pending.size(); ++i) {
        peer_t* p = pending[i];
        const short rev = fds[i + 1].revents;
        // 1 stands for nothing wrong, the same value cmd_a_process returns for a keep-alive.
        int r = 1;
        if (rev & POLLIN) {
            r = cmd_a_process(inst, im, p);
            if (r == 0 || r == -2)
                continue; // joined, or already let go
        }
        // Also run when nothing arrived: this sends the keep-alive when due and turns r into -1
        // once the client has been silent too long.
        if (r > -1)
            r = cmd_r_check_for_keep_alive(&p->chnls[0]);
        if (r < 0 || (rev & (POLLERR | POLLHUP | POLLNVAL)))
            cmd_a_remove_peer(im, p);
    }
}

void CmdAccThread(quevo_instance_t* inst, inst_media_t* im) {
    try {
        while (inst->running.load()) {
            // Running out of memory costs one pass and the loop goes on. Any other exception ends
            // the loop in the outer handler, since one escaping a thread function would terminate
            // the program.
            try {
                cmd_a_pass(inst, im);
            } catch (const std::bad_alloc&) {
                quevo_log(1, "error in CmdAccThread exception\n");
            }
        }
    } catch (...) {
        quevo_log(1, "error 2 in CmdAccThread exception\n");
    }
}

} // namespace

int cmd_a_init(quevo_instance_t* inst) {
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    inst_media_t* im = inst_media(inst);
    if (!im)
        return QUEVO_ERR_NOMEM;
    sockaddr_in addr{};
    const char* local = inst->params.localaddr;
    if (sock_make_addr(static_cast<int>(inst->params.port),
                       strcmp(local, "localhost") == 0 ? "127.0.0.1" : local, &addr) != 0)
        return QUEVO_ERR_SOCKET;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return QUEVO_ERR_SOCKET;
    // Lets a restarted server bind the port while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(s);
        return QUEVO_ERR_SOCKET;
    }
    const linger lg{1, 0};
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0)
        quevo_log(1, "cmd_a_init() setsockopt(gQuevo->accept_tcp, SO_LINGER) err (%i)\n", errno);
    if (listen(s, SOMAXCONN) != 0) {
        close(s);
        return QUEVO_ERR_CONNECT;
    }
    // Stored before the thread starts, because its first pass already polls this socket.
    im->accept_tcp = s;
    try {
        im->acc_thread = std::thread(CmdAccThread, inst, im);
    } catch (const std::system_error&) {
        close(s);
        // Back to -1, so cmd_a_stop does not close the descriptor a second time and
        // cmd_a_local_port reports no port.
        im->accept_tcp = -1;
        return QUEVO_ERR_THREAD;
    }
    return 0;
}

void cmd_a_stop(quevo_instance_t* inst) {
    inst_media_t* im = inst->media.load(std::memory_order_acquire);
    if (!im)
        return;
    // The accept loop ends only when inst->running is false, so that must be cleared first or this
    // join does not return. For the same reason it must not run on the accept thread itself, for
    // instance from accept_rcv.
    if (im->acc_thread.joinable())
        im->acc_thread.join();
    // With the thread gone nothing else adds or joins pending clients, so those left can be
    // dropped without a race.
    for (peer_t* p : pending_peers(im))
        cmd_a_remove_peer(im, p);
    if (im->accept_tcp >= 0)
        close(im->accept_tcp);
    im->accept_tcp = -1;
}

int cmd_a_local_port(quevo_instance_t* inst) {
    inst_media_t* im = inst->media.load(std::memory_order_acquire);
    if (!im || im->accept_tcp < 0)
        return -1;
    // Asks the socket rather than params.port, so the real number comes back even when port 0 let
    // the system choose one.
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(im->accept_tcp, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

} // namespace quevo

using namespace quevo;

// Both hold an instance reference like every public call, so a call racing quevo_term never
// reaches a freed instance.
extern "C" int quevo_get_accept_port(quevo_instance_t* inst) {
    if (inst_enter(inst) != 0)
        return -1;
    const int port = cmd_a_local_port(inst);
    quevo_release(inst);
    return port;
}

extern "C" int quevo_set_cmd_rcv(quevo_instance_t* inst, intptr_t peer, quevo_cmd_rcv_t cmd_rcv,
                                 void* user_data) {
    const int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    // The handle is looked up among joined peers; a client still pending is not found and gives
    // QUEVO_ERR_FAILED.
    peer_t* p = peer_find(peer, &inst->peer_list);
    if (!p) {
        quevo_release(inst);
        return QUEVO_ERR_FAILED;
    }
    {
        // Callback and user_data change together under the lock, so they stay a matching pair. The
        // receive thread calls through its own copy of the pair, so a call with the old user_data
        // may still be running after this returns. A null callback leaves later requests
        // unanswered.
        std::lock_guard<std::mutex> guard(p->cb_lock);
        p->cmd_rcv = cmd_rcv;
        p->user_data = user_data;
    }
    peer_release(p);
    quevo_release(inst);
    return 0;
}
