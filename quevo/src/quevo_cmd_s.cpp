// Client side of a session: the four-connection channel set-up with CMD_ACCEPT_ME, requests
// and their replies on cmd_tcp_s, and the keep-alive the receive thread sends.
#include "quevo/src/quevo_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

using namespace quevo;

namespace {

// Mixed into peer_uni; the value only has to tell this process's sessions apart.
constexpr uint32_t kPeerUniMask = 0x5A3C96E1u;

// One row per socket of a channel: which member receives it, whether it needs the large receive
// buffer, and its log texts. The texts are format strings, so their arguments are fixed: none for
// create_err, one int for connect_err, one string for connected, two ints for linger_err.
struct connection_step {
    int chnl_t::*sock;
    bool data;
    const char* create_err;
    const char* connect_err;
    const char* connected;
    const char* linger_err;
};

// The order is the order of connecting. Nothing is sent on a socket to say which one it is, so do
// not rearrange the rows.
const connection_step kSteps[] = {
    {&chnl_t::cmd_tcp_s, false, "err: cmd_s_init_channel  sock_create(cmd_tcp_s)\n",
     "err: cmd_s_init_channel sock_connect(cmd_tcp_s): %x\n",
     "dbg: cmd_s_init_channel cmd_tcp_s connected: %s\n",
     "err: cmd_s_init_channel setsockopt(chnl->cmd_tcp_s, SO_LINGER) err (%i) WSAErr: %d\n"},
    {&chnl_t::cmd_tcp_r, false,
     "WRONG_CONNECTIONS_CLIENT:err: cmd_s_init_channel cmd_tcp_r create\n",
     "WRONG_CONNECTIONS_CLIENT: err: cmd_s_init_channel cmd_tcp_r: %x\n",
     "dbg: cmd_s_init_channel cmd_tcp_r connected: %s\n",
     "err: cmd_s_init_channel setsockopt(chnl->cmd_tcp_r, SO_LINGER) err (%i) WSAErr: %d\n"},
    {&chnl_t::dat_tcp_v, true,
     "WRONG_CONNECTIONS_CLIENT:err: cmd_s_init_channel dat_tcp_v create\n",
     "WRONG_CONNECTIONS_CLIENT: err: cmd_s_init_channel dat_tcp_v: %x\n",
     "dbg: cmd_s_init_channel dat_tcp_v connected: %s\n",
     "err: cmd_s_init_channel setsockopt(chnl->dat_tcp_v, SO_LINGER) err (%i) WSAErr: %d\n"},
    {&chnl_t::dat_tcp_a, true,
     "WRONG_CONNECTIONS_CLIENT:err: cmd_s_init_channel dat_tcp_a create\n",
     "WRONG_CONNECTIONS_CLIENT:err: cmd_s_init_channel dat_tcp_a: %x\n",
     "dbg: cmd_s_init_channel dat_tcp_a connected: %s\n",
     "err: cmd_s_init_channel setsockopt(chnl->dat_tcp_a, SO_LINGER) err (%i) WSAErr: %d\n"},
};

// Stops at the first failure and leaves the sockets opened so far in the channel record, where
// they belong to the peer's clean-up. Failed socket options are logged and otherwise ignored.
int open_connections(quevo_instance_t* inst, const addrinfo* target, const char* address,
                     chnl_t* chnl) {
    for (const connection_step& step : kSteps) {
        // A reference into the record, so the descriptor is stored there as soon as it exists and
        // not only after a successful connect.
        int& sock = chnl->*step.sock;
        if (sock_create(&sock, target->ai_family) != 0) {
            quevo_log(1, "%s", step.create_err);
            return QUEVO_ERR_SOCKET;
        }
        // Closing resets the connection at once.
        linger lg{1, 0};
        if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0)
            quevo_log(1, step.linger_err, -1, errno);
        if (step.data) {
            int size = QUEVO_DATA_RCVBUF;
            // Set before connecting because TCP agrees on window scaling during the handshake; a
            // larger buffer set afterwards could not be fully used.
            if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
                quevo_log(1,
                          step.sock == &chnl_t::dat_tcp_v
                              ? "err: cmd_s_init_channel setsockopt(dat_tcp_v): %x WSAErr: %d\n"
                              : "err: cmd_s_init_channel setsockopt(dat_tcp_a): %x WSAErr: %d\n",
                          -1, errno);
        }
        int rc =
            sock_connect(inst, sock, target->ai_addr, target->ai_addrlen, inst->timeout.load());
        if (rc != 0) {
            quevo_log(1, step.connect_err, rc);
            // QUEVO_ERR_INSTANCE is passed through so that the caller can tell an ending instance
            // from an unreachable device. Other connect errors become QUEVO_ERR_CONNECT.
            return rc == QUEVO_ERR_INSTANCE ? rc : QUEVO_ERR_CONNECT;
        }
        quevo_log(5, step.connected, address);
    }
    return 0;
}

