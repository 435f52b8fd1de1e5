// One pass of the data-receive thread: reads the video and audio streams of every channel (TCP
// data connections or multicast receivers), hands each piece to the channel's media consumer,
// and registers consumers. Also the key-frame request of the UDP receiver.
#include "quevo/src/quevo_media.h"

#include <cerrno>
#include <cinttypes>
#include <poll.h>
#include <sys/socket.h>

namespace quevo {
namespace {

// Video pieces of exactly this size, many in a row, mean the two data connections were
// paired the wrong way round (it is the audio frame size).
constexpr int32_t kAudioPieceSize = 832;
constexpr int kSwapAfter = 50;
constexpr int kPiecesPerTurn = 8;

struct stream_watch {
    peer_t* peer;
    chnl_t* chnl;
    chnl_media_t* m;
    int idx; // 0: dat_tcp_v / mcast_sock_v, 1: dat_tcp_a / mcast_sock_a
    int sock;
    bool udp;
};

// Reported media type of the stream read from connection idx.
int stream_mt(const chnl_media_t* m, int idx) {
    return m->swapped ? idx ^ 1 : idx;
}

// Gives a piece to the consumer; applies the swap rule. True when it was delivered.
bool deliver(const stream_watch& w, uint8_t* buff, quevo_frame_header_t* hdr, int* swap_count) {
    quevo_dat_rcv_t rcv;
    void* user;
    {
        std::lock_guard<std::mutex> guard(w.m->rcv_lock);
        rcv = w.m->dat_rcv;
        user = w.m->dat_user_data;
    }
    if (!rcv)
        return false; // no consumer: the piece is dropped
    quevo_instance_t* inst = w.peer->inst;
    peer_t* peer = peer_find(w.peer->handle, &inst->peer_list);
    if (!peer)
        return false; // leaving the instance: nothing more for its consumer
    peer->last_recv.store(get_time_sec());
    const int mt = stream_mt(w.m, w.idx);
    QUEVO_GUARD(rcv(user, peer->handle, w.chnl->chnl.load(), mt, reinterpret_cast<char*>(buff),
                    hdr->size, reinterpret_cast<char*>(hdr), 0));
    if (mt == QUEVO_MT_VIDEO && hdr->size == kAudioPieceSize) {
        if (++*swap_count > kSwapAfter) {
            w.m->swapped = !w.m->swapped;
            *swap_count = 0;
            quevo_log(1, "error in DataRecvThread, dat_v and dat_a sockets interchanged!\n");
        }
    } else {
        *swap_count = 0;
    }
    peer_release(peer);
    return true;
}

// End of stream on a readable data connection that gave a read error.
bool stream_ended(int sock) {
    char c;
    ssize_t r = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Reads one TCP stream while it has bytes, a few pieces at most so other streams get their
// turn. True when bytes were consumed.
bool serve_tcp(const stream_watch& w, int* swap_count) {
    // Stream state idx belongs to connection idx, whatever the swap rule decided.
    dat_tcp_stream_t* st = &w.m->tcp[w.idx];
    if (!st->buff && dat_tcp_stream_init(st) != 0)
        return false;
    const uint64_t start = st->bytes_read;
    for (int turn = 0; turn < kPiecesPerTurn; ++turn) {
        const uint64_t before = st->bytes_read;
        const int r = dat_r_recv_packet(w.sock, st, w.peer->handle, w.chnl->chnl.load());
        if (r == 0) {
            deliver(w, st->buff, &st->pack_header, swap_count);
        } else if (r == -1 && stream_ended(w.sock)) {
            w.chnl->dat_closed[w.idx] = true; // the command thread decides whether it is lost
            break;
        }
        if (st->bytes_read == before)
            break;
    }
    return st->bytes_read != start;
}

// Reads a multicast receiver while it keeps completing frames. True when a frame came.
bool serve_udp(const stream_watch& w, int* swap_count) {
    bool any = false;
    std::lock_guard<std::mutex> guard(w.m->lock);
    dat_udp_stream_t* st = w.m->mcast_r[w.idx];
    while (st && w.m->mcast_sock[w.idx] == w.sock && dat_r_recv_packet_udp(w.sock, st) == 0) {
        deliver(w, st->buff, &st->pack_header, swap_count);
        any = true;
    }
    return any;
}

} // namespace

void dat_r_media_pass(th_ctx_t* ctx, int* swap_count) {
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
            chnl_media_t* m = chnl_media(c);
            if (!m)
                continue;
            for (int mt = video ? QUEVO_MT_VIDEO : QUEVO_MT_AUDIO; mt <= QUEVO_MT_AUDIO; ++mt) {
                const int idx = m->swapped ? mt ^ 1 : mt;
                int mcast;
                {
                    std::lock_guard<std::mutex> guard(m->lock);
                    mcast = m->mcast_sock[idx];
                }
                if (mcast >= 0) {
                    watches.push_back({peer, c, m, idx, mcast, true});
                } else if (!c->dat_closed[idx]) {
                    const int sock = idx == 0 ? c->dat_tcp_v : c->dat_tcp_a;
                    watches.push_back({peer, c, m, idx, sock, false});
                } else {
                    continue;
                }
                fds.push_back({watches.back().sock, POLLIN, 0});
            }
        }
    }
    if (watches.empty()) {
        th_ctx_wait_wake(ctx, 200);
        return;
    }
    const int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0) {
        th_ctx_wait_wake(ctx, 1);
        return;
    }
    if (n == 0)
        return;
    if (fds[0].revents)
        th_ctx_wait_wake(ctx, 0);
    bool progress = false;
    for (size_t i = 0; i < watches.size(); ++i) {
        const stream_watch& w = watches[i];
        if (!fds[i + 1].revents || !w.peer->alive.load())
            continue;
        progress = (w.udp ? serve_udp(w, swap_count) : serve_tcp(w, swap_count)) || progress;
    }
    // Readable but nothing taken (a frame start waits for more bytes): do not spin.
    if (!progress)
        th_ctx_wait_wake(ctx, 1);
}

