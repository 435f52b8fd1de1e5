/* TCP media framing: cuts a data connection's byte stream into frames at their headers, finds the
 * next valid header after garbage, and hands frames above MAX_FRAME_SIZE over in pieces. */
#include "quevo/src/quevo_dat_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace quevo {
namespace {

constexpr int kHdr = QUEVO_PACK_HEADER_SIZE;
constexpr int kSyncRounds = 64;

int min_i(int a, int b) {
    return a < b ? a : b;
}

/* Takes up to n bytes that wait, without waiting. The count taken, or -1 at the end of the
 * stream or on an error. */
int dat_take(int sock, dat_tcp_stream_t* st, uint8_t* dst, int n) {
    if (n <= 0)
        return 0;
    for (;;) {
        ssize_t r = recv(sock, dst, (size_t)n, MSG_DONTWAIT);
        if (r > 0) {
            st->bytes_read += (uint64_t)r;
            return (int)r;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
}

void stage_drop(dat_tcp_stream_t* st, int n) {
    memmove(st->stage, st->stage + n, (size_t)(st->stage_len - n));
    st->stage_len -= n;
    st->scan = 0;
}

/* Finds the next frame's header in what waits (past garbage) and sets up its first piece.
 * 0: a piece is under way; -2: nothing to do yet; -1: read error or end of stream. */
int dat_tcp_sync(int sock, dat_tcp_stream_t* st, intptr_t peer, int chnl) {
    // A bounded number of rounds, so a flood of garbage cannot hold the thread.
    for (int round = 0; round < kSyncRounds; ++round) {
        const int got =
            dat_take(sock, st, st->stage + st->stage_len, DAT_TCP_STAGE - st->stage_len);
        if (got < 0)
            return -1;
        st->stage_len += got;
        int p = st->scan;
        quevo_frame_header_t hdr;
        while (p + kHdr <= st->stage_len && dat_r_parse_header(st->stage + p, &hdr) != 0)
            ++p;
        if (p + kHdr > st->stage_len) {
            /* No header yet: keep the bytes that may still begin one. */
            if (p > 0 && !st->searched) {
                st->searched = 1;
                quevo_log(2,
                          "warn: dat_r_recv_packet peer(%li) chnl(%i) find packet header. first "
                          "data start or lost sequence\n",
                          (long)peer, chnl);
            }
            st->scan = p;
            if (st->stage_len == DAT_TCP_STAGE) {
                quevo_log(3, "warn: (readpos == 256), peer(0x%016lx), can_read(%i), required(%i)\n",
                          (unsigned long)peer, st->stage_len, kHdr);
                stage_drop(st, p);
                st->scan = 0;
            }
            if (got == 0)
                return -2;
            continue;
        }
        if (p > 0)
            st->searched = 1;
        const int rest = st->stage_len - p - kHdr;
        const uint8_t* after = st->stage + p + kHdr;
        if (hdr.size <= 0) {
            quevo_log(2,
                      "warn: pdata_r->pack_header.size(%i) <= 0, peer(0x%016lx), can_read(%i), "
                      "required(%i)\n",
                      hdr.size, (unsigned long)peer, rest, kHdr);
            stage_drop(st, p + kHdr);
            continue;
        }
        if (!st->searched && rest >= kHdr && hdr.size >= kHdr && quevo_pack_header_valid(after)) {
            /* A header where frame bytes should be: the earlier one is abandoned. */
            quevo_log(2, "warn: dat_r_recv_packet peer(%li) chnl(%i) packet header twice2\n",
                      (long)peer, chnl);
            stage_drop(st, p + kHdr);
            st->searched = 1;
            continue;
        }
        if (st->searched)
            hdr.n3 = 1;
        const int n = min_i(rest, hdr.size);
        memcpy(st->buff, after, (size_t)n);
        st->hdr_check = !st->searched && n < kHdr;
        stage_drop(st, p + kHdr + n);
        st->searched = 0;
        st->piece = hdr;
        st->piece.size = n;
        st->pend = hdr.size - n;
        st->want = min_i(hdr.size, MAX_FRAME_SIZE);
        quevo_log(11,
                  "peer(%li): income packet header chnlid(%u), size(%i), n1(%u), n2(%u), n3(%u)\n",
                  (long)peer, hdr.chnlid, hdr.size, hdr.n1, hdr.n2, hdr.n3);
        if (hdr.size > MAX_FRAME_SIZE)
            quevo_log(3, "warn2: recv frame_size(%i) > MAX_FRAME_SIZE(%i) frame will be splitted\n",
                      hdr.size, MAX_FRAME_SIZE);
        return 0;
    }
    return -2;
}

/* Reads what waits of the piece under way. 0 when it is complete, -2 when more is to come,
 * -1 at the end of the stream or on an error. */
int dat_tcp_fill_piece(int sock, dat_tcp_stream_t* st, intptr_t peer, int chnl) {
    if (st->hdr_check && st->want >= kHdr) {
        const int got = dat_take(sock, st, st->buff + st->piece.size, kHdr - st->piece.size);
        if (got < 0) {
            quevo_log(1, "err: tcp_pull_data2, peer(0x%016lx), can_read(%i), required(%i)\n",
                      (unsigned long)peer, 0, kHdr - st->piece.size);
            st->pend = 0;
            st->want = 0;
            return -1;
        }
        st->piece.size += got;
        st->pend -= got;
        if (st->piece.size < kHdr)
            return -2;
        st->hdr_check = 0;
        quevo_frame_header_t hdr;
        if (dat_r_parse_header(st->buff, &hdr) == 0) {
            /* A header where frame bytes should be: the frame before was cut short. */
            quevo_log(2, "warn: dat_r_recv_packet peer(%li) chnl(%i) packet header twice2\n",
                      (long)peer, chnl);
            hdr.n3 = 1;
            st->piece = hdr;
            st->want = 0;
            st->pend = hdr.size;
            if (st->pend < 0) {
                st->pend = 0;
                quevo_log(2, "warn: pend_size<0, peer(0x%016lx), can_read(%i), required(%i)\n",
                          (unsigned long)peer, 0, 0);
            }
            return -2;
        }
    }
    st->hdr_check = 0;
    const int got = dat_take(sock, st, st->buff + st->piece.size, st->want - st->piece.size);
    if (got < 0) {
        quevo_log(1, "err: tcp_pull_data3, peer(0x%016lx), can_read(%i), required(%i)\n",
                  (unsigned long)peer, 0, st->want - st->piece.size);
        st->pend = 0;
        st->want = 0;
        return -1;
    }
    st->piece.size += got;
    st->pend -= got;
    if (st->piece.size < st->want)
        return -2;
    st->pack_header = st->piece;
    st->want = 0;
    return 0;
}

} // namespace

int dat_r_parse_header(const uint8_t* b, quevo_frame_header_t* hdr) {
    if (!quevo_pack_header_valid(b))
        return -1;
    hdr->size = (int32_t)quevo_get_u32(b + 12);
    memcpy(&hdr->opaque1, b + 16, 4); /* passed through unconverted */
    memcpy(&hdr->opaque2, b + 20, 4);
    hdr->chnlid = quevo_get_u32(b + 24);
    hdr->n1 = quevo_get_u32(b + 28);
    hdr->n2 = quevo_get_u32(b + 32);
    hdr->n3 = quevo_get_u32(b + 36);
    return 0;
}

int dat_tcp_stream_init(dat_tcp_stream_t* st) {
    memset(st, 0, sizeof(*st));
    st->buff = (uint8_t*)malloc(MAX_FRAME_SIZE);
    return st->buff ? 0 : QUEVO_ERR_NOMEM;
}

void dat_tcp_stream_free(dat_tcp_stream_t* st) {
    free(st->buff);
    memset(st, 0, sizeof(*st));
}

int dat_r_recv_packet(int sock, dat_tcp_stream_t* st, intptr_t peer, int chnl) {
    if (!st->buff)
        return -2;
    if (st->want == 0) {
        if (st->pend == 0) {
            const int r = dat_tcp_sync(sock, st, peer, chnl);
            if (r != 0)
                return r;
        } else {
            /* The next piece of a frame above MAX_FRAME_SIZE. */
            if (st->pend > MAX_FRAME_SIZE)
                quevo_log(3,
                          "warn1: recv frame_size(%i) > MAX_FRAME_SIZE(%i) frame will be "
                          "splitted\n",
                          st->pend, MAX_FRAME_SIZE);
            st->piece.size = 0;
            st->want = min_i(st->pend, MAX_FRAME_SIZE);
            st->hdr_check = 1;
        }
    }
    return dat_tcp_fill_piece(sock, st, peer, chnl);
}

} // namespace quevo