// Opens the four connections of one channel record to address:port.
int cmd_s_init_channel(quevo_instance_t* inst, const char* address, int port, chnl_t* chnl) {
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    if (!chnl)
        return QUEVO_ERR_PARAM;
    if (port < 0)
        port = static_cast<int>(inst->params.port);
    addrinfo* target = nullptr;
    if (sock_resolve(port, address, &target) != 0)
        return QUEVO_ERR_SOCKET;
    // This is the result when the target lock is not obtained and nothing was opened.
    int rc = QUEVO_ERR_INSTANCE;
    // Held over all four connects, so two set-ups that lock the same target cannot mix their
    // connections.
    if (sock_target_lock(inst, target->ai_addr)) {
        rc = open_connections(inst, target, address, chnl);
        sock_target_unlock(target->ai_addr);
    }
    // Comes after the unlock, which still reads the address inside target.
    freeaddrinfo(target);
    if (rc != 0)
        return rc;
    // Initialised with 1, meaning free. This happens only on success, so the semaphore must not be
    // touched before the channel is marked open.
    sem_init(&chnl->cmd_sem, 0, 1);
    return 0;
}

// Gives every field used by a session a defined value before the record is shared. The reference
// count starts at 0 and chnls at null, so the caller still has to take its own reference and
// allocate the channels.
void peer_reset(peer_t* peer, quevo_instance_t* inst) {
    peer->alive.store(1);
    peer->ref.store(0);
    peer->inst = inst;
    peer->chnl_count = inst->chnl_count;
    peer->handle = next_peer_handle();
    peer->address = 0;
    peer->port = 0;
    peer->peer_uni = 0;
    peer->keep_alive_sent.store(0);
    peer->last_recv.store(0);
    peer->cmd_rcv = nullptr;
    peer->user_data = nullptr;
    peer->chnls = nullptr;
}

// Introduces the session to the device: peer_uni at body offset 0 and the requested channel at
// offset 4. cmd_r_accept_me reads the answer in the same layout and compares the first value with
// peer_uni.
int send_accept_me(peer_t* peer, chnl_t* chnl) {
    unsigned char msg[QUEVO_CMD_HEADER_SIZE + sizeof(quevo_accept_me_t)];
    quevo_put_cmd_header(msg, CMD_ACCEPT_ME, sizeof(quevo_accept_me_t));
    quevo_put_u32(msg + QUEVO_CMD_HEADER_SIZE, peer->peer_uni);
    quevo_put_u32(msg + QUEVO_CMD_HEADER_SIZE + 4, static_cast<uint32_t>(QUEVO_CHNL_NEW));
    return tcp_push_data(chnl->cmd_tcp_s, msg, sizeof(msg), sock_ms(peer->inst->timeout.load()));
}

// The peer failed after it entered the peer list: nothing is handed out, and the receive
// threads that already hold it drop it on their next pass.
int connect_fail(quevo_instance_t* inst, peer_t* peer, int rc) {
    // Marking the peer dead comes first, so a thread that still holds it stops using it even
    // though the record itself lives until the last reference is gone.
    peer_set_dead(peer);
    peer_unlink(peer, &inst->peer_list);
    peer_release(peer); // the connect's own reference
    return rc;
}

