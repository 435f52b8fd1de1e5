// Records shared by the library's sources: instance, peer, channel, receive-thread context,
// and the small layers under them (locked list, event, guard, log, sockets).
#pragma once

#include "quevo/include/quevo.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quevo {

// ---- log and fault guard ----

void quevo_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Catch-all around a user callback: a fault is logged and execution goes on after the
// statement; the statement's result variable keeps its earlier value.
#define QUEVO_GUARD(...)                                                                           \
    do {                                                                                           \
        try {                                                                                      \
            __VA_ARGS__;                                                                           \
        } catch (...) {                                                                            \
            quevo::quevo_log(1, "quevo error in %s:%d, expr:%s\n", __FILE__, __LINE__,             \
                             #__VA_ARGS__);                                                        \
        }                                                                                          \
    } while (0)

// ---- byte order, clock ----
// Header words are encoded little-endian byte by byte (quevo_wire.h helpers), so they are
// right on either host; the probe only feeds the start-up log.

int is_big_endian();
// Whole seconds of the monotonic clock: drives keep-alive and the CMD_FASTUPDATE throttle,
// so a wall-clock jump never makes a session look silent.
int64_t get_time_sec();
int64_t get_time_ms(); // the same clock in milliseconds: the keep-alive beat

// ---- events used as semaphores ----

struct quevo_event {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    bool manual = false;
};
int sem_init(quevo_event** ev, int manual_reset, int initially_set);
int sem_wait(quevo_event** ev);
int sem_trywait(quevo_event** ev); // 0 taken, -1 not set (never waits)
int sem_post(quevo_event** ev);
int sem_destroy(quevo_event** ev);
int sem_getvalue(quevo_event** ev, int* value);

// ---- locked list (users lock around whole walks) ----

struct quevo_list_t {
    std::mutex lock;
    std::vector<void*> items;
};
int quevo_list_remove(quevo_list_t* list, void* item); // 0, or -1 when absent

struct peer_t;

// A list of peers, also found by handle: every command looks its peer up.
struct peer_list_t : quevo_list_t {
    std::unordered_map<intptr_t, peer_t*> by_handle; // under lock, the same peers as items
};

// ---- records ----

struct th_ctx_t;
struct chnl_media_t;
struct inst_media_t;

struct chnl_t {
    std::atomic<int> open{0};
    peer_t* peer = nullptr;
    std::atomic<int> chnl{-1};
    int cmd_tcp_s = -1;
    int cmd_tcp_r = -1;
    int dat_tcp_v = -1;
    int dat_tcp_a = -1;
    quevo_event* cmd_sem = nullptr; // one request and its reply at a time
    std::mutex send_lock;           // one writer at a time on cmd_tcp_s (requests, keep-alives)
    // A keep-alive the receive thread could not write while a message was being written: the
    // writer sends it right after its message.
    std::atomic<bool> keep_alive_owed{false};
    // A message on cmd_tcp_s that a time-out cut off: the header bytes read so far and the body
    // bytes still to drop. Only the holder of cmd_sem reads cmd_tcp_s, and finishes it first.
    unsigned char cut_head[QUEVO_CMD_HEADER_SIZE] = {};
    int cut_head_len = 0;
    uint32_t cut_body_left = 0;
    char in_buff[QUEVO_CMD_BUFF_SIZE];
    char out_buff[QUEVO_CMD_BUFF_SIZE];
    char send_buff[QUEVO_CMD_BUFF_SIZE];
    std::atomic<int64_t> fastupdate_time{0};
    std::atomic<chnl_media_t*> media{nullptr}; // media receive and UDP/multicast state
    bool dat_closed[2] = {false, false};       // data thread only: stream at end, no longer watched
};

struct peer_t {
    std::atomic<int> alive{0};
    std::atomic<int> ref{0};
    quevo_instance_t* inst = nullptr;
    int chnl_count = 0;
    intptr_t handle = 0; // unique per session, never reused
    uint32_t address = 0;
    int port = 0;
    uint32_t peer_uni = 0;
    std::atomic<int64_t> keep_alive_sent{0}; // get_time_ms of the last keep-alive written
    std::atomic<int64_t> last_recv{0};
    // The command callback and its user data: set by the program while the command-receive
    // thread may read them, so both go under cb_lock (peer_cmd_callback, quevo_set_cmd_rcv).
    std::mutex cb_lock;
    quevo_cmd_rcv_t cmd_rcv = nullptr;
    void* user_data = nullptr;
    chnl_t* chnls = nullptr;
};

// The peer's command callback and its user data as one consistent pair, with its handle.
struct peer_cb_t {
    quevo_cmd_rcv_t cmd_rcv;
    void* user_data;
    intptr_t handle;
};
inline peer_cb_t peer_cmd_callback(peer_t* peer) {
    std::lock_guard<std::mutex> guard(peer->cb_lock);
    return {peer->cmd_rcv, peer->user_data, peer->handle};
}

enum { CTX_CMD = 0, CTX_DAT = 1 };

struct th_ctx_t {
    std::atomic<int> run{1};
    std::thread thread;
    int type = CTX_CMD;
    quevo_instance_t* inst = nullptr;
    int max_sockets = 64;
    quevo_list_t peers; // one reference per peer
    int wake_fd = -1;   // eventfd: new peer attached, or stop
};

} // namespace quevo

