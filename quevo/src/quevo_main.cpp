// Instance lifecycle, the process-wide peer pool, peer reference counting and lookup,
// channel lookup and release, and the peer-list accessors.
#include "quevo/src/quevo_internal.h"
#include "quevo/src/quevo_media.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>

using namespace quevo;

namespace {

// A slot is taken only when it has both a peer and a nonzero used. Slots are filled from the front
// and pt stays set once allocated, so the slots that own a peer form an unbroken run from index 0.
struct peer_slot {
    peer_t* pt = nullptr; // allocated on first use, kept for reuse
    int used = 0;
};

// One pool per process, created on first use, freed by quevo_peer_pool_destroy.
std::mutex g_pool_lock;
peer_slot* g_pool = nullptr;

// Session handles are never reused, so a stale handle can match no later session.
std::atomic<intptr_t> g_next_handle{1};

// Both the command and the data context limits take this value, so the budget is halved between
// them. A missing params or a budget below 3 means no limit.
int context_limit(const quevo_params_t* params) {
    if (!params || params->max_threads < 3)
        return INT32_MAX;
    // In 64 bits, so a budget near the 32-bit limit neither wraps nor overflows.
    int64_t n = params->max_threads;
    // The server role gives up one thread, as it also runs an acceptor. With max_threads 10, a
    // server that moves data gets (10 - 1) / 2 = 4 contexts of each kind.
    if (params->role != QUEVO_ROLE_CLIENT)
        n -= 1;
    // Without data contexts nothing has to be shared, so doubling cancels the halving below: a
    // server with max_threads 10 gets 9 * 2 / 2 = 9.
    if (params->data_mode == QUEVO_DATA_NONE)
        n *= 2;
    return static_cast<int>(std::min<int64_t>(n / 2, INT32_MAX));
}

void instance_free(quevo_instance_t* inst) {
    quevo_log(0, "quevo_release 0x%016" PRIxPTR " gQuevo->ref(%i)\n",
              reinterpret_cast<uintptr_t>(inst), inst->ref.load());
    // Goes before the delete because the media state is reached through the instance.
    inst_media_free(inst);
    delete inst;
}

} // namespace