int cmd_s_connect_server(quevo_instance_t* inst, const char* address, int port, intptr_t* out,
                         quevo_cmd_rcv_t cmd_rcv, void* user_data) {
    peer_t* peer = quevo_peer_malloc();
    if (!peer) {
        quevo_log(1, "err: cmd_s_connect_server out of memory\n");
        return QUEVO_ERR_NOMEM;
    }
    if (port < 0)
        port = static_cast<int>(inst->params.port);
    peer_reset(peer, inst);
    peer->chnls = new (std::nothrow) chnl_t[inst->chnl_count];
    if (!peer->chnls) {
        quevo_peer_free(peer);
        quevo_log(1, "err2: cmd_s_connect_server out of memory\n");
        return QUEVO_ERR_NOMEM;
    }
    chnl_t* chnl = &peer->chnls[0];
    chnl->peer = peer;
    chnl->chnl.store(QUEVO_CHNL_NEW);
    peer->address = inet_addr(address);
    peer->port = port;
    peer->keep_alive_sent.store(get_time_ms());
    peer->last_recv.store(get_time_sec());
    peer->cmd_rcv = cmd_rcv;
    peer->user_data = user_data;
    peer->peer_uni = static_cast<uint32_t>(time(nullptr)) ^
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(peer)) ^
                     static_cast<uint32_t>(peer->handle) ^ kPeerUniMask;
    // The connect holds its own reference throughout, so quevo_term emptying the peer list
    // meanwhile never frees the record under it.
    peer->ref.store(1);
    peer_list_add(peer, &inst->peer_list);

    int rc = cmd_s_init_channel(inst, address, port, chnl);
    if (rc != 0) {
        quevo_log(1, "err: quevo_connect_server cmd_s_init_channel error %x\n", rc);
        return connect_fail(inst, peer, rc);
    }
    // Connects ended while the connections opened: without CMD_ACCEPT_ME the device never
    // takes them for a session.
    if (!inst_may_connect(inst))
        return connect_fail(inst, peer, QUEVO_ERR_INSTANCE);
    if (send_accept_me(peer, chnl) != 0) {
        quevo_log(1, "err: cmd_s_connect_server tcp_push_data ACCEPT_ME error %x\n", -1);
        return connect_fail(inst, peer, -1);
    }
    chnl->open.store(1, std::memory_order_release);

    rc = cmd_r_init(peer);
    if (rc != 0) {
        quevo_log(1, "err: quevo_connect_server cmd_r_init error %x\n", rc);
        return connect_fail(inst, peer, rc);
    }
    rc = dat_r_init(peer);
    if (rc != 0) {
        quevo_log(1, "err: cmd_s_connect_server dat_r_init error %x\n", rc);
        return connect_fail(inst, peer, rc);
    }
    // A disconnect, quevo_end_connects or quevo_term while connecting leaves nothing to hand out.
    if (!peer->alive.load() || !inst_may_connect(inst))
        return connect_fail(inst, peer, QUEVO_ERR_INSTANCE);
    *out = peer->handle;
    quevo_log(0, "cmd_s_connect_server peer(%" PRIdPTR "), peer_uni(%u) OK\n", peer->handle,
              peer->peer_uni);
    peer_release(peer);
    return 0;
}

// Reply loop: messages with another id are skipped, one too large for the buffer is read and
// dropped. A failed read fails this request alone: what a time-out cut off is finished and
// dropped by the next reader, and the receive thread decides whether the session is lost.
// Only a broken header ends the session here, since nothing after it can be read in step.
int read_reply(chnl_t* chnl, uint32_t id, void* reply, int capacity, int* reply_size, int timeout) {
    peer_t* peer = chnl->peer;
    for (;;) {
        unsigned char head[QUEVO_CMD_HEADER_SIZE];
        uint32_t rid = 0, size = 0;
        int rc = cmd_s_pull_head(chnl, head, &rid, &size, timeout, true);
        if (rc == -3) {
            peer_set_dead(peer);
            return -1;
        }
        if (rc != 0) {
            quevo_log(1, "err: quevo_command cmd_tcp_s pull_data 1 failed\n");
            return -1;
        }
        const bool fits = size <= static_cast<uint32_t>(capacity);
        if (cmd_s_pull_body(chnl, fits ? reply : nullptr, size, timeout) != 0) {
            quevo_log(1, "err: quevo_command cmd_tcp_s pull_data 2 failed\n");
            return -1;
        }
        if (rid == id) {
            *reply_size = static_cast<int>(size);
            quevo_log(11,
                      "dbg: quevo_command finished peer: %" PRIdPTR
                      ", responce received, data size:%d\n",
                      peer->handle, static_cast<int>(size));
            return fits ? 0 : QUEVO_ERR_BUFFER;
        }
        quevo_log(1, "err: 1 quevo_command wrong responce id (0x%08x, 0x%08x)\n", rid, id);
    }
}

