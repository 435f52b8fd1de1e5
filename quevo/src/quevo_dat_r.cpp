// Data-receive thread: keeps the device's video and audio connections flowing. No media
// consumer is registered, so the bytes read are dropped.
#include "quevo/src/quevo_internal.h"

#include <cerrno>
#include <cinttypes>
#include <poll.h>
#include <sys/socket.h>

using namespace quevo;

namespace {

struct stream_watch {
    chnl_t* chnl;
    int mt;
    int sock;
};

// Reads what waits on one data connection and drops it; a stream at its end is no longer
// watched (the command thread decides whether the peer is lost).
void dat_r_drop(const stream_watch& w, std::vector<char>& buff) {
    ssize_t n = recv(w.sock, buff.data(), buff.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        w.chnl->dat_closed[w.mt] = true;
}

void dat_r_pass(th_ctx_t* ctx, std::vector<char>& buff) {
    const bool video = ctx->inst->params.data_mode != QUEVO_DATA_AUDIO_ONLY;
    std::vector<pollfd> fds{{ctx->wake_fd, POLLIN, 0}};
    std::vector<stream_watch> watches;
    for (peer_t* peer : th_ctx_peers(ctx)) {
        if (!peer->alive.load()) {
            th_ctx_drop_peer(ctx, peer);
            continue;
        }
        for (int i = 0; i < peer->chnl_count; ++i) {
            chnl_t* c = &peer->chnls[i];
            if (!c->open.load(std::memory_order_acquire))
                continue;
            if (video && !c->dat_closed[QUEVO_MT_VIDEO]) {
                watches.push_back({c, QUEVO_MT_VIDEO, c->dat_tcp_v});
                fds.push_back({c->dat_tcp_v, POLLIN, 0});
            }
            if (!c->dat_closed[QUEVO_MT_AUDIO]) {
                watches.push_back({c, QUEVO_MT_AUDIO, c->dat_tcp_a});
                fds.push_back({c->dat_tcp_a, POLLIN, 0});
            }
        }
    }
    if (watches.empty()) {
        th_ctx_wait_wake(ctx, 200);
        return;
    }
    if (poll(fds.data(), fds.size(), 1000) <= 0)
        return;
    if (fds[0].revents)
        th_ctx_wait_wake(ctx, 0);
    for (size_t i = 0; i < watches.size(); ++i) {
        if (fds[i + 1].revents)
            dat_r_drop(watches[i], buff);
    }
}

} // namespace

namespace quevo {

int dat_r_init(peer_t* peer) {
    if (!peer)
        return QUEVO_ERR_PARAM;
    quevo_instance_t* inst = peer->inst;
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    if (inst->params.data_mode == QUEVO_DATA_NONE) {
        quevo_log(2, "warn(0x%016" PRIxPTR "): dat_r_init is not required for peer(%" PRIdPTR ")\n",
                  reinterpret_cast<uintptr_t>(inst), peer->handle);
        return 0;
    }
    std::lock_guard<std::mutex> guard(inst->dat_ctx_list.lock);
    th_ctx_t* ctx = th_ctx_get(inst, CTX_DAT);
    if (!ctx)
        return QUEVO_ERR_THREAD;
    th_ctx_attach(ctx, peer);
    return 0;
}

void DataRecvThread(th_ctx_t* ctx) {
    quevo_log(0, "++ ctx DataRecvThread thread 0x%08x\n",
              static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    try {
        std::vector<char> buff(MAX_FRAME_SIZE);
        while (!th_ctx_should_end(ctx))
            dat_r_pass(ctx, buff);
    } catch (...) {
        quevo_log(0, "error 3 in DataRecvThread exception!");
        ctx->run.store(0);
        th_ctx_should_end(ctx);
    }
    th_ctx_finish(ctx);
}

} // namespace quevo