namespace quevo {

// Safe to call from several threads, since each fetch_add yields a different value. A draw equal
// to QUEVO_PEER_ALL is thrown away and the next number taken, so no peer ever carries that
// reserved value.
intptr_t next_peer_handle() {
    intptr_t h = g_next_handle.fetch_add(1);
    return h == QUEVO_PEER_ALL ? g_next_handle.fetch_add(1) : h;
}

// On 0 the caller owns one reference and must give it back with quevo_release; on an error it owns
// nothing.
int inst_enter(quevo_instance_t* inst) {
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    // Counted before running is read, so the reference dropped by quevo_term between the two steps
    // cannot be the last one.
    inst->ref.fetch_add(1);
    if (!inst->running.load()) {
        quevo_release(inst);
        return QUEVO_ERR_INSTANCE;
    }
    return 0;
}

void quevo_release(quevo_instance_t* inst) {
    quevo_log(15, "dbg: quevo_release\n");
    // fetch_sub returns the value before the subtraction, so exactly one caller sees 1 and frees.
    // The caller must not touch inst afterwards unless it holds another reference.
    if (inst->ref.fetch_sub(1) == 1)
        instance_free(inst);
}

// Hands out the first slot that is not taken, allocating its peer only if the slot never had one.
// A reused peer is returned as its last user left it, so the caller has to set it up again.
peer_t* quevo_peer_malloc() {
    std::lock_guard<std::mutex> guard(g_pool_lock);
    if (!g_pool)
        g_pool = new (std::nothrow) peer_slot[QUEVO_PEER_POOL_SIZE];
    if (!g_pool) {
        quevo_log(1, "quevo_peer_pool_create out of memory \n");
        return nullptr;
    }
    for (int i = 0; i < QUEVO_PEER_POOL_SIZE; ++i) {
        peer_slot& slot = g_pool[i];
        if (slot.pt && slot.used)
            continue;
        if (!slot.pt)
            slot.pt = new (std::nothrow) peer_t;
        if (!slot.pt) {
            quevo_log(1, "quevo_peer_pool_create out of memory \n");
            return nullptr;
        }
        slot.used = 1;
        return slot.pt;
    }
    // Reached when all QUEVO_PEER_POOL_SIZE slots are taken; the limit counts the peers of every
    // instance in the process together.
    quevo_log(1, "quevo_peer_malloc out of memory \n");
    return nullptr;
}

// Only marks the slot as free. The memory stays allocated until quevo_peer_pool_destroy.
void quevo_peer_free(peer_t* peer) {
    std::lock_guard<std::mutex> guard(g_pool_lock);
    // The search can end at the first slot without a peer, because no later slot has one either.
    for (int i = 0; g_pool && i < QUEVO_PEER_POOL_SIZE && g_pool[i].pt; ++i) {
        if (g_pool[i].pt == peer) {
            g_pool[i].used = 0;
            return;
        }
    }
    quevo_log(1, "quevo_peer_free abnomal !!!!!!!\n");
}

void chnl_release(chnl_t* chnl) {
    for (int* s : {&chnl->dat_tcp_v, &chnl->dat_tcp_a, &chnl->cmd_tcp_r, &chnl->cmd_tcp_s}) {
        // On Linux, closing a descriptor does not wake a thread blocked on it, while shutdown
        // does, so it comes first.
        if (*s >= 0)
            shutdown(*s, SHUT_RDWR);
        sock_close(s);
    }
    sem_destroy(&chnl->cmd_sem);
    chnl_media_free(chnl);
    chnl->open.store(0);
    chnl->peer = nullptr;
}

// Returns the references left, so 0 means the peer is gone. The last release closes the channels,
// frees their array and puts the peer back into the pool.
int peer_release(peer_t* peer) {
    int left = peer->ref.fetch_sub(1) - 1;
    // The cast makes the result negative, which keeps it apart from a reference count.
    if (left < 0) {
        quevo_log(1, "ERROR: trying to remove already removed peer!!!!\n");
        return static_cast<int>(0x80004003u);
    }
    if (left == 0) {
        peer->alive.store(0);
        for (int i = 0; peer->chnls && i < peer->chnl_count; ++i)
            chnl_release(&peer->chnls[i]);
        delete[] peer->chnls;
        peer->chnls = nullptr;
        // Must stay the last step: once the slot is free, another thread may be given this same
        // peer.
        quevo_peer_free(peer);
    }
    return left;
}

// Only the call that really removed the peer drops the list's reference, so two racing unlinks
// release it once. The release runs after the lock is gone, since it may tear down sockets and
// channels.
void peer_unlink(peer_t* peer, peer_list_t* list) {
    bool linked;
    {
        std::lock_guard<std::mutex> guard(list->lock);
        linked = quevo_list_remove(list, peer) == 0;
        if (linked)
            list->by_handle.erase(peer->handle);
    }
    if (linked)
        peer_release(peer);
}

// Gives the list its own reference and returns the new count: a peer with one reference comes back
// as 2. A peer already linked keeps its count, and a null argument gives 0.
int peer_list_add(peer_t* peer, peer_list_t* list) {
    if (!peer || !list)
        return 0;
    std::lock_guard<std::mutex> guard(list->lock);
    // Handles are never reused, so a peer already linked is the only one with its handle.
    if (!list->by_handle.emplace(peer->handle, peer).second)
        return peer->ref.load();
    list->items.push_back(peer);
    return peer->ref.fetch_add(1) + 1;
}

// The caller must pair a non-null result with peer_release. Counting under the list lock stops
// peer_unlink from dropping the list's reference between the lookup and the increment.
peer_t* peer_find(intptr_t handle, peer_list_t* list) {
    std::lock_guard<std::mutex> guard(list->lock);
    const auto it = list->by_handle.find(handle);
    if (it == list->by_handle.end())
        return nullptr;
    it->second->ref.fetch_add(1); // the list's own reference keeps it above zero
    return it->second;
}

// Shuts the sockets down without closing them, so threads blocked on them wake while the
// descriptor numbers stay reserved. The closing is left to chnl_release, after the last reference.
// On an unused socket of -1 the shutdown merely fails.
void peer_set_dead(peer_t* peer) {
    peer->alive.store(0);
    for (int i = 0; i < peer->chnl_count; ++i) {
        chnl_t& c = peer->chnls[i];
        if (!c.open.load(std::memory_order_acquire))
            continue;
        for (int s : {c.cmd_tcp_s, c.cmd_tcp_r, c.dat_tcp_v, c.dat_tcp_a})
            shutdown(s, SHUT_RDWR);
    }
}

// The result points into the peer's own array, so it is valid only while the caller holds a
// reference to the peer.
chnl_t* chnl_get_by_id(peer_t* peer, int chnl) {
    for (int i = 0; i < peer->chnl_count; ++i) {
        chnl_t& c = peer->chnls[i];
        if (c.open.load(std::memory_order_acquire) && c.chnl.load() == chnl)
            return &c;
    }
    return nullptr;
}

// First means lowest array position, whatever the channel ids are.
chnl_t* chnl_get_first(peer_t* peer) {
    for (int i = 0; i < peer->chnl_count; ++i) {
        if (peer->chnls[i].open.load(std::memory_order_acquire))
            return &peer->chnls[i];
    }
    return nullptr;
}

} // namespace quevo