// Writes one keep-alive; the caller holds send_lock.
int write_keep_alive(chnl_t* chnl) {
    peer_t* peer = chnl->peer;
    peer->keep_alive_sent.store(get_time_ms());
    unsigned char msg[QUEVO_CMD_HEADER_SIZE];
    quevo_put_cmd_header(msg, CMD_KEEP_ALIVE, 0);
    return tcp_push_data(chnl->cmd_tcp_s, msg, sizeof(msg), sock_ms(peer->inst->timeout.load()));
}

// Sends the keep-alive left to the writer that just finished. A writer still holding the lock
// sends it after its own message instead.
void flush_keep_alive(chnl_t* chnl) {
    while (chnl->keep_alive_owed.load()) {
        std::unique_lock<std::mutex> writer(chnl->send_lock, std::try_to_lock);
        if (!writer.owns_lock())
            return;
        if (chnl->keep_alive_owed.exchange(false) && write_keep_alive(chnl) != 0)
            quevo_log(1, "dbg: keep alive failed peer: %" PRIdPTR "\n", chnl->peer->handle);
    }
}

int send_request(chnl_t* chnl, uint32_t id, const void* request, int size, int send_ms) {
    const int total = QUEVO_CMD_HEADER_SIZE + size;
    char* out = chnl->send_buff;
    char* allocated = nullptr;
    if (total > QUEVO_CMD_BUFF_SIZE) {
        out = allocated = new (std::nothrow) char[static_cast<size_t>(total)];
        if (!out)
            return QUEVO_ERR_NOMEM;
    }
    quevo_put_cmd_header(out, id, static_cast<uint32_t>(size));
    if (size > 0)
        memcpy(out + QUEVO_CMD_HEADER_SIZE, request, static_cast<size_t>(size));
    int rc;
    {
        std::lock_guard<std::mutex> writer(chnl->send_lock);
        rc = tcp_push_data(chnl->cmd_tcp_s, out, total, send_ms);
    }
    flush_keep_alive(chnl);
    delete[] allocated;
    if (rc != 0) {
        quevo_log(1, "err: quevo_command tcp_push_data 1 failed\n");
        peer_set_dead(chnl->peer); // part of the message may be out
        return -1;
    }
    return 0;
}

} // namespace

