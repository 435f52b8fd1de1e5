// Receive-thread contexts and the command-receive thread: requests from the device on
// cmd_tcp_r, unsolicited messages on cmd_tcp_s, keep-alive, and the report of lost peers.
#include "quevo/src/quevo_internal.h"
#include "quevo/src/quevo_media.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace quevo;

namespace {

// A type other than CTX_CMD selects the data list here, and ctx_ended and ctx_emptied choose the
// same way. The lock inside the returned list also guards the matching ended vector, so hold it
// while touching either.
quevo_list_t* ctx_list(quevo_instance_t* inst, int type) {
    return type == CTX_CMD ? &inst->cmd_ctx_list : &inst->dat_ctx_list;
}

// Contexts whose thread stopped by itself and still has to be joined. th_ctx_should_end puts them
// here, and the next th_ctx_get or th_ctx_stop_all frees them, because a thread cannot join
// itself.
std::vector<th_ctx_t*>& ctx_ended(quevo_instance_t* inst, int type) {
    return type == CTX_CMD ? inst->cmd_ctx_ended : inst->dat_ctx_ended;
}

// A hint that some context of this type has lost its last peer. th_ctx_drop_peer sets it and
// th_ctx_get clears it with an exchange. It is an atomic because the dropping thread does not hold
// the context list's lock.
std::atomic<int>& ctx_emptied(quevo_instance_t* inst, int type) {
    return type == CTX_CMD ? inst->cmd_ctx_emptied : inst->dat_ctx_emptied;
}

// A truncated hash of the thread id, meant for log lines. Two threads may share a value, so do not
// use it as a key.
unsigned thread_tag() {
    return static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// The device's dotted address for the log texts that name where traffic came from.
struct addr_text {
    // The buffer lives inside the object, so a temporary passed to quevo_log keeps its text valid
    // until that call returns. Do not store the pointer beyond the full expression.
    char text[INET_ADDRSTRLEN] = "";
    explicit addr_text(const peer_t* peer) {
        in_addr a{};
        // Copied without a byte swap: peer->address comes from inet_addr, which already gives the
        // network order in_addr expects.
        a.s_addr = peer->address;
        inet_ntop(AF_INET, &a, text, sizeof(text));
    }
};

// Joins the thread before closing wake_fd, because the running thread still polls that descriptor.
// It must be called from another thread, and without the context list's lock unless the context is
// already in the ended vector: a live thread needs that lock in th_ctx_should_end before it can
// exit. When the thread could not be started it is not joinable and only the descriptor and the
// record go.
void th_ctx_free(th_ctx_t* ctx) {
    if (ctx->thread.joinable())
        ctx->thread.join();
    if (ctx->wake_fd >= 0)
        close(ctx->wake_fd);
    delete ctx;
}

// Makes a poll on wake_fd return at once. Several wakes before the thread looks add up in the
// eventfd counter, and one read in th_ctx_wait_wake clears them all.
void th_ctx_wake(th_ctx_t* ctx) {
    const uint64_t one = 1;
    ssize_t n = write(ctx->wake_fd, &one, sizeof(one));
    (void)n; // a full counter already wakes the thread
}

// The caller holds the context list's lock, as cmd_r_init does. Returns null when memory, the
// eventfd or the thread cannot be had, and in those cases the list is left as it was.
th_ctx_t* th_ctx_create(quevo_instance_t* inst, int type, quevo_list_t* list) {
    auto* ctx = new (std::nothrow) th_ctx_t;
    if (!ctx)
        return nullptr;
    ctx->type = type;
    ctx->inst = inst;
    // A max_sockets of 0 in the parameters means 64.
    ctx->max_sockets = inst->params.max_sockets ? static_cast<int>(inst->params.max_sockets) : 64;
    ctx->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ctx->wake_fd < 0) {
        delete ctx;
        return nullptr;
    }
    try {
        // The thread starts with no peers, which th_ctx_should_end would take as a reason to stop.
        // It first has to get the list lock held by the caller, so it waits there until the caller
        // has attached the peer and let go.
        ctx->thread = std::thread(type == CTX_CMD ? CmdRecvThread : DataRecvThread, ctx);
    } catch (...) {
        quevo_log(0, "err: tread_create error(%i)\n", errno);
        th_ctx_free(ctx);
        return nullptr;
    }
    list->items.push_back(ctx);
    quevo_log(0, "++ ctx thread 0x%016" PRIxPTR ", type(%i), count(%i)\n",
              reinterpret_cast<uintptr_t>(ctx), type, static_cast<int>(list->items.size()));
    return ctx;
}

// Weighs a context by channels rather than peers. With chnl_count 4, three peers give 3 * 4 = 12
// on a command context and 24 on a data context unless the mode is audio only. A chnl_count of 0
// counts as 1, so the result is 0 exactly when there are no peers.
int ctx_load(th_ctx_t* ctx) {
    std::lock_guard<std::mutex> guard(ctx->peers.lock);
    const quevo_instance_t* inst = ctx->inst;
    int load =
        static_cast<int>(ctx->peers.items.size()) * (inst->chnl_count ? inst->chnl_count : 1);
    if (ctx->type == CTX_DAT && inst->params.data_mode != QUEVO_DATA_AUDIO_ONLY)
        load *= 2;
    return load;
}

// Reports the loss and unlinks the peer from the instance.
int cmd_r_remove_peer(peer_t* peer) {
    quevo_instance_t* inst = peer->inst;
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    // The callback runs while the peer is still linked, so the handle it receives has not yet left
    // the instance's list. The channel argument is -1 because the loss concerns the whole session.
    if (inst->accept_rcv) {
        quevo_log(0, "++ ctx CmdRecvThread thread 0x%08x NOTIFY LOST2\n", thread_tag());
        QUEVO_GUARD(
            inst->accept_rcv(inst->user_data, peer->handle, -1, LN_CLIENT_LOST, nullptr, 0, 0, 0));
    }
    // This takes the peer out of the instance's list only. The context's own reference stays until
    // the caller follows with th_ctx_drop_peer.
    peer_unlink(peer, &inst->peer_list);
    peer->alive.store(0);
    return 0;
}

// Body storage: the channel's fixed buffer, or a temporary one for a large body.
char* body_buffer(char* fixed, uint32_t size, std::vector<char>& big) {
    if (size <= QUEVO_CMD_BUFF_SIZE)
        return fixed;
    try {
        big.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return big.data();
}

// Hands a device request to the program's callback and sends the reply it wrote.
int cmd_r_dispatch(chnl_t* chnl, const unsigned char* head, uint32_t id, char* body,
                   uint32_t size) {
    peer_t* peer = chnl->peer;
    // Starts as a failure, so a channel without a callback, or one whose number is no longer
    // QUEVO_CHNL_NEW, takes the no-reply path below. That path returns 0 and keeps the session.
    int retval = -1;
    int capacity = QUEVO_INLINE_BODY;
    int actual = capacity;
    char* out = chnl->out_buff;
    std::vector<char> big;
    const int ch = chnl->chnl.load();
    const peer_cb_t cb = peer_cmd_callback(chnl->peer);
    if (ch == QUEVO_CHNL_NEW && cb.cmd_rcv) {
        // The pair taken once; the guard logs the call as the library always wrote it.
        const peer_cb_t* peer = &cb;
        if (id == 0x20A)
            quevo_log(11, "MULTIEVENT_ISSUE: cmd_r_process MOTION peer: %" PRIdPTR ", chnl %d\n",
                      peer->handle, ch);
        // The callback writes behind the room left for the header, so header and body go out in
        // one push. On entry actual holds the space available, and on return the reply's length or
        // the space needed.
        QUEVO_GUARD(retval = peer->cmd_rcv(peer->user_data, peer->handle, ch, id, body,
                                           static_cast<int>(size), out + QUEVO_CMD_HEADER_SIZE,
                                           &actual));
        // QUEVO_ERR_BUFFER with a larger size in actual asks for more room. The callback is then
        // called a second time with the same request and a buffer of exactly that size, so it must
        // tolerate the repeat. There is one retry: a second refusal sends nothing.
        if (retval == QUEVO_ERR_BUFFER && actual > QUEVO_INLINE_BODY &&
            actual <= QUEVO_MAX_CMD_SIZE) {
            capacity = actual;
            big.resize(static_cast<size_t>(QUEVO_CMD_HEADER_SIZE + capacity));
            out = big.data();
            retval = -1;
            QUEVO_GUARD(retval = peer->cmd_rcv(peer->user_data, peer->handle, ch, id, body,
                                               static_cast<int>(size), out + QUEVO_CMD_HEADER_SIZE,
                                               &actual));
        }
    }
    // The test against capacity keeps a callback that reports more than it was given from making
    // the push read past the buffer.
    if (retval != 0 || actual <= 0 || actual > capacity) {
        quevo_log(11, "dbg: cmd_r_process finished peer: %" PRIdPTR ", responce not sent\n",
                  peer->handle);
        return 0;
    }
    // The reply carries the start mark and id of the request, since the requester matches replies
    // by id. Only the size field differs.
    quevo_put_u32(out, quevo_get_u32(head));
    quevo_put_u32(out + 4, quevo_get_u32(head + 4));
    quevo_put_u32(out + 8, static_cast<uint32_t>(actual));
    if (tcp_push_data(chnl->cmd_tcp_r, out, QUEVO_CMD_HEADER_SIZE + actual,
                      sock_ms(peer->inst->timeout.load())) != 0) {
        quevo_log(1, "err: cmd_r_process tcp_push_data 1 failed\n");
        return -1;
    }
    quevo_log(11, "dbg: cmd_r_process finished peer: %" PRIdPTR ", responce sent, data size:%d\n",
              peer->handle, actual);
    return 0;
}

// Handles the answer to send_accept_me. The body must have the exact structure size and repeat the
// peer_uni this side sent, which ties the answer to this session. The channel number is stored
// before the callback, so the program already sees the assigned one. The callback's result is
// returned unchanged: -1 makes cmd_r_pass drop the peer, and so does an instance without
// accept_rcv.
int cmd_r_accept_me(chnl_t* chnl, const char* body, uint32_t size) {
    peer_t* peer = chnl->peer;
    quevo_instance_t* inst = peer->inst;
    if (size != sizeof(quevo_accept_me_t)) {
        quevo_log(1, "err: cmd_r_process CMD_ACCEPT_ME failed 1\n");
        return -1;
    }
    const uint32_t uni = quevo_get_u32(body);
    const int ch = static_cast<int32_t>(quevo_get_u32(body + 4));
    if (uni != peer->peer_uni || ch < 0) {
        quevo_log(1, "err: cmd_r_process CMD_ACCEPT_ME failed 2\n");
        return -1;
    }
    chnl->chnl.store(ch);
    int retval = -1;
    if (inst->accept_rcv)
        QUEVO_GUARD(retval = inst->accept_rcv(inst->user_data, peer->handle, ch, LN_CLIENTJOINED,
                                              nullptr, 0, 0, 0));
    return retval;
}

// A request from the other side on cmd_tcp_r: 0, or -1 when the peer is to be dropped.
int cmd_r_process(chnl_t* chnl) {
    peer_t* peer = chnl->peer;
    quevo_log(11, "dbg: cmd_r_process started peer: %" PRIdPTR ", chnl %d\n", peer->handle,
              chnl->chnl.load());
    const int timeout = peer->inst->timeout.load();
    unsigned char head[QUEVO_CMD_HEADER_SIZE];
    if (tcp_pull_data(chnl->cmd_tcp_r, head, sizeof(head), timeout) != 0) {
        quevo_log(1, "err: cmd_r_process tcp_pull_data 1 failed\n");
        return -1;
    }
    uint32_t id, size;
    if (!cmd_header_ok(head, &id, &size))
        return -1;
    std::vector<char> big;
    char* body = body_buffer(chnl->in_buff, size, big);
    if (!body)
        return -1;
    peer->last_recv.store(get_time_sec());
    if (tcp_pull_data(chnl->cmd_tcp_r, body, static_cast<int>(size), timeout) != 0) {
        quevo_log(1, "err: cmd_r_process tcp_pull_data 2 failed\n");
        return -1;
    }
    if (id == CMD_KEEP_ALIVE) {
        quevo_log(15, "dbg: cmd_r_process keep alive come from: %s\n", addr_text(peer).text);
        return 0;
    }
    if (id == CMD_ACCEPT_ME)
        return cmd_r_accept_me(chnl, body, size);
    if (id >= CMD_GET_MCAST_PARAMS && id <= CMD_STOP_UDP)
        return cmd_r_process_mcast(chnl, head, body, static_cast<int>(size));
    return cmd_r_dispatch(chnl, head, id, body, size);
}

// An unsolicited message on cmd_tcp_s: 0, or -2 when the peer is to be dropped. Never waits
// for a request in progress: the requester reads its own reply. A message that does not come
// whole within the time-outs is left for the next reader to finish and drop.
int cmd_rs_process(chnl_t* chnl) {
    peer_t* peer = chnl->peer;
    if (sem_trywait(&chnl->cmd_sem) != 0) {
        quevo_log(15, "dbg: cmd_rs_process sem_getvalue(%i) locked, chnl %i\n", 0,
                  chnl->chnl.load());
        return 0;
    }
    if (!peer->alive.load() || !sock_readable_now(chnl->cmd_tcp_s)) {
        sem_post(&chnl->cmd_sem);
        return 0;
    }
    quevo_log(11, "dbg: cmd_rs_process started peer: %" PRIdPTR ", chnl %d\n", peer->handle,
              chnl->chnl.load());
    unsigned char head[QUEVO_CMD_HEADER_SIZE];
    uint32_t id = 0, size = 0;
    std::vector<char> big;
    char* body = nullptr;
    int rc = cmd_s_pull_head(chnl, head, &id, &size, 1, false);
    if (rc < 0 && rc != -3) {
        quevo_log(1, "err: cmd_rs_process tcp_pull_data 1 failed\n");
    } else if (rc == 0) {
        body = body_buffer(chnl->in_buff, size, big);
        rc = cmd_s_pull_body(chnl, body, size, 1);
        if (rc != 0)
            quevo_log(1, "err: cmd_rs_process tcp_pull_data 2 failed\n");
    }
    sem_post(&chnl->cmd_sem);
    // Only a failed connection or a stream out of step ends the session; a time-out does not.
    if (rc == -1 || rc == -3)
        return -2;
    if (rc != 0 || !body)
        return 0; // nothing whole yet, or no memory for a large body (it was dropped)
    if (id == CMD_KEEP_ALIVE) {
        quevo_log(15, "dbg: cmd_rs_process keep alive come from: %s\n", addr_text(peer).text);
        return 0;
    }
    if (id >= CMD_GET_MCAST_PARAMS && id <= CMD_CHANGED_MCAST) {
        quevo_log(11, "dbg: cmd_rs_process mcast cmd(%i) come from: %s. ignored.\n",
                  static_cast<int>(id), addr_text(peer).text);
        return 0;
    }
    const int ch = chnl->chnl.load();
    const peer_cb_t cb = peer_cmd_callback(peer);
    if (ch == QUEVO_CHNL_NEW && cb.cmd_rcv) {
        const peer_cb_t* peer = &cb; // the guard's text names the call as before
        QUEVO_GUARD(peer->cmd_rcv(peer->user_data, peer->handle, ch, id, body,
                                  static_cast<int>(size), nullptr, nullptr));
    }
    return 0;
}

// A keep-alive goes out once more than this has passed since the last one: every 1.5 s, well
// inside the device's 10 s, at a third less traffic than once a second.
constexpr int64_t kKeepAliveBeatMs = 1500;
// The longest wait of a pass for traffic.
constexpr int kPassWaitMs = 1000;

// 0 when the peer's next keep-alive is due at `now_ms`, else how long until it is.
int64_t keep_alive_due_in_ms(const peer_t* peer, int64_t now_ms) {
    const int64_t elapsed = now_ms - peer->keep_alive_sent.load();
    return elapsed > kKeepAliveBeatMs ? 0 : kKeepAliveBeatMs + 1 - elapsed;
}

// Ties a channel to its places in the poll set. Indexes are kept rather than pointers because the
// vector of pollfd may move while it grows.
struct chnl_watch {
    peer_t* peer;
    chnl_t* chnl;
    int r; // index of cmd_tcp_r in the poll set
    int s; // index of cmd_tcp_s, -1 while a request owns it
};

void cmd_r_pass(th_ctx_t* ctx) {
    std::vector<pollfd> fds{{ctx->wake_fd, POLLIN, 0}};
    std::vector<chnl_watch> watches;
    // The pass after this one comes in time for the next keep-alive due.
    const bool beat = ctx->inst->params.keepalive != 0;
    const int64_t now_ms = get_time_ms();
    int64_t wait_ms = kPassWaitMs;
    for (peer_t* peer : th_ctx_peers(ctx)) {
        if (!peer->alive.load()) {
            if (!ctx->run.load())
                return; // quevo_term: sessions end without a loss report
            cmd_r_remove_peer(peer);
            th_ctx_drop_peer(ctx, peer);
            continue;
        }
        for (int i = 0; i < peer->chnl_count; ++i) {
            chnl_t* c = &peer->chnls[i];
            if (!c->open.load(std::memory_order_acquire))
                continue;
            chnl_watch w{peer, c, static_cast<int>(fds.size()), -1};
            fds.push_back({c->cmd_tcp_r, POLLIN, 0});
            int free_now = 0;
            if (sem_getvalue(&c->cmd_sem, &free_now) == 0 && free_now) {
                w.s = static_cast<int>(fds.size());
                fds.push_back({c->cmd_tcp_s, POLLIN, 0});
            }
            watches.push_back(w);
            if (beat)
                wait_ms = std::min(wait_ms, keep_alive_due_in_ms(peer, now_ms));
        }
    }
    if (watches.empty()) {
        th_ctx_wait_wake(ctx, 200);
        return;
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
    if (n < 0) {
        if (errno != EINTR)
            quevo_log(0, "CmdRecvThread cmd_rs_select == SOCKET_ERROR (%i)\n", errno);
        return;
    }
    if (fds[0].revents)
        th_ctx_wait_wake(ctx, 0);
    constexpr short kBroken = POLLERR | POLLHUP | POLLNVAL;
    for (const chnl_watch& w : watches) {
        if (!w.peer->alive.load())
            continue; // reported on the next pass
        const short rev = fds[w.r].revents;
        int r = 0;
        if (rev & POLLIN)
            r = cmd_r_process(w.chnl);
        if (r > -1)
            r = cmd_r_check_for_keep_alive(w.chnl);
        if (r == -1 || (rev & kBroken)) {
            quevo_log(0,
                      "CmdRecvThread after cmd_r_process,  WSAErr(%i), retval(%i) == -1 || b(%i) "
                      "cmd_r_remove_peer. \n",
                      errno, r, (rev & kBroken) ? 1 : 0);
            peer_set_dead(w.peer);
            continue;
        }
        if (w.s < 0)
            continue;
        const short srev = fds[w.s].revents;
        r = 0;
        if (srev & POLLIN)
            r = cmd_rs_process(w.chnl);
        if (r == -2 || (srev & (POLLERR | POLLNVAL))) {
            quevo_log(0,
                      "CmdRecvThread after cmd_rs_process,  WSAErr(%i), retval(%i) == -1 || "
                      "b(%i) cmd_r_remove_peer. \n",
                      errno, r, (srev & (POLLERR | POLLNVAL)) ? 1 : 0);
            peer_set_dead(w.peer);
        }
    }
}

} // namespace

namespace quevo {

th_ctx_t* th_ctx_get(quevo_instance_t* inst, int type) {
    if (!inst->running.load())
        return nullptr;
    if (type == CTX_DAT && inst->params.data_mode == QUEVO_DATA_NONE)
        return nullptr;
    quevo_list_t* list = ctx_list(inst, type);
    std::vector<th_ctx_t*>& ended = ctx_ended(inst, type);
    for (th_ctx_t* done : ended)
        th_ctx_free(done);
    ended.clear();
    // Shared data threads take every peer, however many each already serves.
    const bool shared = type == CTX_DAT && inst->params.data_mode == QUEVO_DATA_SHARED;
    int max = type == CTX_CMD ? inst->cmd_ctx_max : inst->dat_ctx_max;
    if (shared)
        max = std::min(max, QUEVO_SHARED_DATA_THREADS);
    if (static_cast<int>(list->items.size()) < max) {
        // Looked for only after a context lost its last peer, so a thousand busy contexts
        // are not walked at every connect.
        if (ctx_emptied(inst, type).exchange(0) != 0) {
            for (void* item : list->items) {
                auto* ctx = static_cast<th_ctx_t*>(item);
                if (ctx->run.load() && ctx_load(ctx) == 0)
                    return ctx;
            }
        }
        return th_ctx_create(inst, type, list);
    }
    th_ctx_t* best = nullptr;
    int best_load = shared ? INT32_MAX : 100;
    for (void* item : list->items) {
        auto* ctx = static_cast<th_ctx_t*>(item);
        if (!ctx->run.load())
            continue;
        const int load = ctx_load(ctx);
        if (load == 0)
            return ctx;
        if (load < best_load) {
            best = ctx;
            best_load = load;
        }
    }
    return best;
}

// The context gets its own reference, returned by th_ctx_drop_peer or th_ctx_finish. The wake lets
// a thread already sitting in poll add the new peer at once.
void th_ctx_attach(th_ctx_t* ctx, peer_t* peer) {
    peer->ref.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(ctx->peers.lock);
        ctx->peers.items.push_back(peer);
    }
    th_ctx_wake(ctx);
}

// A copy, so the thread can serve and drop peers without holding the lock. The pointers carry no
// extra reference: they stay valid through the one taken in th_ctx_attach.
std::vector<peer_t*> th_ctx_peers(th_ctx_t* ctx) {
    std::lock_guard<std::mutex> guard(ctx->peers.lock);
    std::vector<peer_t*> peers;
    for (void* item : ctx->peers.items)
        peers.push_back(static_cast<peer_t*>(item));
    return peers;
}

void th_ctx_drop_peer(th_ctx_t* ctx, peer_t* peer) {
    {
        std::lock_guard<std::mutex> guard(ctx->peers.lock);
        if (quevo_list_remove(&ctx->peers, peer) == 0 && ctx->peers.items.empty())
            ctx_emptied(ctx->inst, ctx->type).store(1);
    }
    // Done after the lock is released, since this may be the last reference and free the record.
    peer_release(peer);
}

// Checks for an empty context and unlists it under one hold of the list lock, so cmd_r_init cannot
// attach a peer to a context that has just decided to stop. The order is list lock first, then
// peers lock, the same as when a connect picks a context. Taking them the other way round could
// deadlock.
bool th_ctx_should_end(th_ctx_t* ctx) {
    quevo_list_t* list = ctx_list(ctx->inst, ctx->type);
    std::lock_guard<std::mutex> guard(list->lock);
    bool end = !ctx->run.load();
    if (!end) {
        std::lock_guard<std::mutex> peers(ctx->peers.lock);
        end = ctx->peers.items.empty();
    }
    if (!end)
        return false;
    ctx->run.store(0);
    // Still listed: ended on its own, joined by the next pick. Otherwise quevo_term owns it.
    if (quevo_list_remove(list, ctx) == 0) {
        ctx_ended(ctx->inst, ctx->type).push_back(ctx);
        quevo_log(0, "-- ctx thread 0x%016" PRIxPTR ", type(%i), count(%i)\n",
                  reinterpret_cast<uintptr_t>(ctx), ctx->type,
                  static_cast<int>(list->items.size()));
    }
    return true;
}

// Empties the list under the lock and releases the peers outside it. After a normal end the list
// is already empty; peers remain after a stop or an exception.
void th_ctx_finish(th_ctx_t* ctx) {
    std::vector<void*> left;
    {
        std::lock_guard<std::mutex> guard(ctx->peers.lock);
        left.swap(ctx->peers.items);
    }
    for (void* item : left)
        peer_release(static_cast<peer_t*>(item));
}

void th_ctx_wait_wake(th_ctx_t* ctx, int timeout_ms) {
    pollfd p{ctx->wake_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0) {
        uint64_t count;
        ssize_t n = read(ctx->wake_fd, &count, sizeof(count));
        (void)n; // only the wake-up matters
    }
}

// Stops the contexts in a fixed order: clear run and wake, mark the peers dead, then join. The
// instance's running flag has to be off beforehand, because th_ctx_get tests it and a context
// listed after this sweep would not be joined here. The joins come after the list locks are
// released, since the ending threads take those locks in th_ctx_should_end.
void th_ctx_stop_all(quevo_instance_t* inst) {
    std::vector<th_ctx_t*> all;
    for (int type : {CTX_CMD, CTX_DAT}) {
        quevo_list_t* list = ctx_list(inst, type);
        std::lock_guard<std::mutex> guard(list->lock);
        for (void* item : list->items) {
            auto* ctx = static_cast<th_ctx_t*>(item);
            ctx->run.store(0);
            th_ctx_wake(ctx);
            all.push_back(ctx);
        }
        // Clearing the list is how ownership passes to this function: th_ctx_should_end then fails
        // to find its context and does not add it to the ended vector, which would free it twice.
        list->items.clear();
        std::vector<th_ctx_t*>& ended = ctx_ended(inst, type);
        all.insert(all.end(), ended.begin(), ended.end());
        ended.clear();
    }
    // Only now mark the peers dead (shutting their sockets wakes blocked requests), so no
    // receive thread takes the end of the instance for lost sessions.
    {
        std::lock_guard<std::mutex> guard(inst->peer_list.lock);
        for (void* item : inst->peer_list.items)
            peer_set_dead(static_cast<peer_t*>(item));
    }
    for (th_ctx_t* ctx : all)
        th_ctx_free(ctx);
}

int cmd_r_init(peer_t* peer) {
    if (!peer)
        return QUEVO_ERR_PARAM;
    quevo_instance_t* inst = peer->inst;
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    // Held across pick and attach, so the chosen context cannot end in between and a new thread
    // cannot find itself empty.
    std::lock_guard<std::mutex> guard(inst->cmd_ctx_list.lock);
    th_ctx_t* ctx = th_ctx_get(inst, CTX_CMD);
    if (!ctx)
        return QUEVO_ERR_THREAD;
    th_ctx_attach(ctx, peer);
    return 0;
}

int cmd_r_check_for_keep_alive(chnl_t* chnl) {
    peer_t* peer = chnl->peer;
    const uint32_t keepalive = peer->inst->params.keepalive;
    if (keepalive == 0)
        return 1;
    if (keep_alive_due_in_ms(peer, get_time_ms()) == 0) {
        quevo_log(15, "dbg: keep alive try to send: %" PRIdPTR ", addr: %s\n", peer->handle,
                  addr_text(peer).text);
        if (cmd_s_send_keep_alive(peer) < 0) {
            quevo_log(1, "dbg: keep alive failed peer: %" PRIdPTR ", addr: %s\n", peer->handle,
                      addr_text(peer).text);
            return -1;
        }
    }
    return get_time_sec() - peer->last_recv.load() >= static_cast<int64_t>(keepalive) ? -1 : 1;
}

void CmdRecvThread(th_ctx_t* ctx) {
    quevo_log(0, "++ ctx CmdRecvThread thread 0x%08x\n", thread_tag());
    // An exception leaving a thread function would terminate the process. The handler clears run
    // and calls th_ctx_should_end once more, which unlists the context so that it is joined later.
    try {
        while (!th_ctx_should_end(ctx))
            cmd_r_pass(ctx);
    } catch (...) {
        quevo_log(0, "error 3 in CmdRecvThread exception!");
        ctx->run.store(0);
        th_ctx_should_end(ctx);
    }
    th_ctx_finish(ctx);
    quevo_log(0, "++ ctx CmdRecvThread thread 0x%08x EXIT\n", thread_tag());
}

} // namespace quevo