struct quevo_instance_t {
    std::atomic<int> running{1};
    std::atomic<int> connects_ended{0}; // quevo_end_connects: connects give up, new ones fail
    std::atomic<int> ref{1};            // quevo_term's own plus one per public call in progress
    int chnl_count = 0;
    quevo_params_t params{};
    std::atomic<int> timeout{1}; // params.timeout, changed by quevo_set_timeout
    quevo::peer_list_t peer_list;
    quevo_accept_rcv_t accept_rcv = nullptr;
    void* user_data = nullptr;
    quevo_params_multicast_t mcast_params{};
    int bitrate_limit = 0;
    quevo::quevo_list_t cmd_ctx_list; // running command contexts
    quevo::quevo_list_t dat_ctx_list; // running data contexts
    // Contexts whose thread has ended and is not yet joined, each under its list's lock.
    std::vector<quevo::th_ctx_t*> cmd_ctx_ended;
    std::vector<quevo::th_ctx_t*> dat_ctx_ended;
    // Set when a context of the list lost its last peer: only then may a running context
    // without peers be there to take a new one (a context ends once it has none).
    std::atomic<int> cmd_ctx_emptied{0};
    std::atomic<int> dat_ctx_emptied{0};
    int cmd_ctx_max = 0;
    int dat_ctx_max = 0;
    std::atomic<quevo::inst_media_t*> media{nullptr}; // multicast, UDP sockets, acceptor
};

namespace quevo {

// ---- instance and peers (quevo_main) ----

int inst_enter(quevo_instance_t* inst); // 0 with a reference, or QUEVO_ERR_INSTANCE
// Whether connects may go on: the instance runs and quevo_end_connects was not called.
inline bool inst_may_connect(const quevo_instance_t* inst) {
    return inst->running.load() != 0 && inst->connects_ended.load() == 0;
}
void quevo_release(quevo_instance_t* inst);
intptr_t next_peer_handle();
peer_t* quevo_peer_malloc();
void quevo_peer_free(peer_t* peer);
int peer_release(peer_t* peer);                    // drops one reference; the last frees the peer
void peer_unlink(peer_t* peer, peer_list_t* list); // drops the list's reference when linked
int peer_list_add(peer_t* peer, peer_list_t* list);
peer_t* peer_find(intptr_t handle, peer_list_t* list); // with one more reference, or null
void peer_set_dead(peer_t* peer); // alive 0 and sockets shut down, waking blocked reads
chnl_t* chnl_get_by_id(peer_t* peer, int chnl);
chnl_t* chnl_get_first(peer_t* peer);
void chnl_release(chnl_t* chnl);

// ---- command send (quevo_cmd_s) ----

int quevo_command(chnl_t* chnl, uint32_t id, const void* request, int size, void* reply,
                  int* reply_size, int timeout);
int cmd_s_send_keep_alive(peer_t* peer);
// A header that can be a message: the right start word and a size within QUEVO_MAX_CMD_SIZE
// (otherwise logged as broken).
bool cmd_header_ok(const unsigned char* head, uint32_t* id, uint32_t* size);
// Reading cmd_tcp_s under cmd_sem, a message at a time. Results: 0 done; -2 time-out (what was
// read is kept, and the next reader finishes and drops the message); -1 the connection
// failed; -3 a broken header (the stream cannot be in step again).
// The next message's header, after finishing a cut one. With `wait` it waits up to `timeout`
// seconds for the message to begin; without, it returns 1 when none has begun.
int cmd_s_pull_head(chnl_t* chnl, unsigned char* head, uint32_t* id, uint32_t* size, int timeout,
                    bool wait);
// The body of the message whose header was just read, into `body`, or dropped when null.
int cmd_s_pull_body(chnl_t* chnl, void* body, uint32_t size, int timeout);

// ---- receive threads (quevo_cmd_r, quevo_dat_r) ----

int cmd_r_init(peer_t* peer);
int dat_r_init(peer_t* peer);
th_ctx_t* th_ctx_get(quevo_instance_t* inst, int type); // context list locked by the caller
void th_ctx_attach(th_ctx_t* ctx, peer_t* peer);
bool th_ctx_should_end(th_ctx_t* ctx); // decides and records the end under the list lock
void th_ctx_finish(th_ctx_t* ctx);     // drops the peers left in an ended context
void th_ctx_wait_wake(th_ctx_t* ctx, int timeout_ms);
void th_ctx_drop_peer(th_ctx_t* ctx, peer_t* peer); // unlinks and drops the context's reference
std::vector<peer_t*> th_ctx_peers(th_ctx_t* ctx);
void th_ctx_stop_all(quevo_instance_t* inst); // stops, ends the peers, joins every thread
void CmdRecvThread(th_ctx_t* ctx);
void DataRecvThread(th_ctx_t* ctx);
int cmd_r_check_for_keep_alive(chnl_t* chnl);

// ---- sockets (socket) ----

int sock_resolve(int port, const char* address, addrinfo** result);
int sock_create(int* sock, int family);
int sock_connect(quevo_instance_t* inst, int sock, const sockaddr* addr, unsigned addrlen,
                 int timeout_seconds);
int tcp_push_data(int sock, const void* buffer, int length, int timeout_ms);
int tcp_pull_data(int sock, void* buffer, int length, int timeout_seconds);
// As tcp_pull_data, telling a time-out (-2) from a failed or closed connection (-1); *got
// (when given) is the number of bytes read either way.
int tcp_pull_part(int sock, void* buffer, int length, int timeout_seconds, int* got);
int sock_ms(int seconds);        // seconds as milliseconds, clamped; 0 for seconds <= 0
int sock_readable_now(int sock); // 1 when bytes (or the end) wait, never blocks
int sock_wait_readable(int sock, int timeout_seconds); // 1 ready, 0 time-out, -1 error
void sock_close(int* sock);
// Serialises the four connects of a session per target, so two sessions to one device never
// interleave their connections. Waits while the instance may connect; false once it may not.
bool sock_target_lock(quevo_instance_t* inst, const sockaddr* addr);
void sock_target_unlock(const sockaddr* addr);

} // namespace quevo