namespace quevo {

// Runs one request at a time per channel. A positive timeout with room for a reply waits for it; 0
// sends and returns; a negative one also returns, and the answer comes through cmd_rcv. A positive
// timeout without room for a reply sends without reading one.
int quevo_command(chnl_t* chnl, uint32_t id, const void* request, int size, void* reply,
                  int* reply_size, int timeout) {
    if (!chnl || !chnl->peer || !chnl->peer->inst)
        return -1;
    peer_t* peer = chnl->peer;
    if (!peer->alive.load())
        return QUEVO_ERR_CONNECT;
    // Header and body must fit one int-sized message.
    if (size < 0 || size > INT_MAX - QUEVO_CMD_HEADER_SIZE || (size > 0 && !request))
        return QUEVO_ERR_PARAM;
    quevo_log(11, "dbg: quevo_command started peer(%" PRIdPTR "), chnl(%d)\n", peer->handle,
              chnl->chnl.load());
    // The caller's value is the capacity on entry and the received length on return. It is zeroed
    // early so that the later error returns do not leave the capacity looking like a length.
    const int capacity = reply_size ? *reply_size : 0;
    if (reply_size)
        *reply_size = 0;
    const bool want_reply = timeout > 0 && capacity > 0;
    if (want_reply && !reply)
        return QUEVO_ERR_PARAM;

    if (id == CMD_FASTUPDATE) {
        const int64_t now = get_time_sec();
        const int64_t last = chnl->fastupdate_time.load();
        // In whole seconds both differences are below 1 only when the two times are equal. With
        // the last one at 100, a request at 100 is skipped and one at 101 goes out; so does one at
        // 99, so a clock set back does not block requests.
        if (now - last < 1 && last - now < 1) {
            quevo_log(11, "dbg: quevo_command redundant CMD_FASTUPDATE. skip it\n");
            return QUEVO_ERR_FAILED;
        }
        // Stored before the send, so an attempt that fails also counts for this second.
        chnl->fastupdate_time.store(now);
    }

    // Waits for any request in progress on the channel, however long that takes. Holding the
    // semaphore also makes the receive thread leave cmd_tcp_s alone.
    sem_wait(&chnl->cmd_sem);
    int rc;
    // Tested again because the peer may have died while this call waited for its turn.
    if (!peer->alive.load()) {
        rc = QUEVO_ERR_CONNECT;
    } else {
        // The send needs a limit even when no reply is awaited, so a timeout of 0 or less becomes
        // 1.
        rc = send_request(chnl, id, request, size, sock_ms(timeout > 0 ? timeout : 1));
        if (rc == 0 && timeout == 0)
            quevo_log(11,
                      "dbg: quevo_command finished peer(%" PRIdPTR
                      "), chnl(%d), responce didn't required\n",
                      peer->handle, chnl->chnl.load());
        else if (rc == 0 && timeout < 0)
            quevo_log(11,
                      "dbg: quevo_command finished peer(%" PRIdPTR
                      "), chnl(%d), responce will be in cmd_rcv\n",
                      peer->handle, chnl->chnl.load());
        else if (rc == 0 && want_reply)
            rc = read_reply(chnl, id, reply, capacity, reply_size, timeout);
    }
    sem_post(&chnl->cmd_sem);
    return rc;
}

int cmd_s_send_keep_alive(peer_t* peer) {
    chnl_t* chnl = chnl_get_first(peer);
    if (!chnl || !peer->inst)
        return -1;
    // Never inside another message: while one is being written, its writer sends this one
    // right after it.
    peer->keep_alive_sent.store(get_time_ms());
    chnl->keep_alive_owed.store(true);
    std::unique_lock<std::mutex> writer(chnl->send_lock, std::try_to_lock);
    if (!writer.owns_lock() || !chnl->keep_alive_owed.exchange(false))
        return 0;
    return write_keep_alive(chnl);
}

bool cmd_header_ok(const unsigned char* head, uint32_t* id, uint32_t* size) {
    const uint32_t start = quevo_get_u32(head);
    *id = quevo_get_u32(head + 4);
    *size = quevo_get_u32(head + 8);
    if (start == QUEVO_CMD_START && *size <= QUEVO_MAX_CMD_SIZE)
        return true;
    quevo_log(1,
              "WRONG_CONNECTIONS_CLIENT: Broken packet received!!!!!!!1 cmd_id =%d cmd.start = "
              "%x cmd.size = %d",
              static_cast<int>(*id), start, static_cast<int>(*size));
    return false;
}

namespace {

// Reads on to the next message boundary: the rest of a header and the body of a message that a
// time-out cut off, which is dropped.
int finish_cut(chnl_t* chnl, int timeout) {
    if (chnl->cut_head_len > 0) {
        int got = 0;
        const int rc = tcp_pull_part(chnl->cmd_tcp_s, chnl->cut_head + chnl->cut_head_len,
                                     QUEVO_CMD_HEADER_SIZE - chnl->cut_head_len, timeout, &got);
        chnl->cut_head_len += got;
        if (rc != 0)
            return rc;
        chnl->cut_head_len = 0;
        uint32_t id = 0, size = 0;
        if (!cmd_header_ok(chnl->cut_head, &id, &size))
            return -3;
        chnl->cut_body_left = size;
    }
    char scratch[QUEVO_CMD_BUFF_SIZE];
    while (chnl->cut_body_left > 0) {
        const int n = static_cast<int>(std::min<uint32_t>(chnl->cut_body_left, sizeof(scratch)));
        int got = 0;
        const int rc = tcp_pull_part(chnl->cmd_tcp_s, scratch, n, timeout, &got);
        chnl->cut_body_left -= static_cast<uint32_t>(got);
        if (rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

int cmd_s_pull_head(chnl_t* chnl, unsigned char* head, uint32_t* id, uint32_t* size, int timeout,
                    bool wait) {
    int rc = finish_cut(chnl, timeout);
    if (rc != 0)
        return rc;
    if (!wait && !sock_readable_now(chnl->cmd_tcp_s))
        return 1;
    // Waiting first spares a receive that would find nothing yet.
    if (wait && (rc = sock_wait_readable(chnl->cmd_tcp_s, timeout)) != 1)
        return rc == 0 ? -2 : -1;
    int got = 0;
    rc = tcp_pull_part(chnl->cmd_tcp_s, head, QUEVO_CMD_HEADER_SIZE, timeout, &got);
    if (rc != 0) {
        memcpy(chnl->cut_head, head, static_cast<size_t>(got));
        chnl->cut_head_len = got;
        return rc;
    }
    return cmd_header_ok(head, id, size) ? 0 : -3;
}

int cmd_s_pull_body(chnl_t* chnl, void* body, uint32_t size, int timeout) {
    if (!body) {
        chnl->cut_body_left = size;
        return finish_cut(chnl, timeout);
    }
    int got = 0;
    const int rc = tcp_pull_part(chnl->cmd_tcp_s, body, static_cast<int>(size), timeout, &got);
    if (rc != 0)
        chnl->cut_body_left = size - static_cast<uint32_t>(got);
    return rc;
}

} // namespace quevo

extern "C" {

// inst_enter and quevo_release bracket the whole connect, so each path after a successful enter
// has to reach the release. Permission to connect is tested here and again at the end of
// cmd_s_connect_server, because it can be withdrawn while the connect runs.
int quevo_connect_server(quevo_instance_t* inst, const char* address, int port, intptr_t* peer,
                         quevo_cmd_rcv_t cmd_rcv, void* user_data) {
    if (!address || !peer)
        return QUEVO_ERR_PARAM;
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    rc = inst_may_connect(inst)
             ? cmd_s_connect_server(inst, address, port, peer, cmd_rcv, user_data)
             : QUEVO_ERR_INSTANCE;
    quevo_release(inst);
    return rc;
}

// Only sets a flag, and nothing here resets it. Sessions already established are not touched.
void quevo_end_connects(quevo_instance_t* inst) {
    if (inst)
        inst->connects_ended.store(1);
}

// Sends to one peer or to all. For all, the result and the reply are those of the last peer tried,
// and an empty list gives QUEVO_ERR_FAILED. A negative chnl means the peer's first channel.
int quevo_send_command(quevo_instance_t* inst, intptr_t peer, int chnl, uint32_t id,
                       const void* request, int request_size, void* reply, int* reply_size,
                       int timeout) {
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    if (peer == QUEVO_PEER_NONE)
        return QUEVO_ERR_FAILED;
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    std::vector<peer_t*> targets;
    if (peer == QUEVO_PEER_ALL) {
        // The lock is held only to collect the peers, with a reference on each. The commands
        // follow without it, since they can block for their full timeout and the list is needed by
        // connects and the receive threads.
        std::lock_guard<std::mutex> guard(inst->peer_list.lock);
        for (void* item : inst->peer_list.items) {
            auto* p = static_cast<peer_t*>(item);
            p->ref.fetch_add(1);
            targets.push_back(p);
        }
        rc = QUEVO_ERR_FAILED;
    } else if (peer_t* p = peer_find(peer, &inst->peer_list)) {
        targets.push_back(p);
    } else {
        rc = -1;
    }
    const int capacity = reply_size ? *reply_size : 0;
    for (peer_t* p : targets) {
        // quevo_command overwrites this value with the reply's length. With a capacity of 256 and
        // a first reply of 40 bytes, the second peer would otherwise be offered only 40.
        if (reply_size)
            *reply_size = capacity;
        chnl_t* c = chnl < 0 ? chnl_get_first(p) : chnl_get_by_id(p, chnl);
        rc = c ? quevo_command(c, id, request, request_size, reply, reply_size, timeout) : -1;
        // Gives back the reference taken in the loop above or by peer_find, also when the channel
        // was not found.
        peer_release(p);
    }
    quevo_release(inst);
    return rc;
}

} // extern "C"