extern "C" {

quevo_instance_t* quevo_create(const quevo_params_t* params, quevo_accept_rcv_t accept_rcv,
                               void* user_data, int chnl_count, int* error) {
    quevo_log(0, is_big_endian() ? "dbg: !!!!!!!!!!!!!! BIG ENDIAN !!!!!!!!!!!!!!\n"
                                 : "dbg: !!!!!!!!!!!!! LITTLE ENDIAN !!!!!!!!!!!!\n");
    quevo_log(5, "dbg: quevo_create started\n");
    // These two early exits leave *error unwritten; from here on every return sets it.
    if (chnl_count < 1 || !error)
        return nullptr;
    *error = QUEVO_ERR_INSTANCE;
    auto* inst = new (std::nothrow) quevo_instance_t;
    if (!inst) {
        quevo_log(1, "err: quevo_create out of memeory\n");
        *error = QUEVO_ERR_NOMEM;
        return nullptr;
    }
    inst->chnl_count = chnl_count;
    inst->cmd_ctx_max = inst->dat_ctx_max = context_limit(params);
    if (params)
        inst->params = *params;
    else
        strcpy(inst->params.localaddr, "localhost");
    // The caller's struct is copied as is, so the terminator is forced here to keep later string
    // reads inside the array.
    inst->params.localaddr[sizeof(inst->params.localaddr) - 1] = '\0';
    // Kept apart from params as an atomic, because quevo_set_timeout may change it while other
    // threads read it.
    inst->timeout.store(static_cast<int>(inst->params.timeout));
    inst->accept_rcv = accept_rcv;
    inst->user_data = user_data;

    const bool server = inst->params.role != QUEVO_ROLE_CLIENT;
    // A server without an accept callback gets no acceptor.
    if (server && accept_rcv) {
        const int rc = cmd_a_init(inst);
        if (rc != 0) {
            quevo_log(1, "err: quevo_create failed cmd_a_init(): 0x%x; WSAGetLastError(): %d\n", rc,
                      errno);
            // quevo_term also takes down an instance that is only partly built, and frees it by
            // dropping the initial reference.
            quevo_term(inst);
            *error = rc;
            return nullptr;
        }
    }

    // Both roles get the defaults, but only the server opens a sending socket. The port is a fixed
    // offset from the instance's port, so instances on different ports also multicast on different
    // ports.
    quevo_params_multicast_t& m = inst->mcast_params;
    strcpy(m.addr, QUEVO_MCAST_DEFAULT_ADDR);
    m.port = inst->params.port + QUEVO_MCAST_PORT_OFFSET;
    m.ttl = QUEVO_MCAST_DEFAULT_TTL;
    m.packet_size = QUEVO_MCAST_DEFAULT_PACKET;
    m.target_bitrate = QUEVO_MCAST_DEFAULT_BITRATE;
    if (server) {
        const int rc = init_s_mcast(inst, nullptr);
        if (rc != 0) {
            quevo_log(1, "err: quevo_create failed init_s_mcast(): %x\n", rc);
            quevo_term(inst);
            *error = rc;
            return nullptr;
        }
    }

    quevo_log(5, "dbg: quevo_create succeeded\n");
    *error = 0;
    return inst;
}

void quevo_term(quevo_instance_t* inst) {
    if (!inst)
        return;
    quevo_log(0, "dbg: quevo_term\n");
    // Cleared first, so that inst_enter turns new public calls away during the rest of the
    // shutdown.
    inst->running.store(0);
    cmd_a_stop(inst); // no client joins from here on
    th_ctx_stop_all(inst);
    std::vector<void*> left;
    {
        std::lock_guard<std::mutex> guard(inst->peer_list.lock);
        // The list is emptied under its lock and the peers are released outside it, since a last
        // release closes sockets. A peer that someone else still holds lives on until that holder
        // releases it.
        left.swap(inst->peer_list.items);
        inst->peer_list.by_handle.clear();
    }
    for (void* item : left)
        peer_release(static_cast<peer_t*>(item));
    // If a public call or a quevo_hold still has a reference, the instance is freed by that later
    // release, not here.
    quevo_release(inst);
}

// The public calls below hold an instance reference while they work, so one that races
// quevo_term never reaches a freed instance, and one made while it stops gets
// QUEVO_ERR_INSTANCE.

int quevo_disconnect(quevo_instance_t* inst, intptr_t peer) {
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    // The lookup's own reference keeps p valid after peer_unlink has dropped the list's one.
    peer_t* p = peer_find(peer, &inst->peer_list);
    if (!p) {
        quevo_release(inst);
        return QUEVO_ERR_FAILED;
    }
    if (p->alive.load()) {
        // The command-receive thread sees the peer dead and reports it with LN_CLIENT_LOST.
        peer_set_dead(p);
        peer_unlink(p, &inst->peer_list);
    } else {
        // A peer already marked dead is not disconnected twice; the second call gets this error.
        rc = QUEVO_ERR_FAILED;
    }
    peer_release(p);
    quevo_release(inst);
    return rc;
}

// Keeps the instance's memory, not its operation: quevo_term can still stop it. Only a result of 0
// is to be matched by quevo_unhold.
int quevo_hold(quevo_instance_t* inst) {
    return inst_enter(inst);
}

void quevo_unhold(quevo_instance_t* inst) {
    if (inst)
        quevo_release(inst);
}

void quevo_set_timeout(quevo_instance_t* inst, intptr_t, int seconds) {
    // The sign is tested first, so a negative value returns without having taken a reference.
    if (seconds < 0 || inst_enter(inst) != 0)
        return;
    inst->timeout.store(seconds);
    quevo_release(inst);
}

int quevo_get_peer_count(quevo_instance_t* inst, int* count) {
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    if (count) {
        std::lock_guard<std::mutex> guard(inst->peer_list.lock);
        *count = static_cast<int>(inst->peer_list.items.size());
    } else {
        rc = QUEVO_ERR_PARAM;
    }
    quevo_release(inst);
    return rc;
}

// With 3 peers and a capacity of 2, *count becomes 3, nothing is written to peers and the result
// is QUEVO_ERR_FAILED, so the caller learns the size to retry with. The number may have changed by
// then.
int quevo_get_peers(quevo_instance_t* inst, int capacity, intptr_t* peers, int* count) {
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    if (!peers || !count || capacity < 0) {
        quevo_release(inst);
        return QUEVO_ERR_PARAM;
    }
    {
        std::lock_guard<std::mutex> guard(inst->peer_list.lock);
        const int n = static_cast<int>(inst->peer_list.items.size());
        *count = n;
        if (n > capacity)
            rc = QUEVO_ERR_FAILED;
        for (int i = 0; rc == 0 && i < n; ++i)
            peers[i] = static_cast<peer_t*>(inst->peer_list.items[i])->handle;
    }
    quevo_release(inst);
    return rc;
}

// Reports the local end of the first open channel's cmd_tcp_s, in host byte order: loopback reads
// 0x7F000001. An IPv6 socket or an unknown peer gives QUEVO_ERR_FAILED.
int quevo_get_local_address(quevo_instance_t* inst, intptr_t peer, uint32_t* address) {
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    if (!address) {
        quevo_release(inst);
        return QUEVO_ERR_PARAM;
    }
    rc = QUEVO_ERR_FAILED;
    if (peer_t* p = peer_find(peer, &inst->peer_list)) {
        chnl_t* c = chnl_get_first(p);
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (c && c->cmd_tcp_s >= 0 &&
            getsockname(c->cmd_tcp_s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            local.ss_family == AF_INET) {
            *address = ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr);
            rc = 0;
        }
        peer_release(p);
    }
    quevo_release(inst);
    return rc;
}

// Deletes used peers as well, so no instance may still hold one. A later quevo_peer_malloc builds
// a new pool.
void quevo_peer_pool_destroy(void) {
    std::lock_guard<std::mutex> guard(g_pool_lock);
    if (!g_pool)
        return;
    for (int i = 0; i < QUEVO_PEER_POOL_SIZE; ++i)
        delete g_pool[i].pt;
    delete[] g_pool;
    g_pool = nullptr;
}

} // extern "C"
