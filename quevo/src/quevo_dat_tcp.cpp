/* TCP media framing: cuts a data connection's byte stream into frames at their headers, finds the
 * next valid header after garbage, and hands frames above MAX_FRAME_SIZE over in pieces. */
#include "quevo/src/quevo_dat_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quevo {
namespace {

constexpr int kHdr = QUEVO_PACK_HEADER_SIZE;

int min_i(int a, int b) {
    return a < b ? a : b;
}

/* Bytes waiting on the socket, -1 on failure. */
int dat_can_read(int sock) {
    int n = 0;
    if (ioctl(sock, FIONREAD, &n) < 0)
        return -1;
    return n;
}

/* 1 when a readable socket with nothing waiting has reached the end of its stream or failed. */
int dat_is_closed(int sock) {
    char c;
    ssize_t r = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0)
        return 1;
    return r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

/* Reads exactly n bytes, waiting up to 1 s whenever the socket runs dry. */
int dat_pull(int sock, dat_tcp_stream_t* st, uint8_t* dst, int n) {
    int got = 0;
    while (got < n) {
        ssize_t r = recv(sock, dst + got, (size_t)(n - got), MSG_DONTWAIT);
        if (r > 0) {
            got += (int)r;
            st->bytes_read += (uint64_t)r;
            continue;
        }
        if (r == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd p{sock, POLLIN, 0};
        int pr = poll(&p, 1, 1000);
        if (pr == 0 || (pr < 0 && errno != EINTR))
            return -1;
    }
    return 0;
}

/* Reads a new frame's header (searching past garbage) and sets up its first piece.
 * 0: a piece is under way; -2: nothing to do yet; -1: read error. */
int dat_tcp_start_frame(int sock, dat_tcp_stream_t* st, int can_read, intptr_t peer, int chnl) {
    uint8_t* buff = st->buff;
    if (dat_pull(sock, st, buff, kHdr) != 0)
        return -1;
    can_read -= kHdr;

    quevo_frame_header_t hdr;
    int p = 0;
    if (dat_r_parse_header(buff, &hdr) != 0) {
        /* The 40 bytes read and a 256-byte window after them are searched byte by byte; the
         * window's last 40 bytes move to the front when it is used up. */
        for (;;) {
            if (p == DAT_TCP_WINDOW) {
                memmove(buff, buff + DAT_TCP_WINDOW, kHdr);
                p = 0;
                quevo_log(2, "warn: (readpos == 256), peer(0x%016lx), can_read(%i), required(%i)\n",
                          (unsigned long)peer, can_read, DAT_TCP_START_BYTES);
            }
            if (p == 0) {
                quevo_log(2,
                          "warn: dat_r_recv_packet peer(%li) chnl(%i) find packet header. first "
                          "data start or lost sequence\n",
                          (long)peer, chnl);
                if (can_read < DAT_TCP_WINDOW) {
                    quevo_log(2,
                              "warn: (can_read < 256), peer(0x%016lx), can_read(%i), "
                              "required(%i)\n",
                              (unsigned long)peer, can_read, DAT_TCP_START_BYTES);
                    return -2;
                }
                if (dat_pull(sock, st, buff + kHdr, DAT_TCP_WINDOW) != 0)
                    return -1;
                can_read -= DAT_TCP_WINDOW;
            }
            ++p;
            if (dat_r_parse_header(buff + p, &hdr) == 0)
                break;
        }
        hdr.n3 = 1;
    }

    if (hdr.size <= 0) {
        quevo_log(2,
                  "warn: pdata_r->pack_header.size(%i) <= 0, peer(0x%016lx), can_read(%i), "
                  "required(%i)\n",
                  hdr.size, (unsigned long)peer, can_read, DAT_TCP_START_BYTES);
        return -2;
    }
    int in_window = p > 0 ? DAT_TCP_WINDOW - p : 0;
    if (hdr.size < in_window) {
        quevo_log(2, "warn: pend_size<0, peer(0x%016lx), can_read(%i), required(%i)\n",
                  (unsigned long)peer, can_read, DAT_TCP_START_BYTES);
        return -2;
    }
    st->pend = hdr.size - in_window;
    st->piece = hdr;
    quevo_log(11, "peer(%li): income packet header chnlid(%u), size(%i), n1(%u), n2(%u), n3(%u)\n",
              (long)peer, hdr.chnlid, hdr.size, hdr.n1, hdr.n2, hdr.n3);
    if (hdr.size > MAX_FRAME_SIZE)
        quevo_log(3, "warn2: recv frame_size(%i) > MAX_FRAME_SIZE(%i) frame will be splitted\n",
                  hdr.size, MAX_FRAME_SIZE);

    /* Frame bytes already in the window open the first piece; the piece never passes
     * MAX_FRAME_SIZE however many there are. */
    if (in_window > 0) {
        memmove(buff, buff + p + kHdr, (size_t)in_window);
        quevo_log(2,
                  "warn: readpos(%i) != 0, peer(0x%016lx), can_read(%i), required(%i), "
                  "pack_size(%i)\n",
                  p, (unsigned long)peer, can_read, DAT_TCP_START_BYTES, hdr.size);
    }
    st->piece.size = in_window;
    st->want = in_window + min_i(st->pend, MAX_FRAME_SIZE - in_window);
    st->hdr_check = in_window == 0;
    return 0;
}

/* Takes what the socket has of the piece under way, without waiting. -1 at the end of the
 * stream or on an error. */
int dat_take(int sock, dat_tcp_stream_t* st) {
    const int n = st->want - st->piece.size;
    if (n <= 0)
        return 0;
    ssize_t r = recv(sock, st->buff + st->piece.size, (size_t)n, MSG_DONTWAIT);
    if (r > 0) {
        st->bytes_read += (uint64_t)r;
        st->pend -= (int32_t)r;
        st->piece.size += (int32_t)r;
        return 0;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

/* Reads what waits of the piece under way. 0 when it is complete, -2 when more is to come. */
int dat_tcp_fill_piece(int sock, dat_tcp_stream_t* st, intptr_t peer) {
    if (st->hdr_check && st->piece.size == 0 && st->want >= kHdr) {
        int can_read = dat_can_read(sock);
        if (can_read < kHdr)
            return -2;
        if (dat_pull(sock, st, st->buff, kHdr) != 0) {
            quevo_log(1, "err: tcp_pull_data2, peer(0x%016lx), can_read(%i), required(%i)\n",
                      (unsigned long)peer, can_read, st->want);
            st->pend = 0;
            st->want = 0;
            return -1;
        }
        st->hdr_check = 0;
        quevo_frame_header_t hdr;
        if (dat_r_parse_header(st->buff, &hdr) == 0) {
            /* A header where frame bytes should be: the frame before was cut short. */
            quevo_log(2, "warn: dat_r_recv_packet peer(%li) chnl(%u) packet header twice2\n",
                      (long)peer, hdr.chnlid);
            hdr.n3 = 1;
            st->piece = hdr;
            st->want = 0;
            st->pend = hdr.size;
            if (st->pend < 0) {
                st->pend = 0;
                quevo_log(2, "warn: pend_size<0, peer(0x%016lx), can_read(%i), required(%i)\n",
                          (unsigned long)peer, can_read - kHdr, 0);
            }
            return -2;
        }
        st->pend -= kHdr;
        st->piece.size = kHdr;
    }
    st->hdr_check = 0;
    if (dat_take(sock, st) != 0) {
        quevo_log(1, "err: tcp_pull_data3, peer(0x%016lx), can_read(%i), required(%i)\n",
                  (unsigned long)peer, 0, st->want - st->piece.size);
        st->pend = 0;
        st->want = 0;
        return -1;
    }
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
        int can_read = dat_can_read(sock);
        if (can_read < 0) {
            quevo_log(1, "err(0x%08x): dat_r_recv_packet, ioctlsocket\n", (unsigned)errno);
            return -2;
        }
        if (can_read == 0)
            return dat_is_closed(sock) ? -1 : -2;
        if (st->pend == 0) {
            if (can_read < DAT_TCP_START_BYTES)
                return -2;
            int r = dat_tcp_start_frame(sock, st, can_read, peer, chnl);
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
    return dat_tcp_fill_piece(sock, st, peer);
}

} // namespace quevo