int dat_r_request_fastupdate(chnl_t* chnl) {
    const int64_t now = get_time_sec();
    if (!dat_r_fastupdate_due(chnl->fastupdate_time.load(), now)) {
        quevo_log(15, "dbg: quevo_command redundant MCAST CMD_FASTUPDATE. skip it\n");
        return QUEVO_ERR_FAILED;
    }
    unsigned char body[4];
    quevo_put_u32(body, static_cast<uint32_t>(chnl->chnl.load()));
    return quevo_command(chnl, CMD_FASTUPDATE, body, sizeof(body), nullptr, nullptr, 0);
}

} // namespace quevo

using namespace quevo;

extern "C" int quevo_set_dat_rcv(quevo_instance_t* inst, intptr_t peer, int chnl,
                                 quevo_dat_rcv_t dat_rcv, void* user_data) {
    // An instance reference, like every public call: a stopping instance is refused.
    int rc = inst_enter(inst);
    if (rc != 0)
        return rc;
    peer_t* p = peer_find(peer, &inst->peer_list);
    if (!p) {
        quevo_release(inst);
        return QUEVO_ERR_FAILED;
    }
    chnl_t* c = chnl < 0 ? chnl_get_first(p) : chnl_get_by_id(p, chnl);
    rc = QUEVO_ERR_FAILED;
    if (c) {
        chnl_media_t* m = chnl_media(c);
        rc = QUEVO_ERR_NOMEM;
        if (m) {
            std::lock_guard<std::mutex> guard(m->rcv_lock);
            m->dat_rcv = dat_rcv;
            m->dat_user_data = user_data;
            rc = 0;
        }
    }
    peer_release(p);
    quevo_release(inst);
    return rc;
}
