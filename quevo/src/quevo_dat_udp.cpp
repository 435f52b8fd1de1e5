/* UDP media reassembly: caches the datagrams of a multicast or unicast stream and puts frames
 * together from them, in frame order, from a key frame on. Every offset comes from a datagram and
 * is checked in 64-bit arithmetic before a byte is copied. */
#include "quevo/src/quevo_dat_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace quevo {
namespace {

// Each call of dat_r_recv_packet_udp drains the socket into a byte cache, walks the cached
// datagrams in order and copies the pieces of one frame into st->buff until the last one is in.
// Datagrams of later frames move to the front of the cache and wait for a later call, and a partly
// built frame also stays in the stream between calls. in_seq and pack_prev hold the order: while
// in_seq is 0, pieces without the key flag are dropped. dat_udp_stream_init must succeed before
// frames can be received.
constexpr int kHdr = QUEVO_PACK_HEADER_SIZE;
constexpr int kRec = 4; /* length word before each cached datagram */
// One bit for each 16-bit pack_num: 8192 bytes cover 0 to 65535, so an index taken from a header
// stays inside the bitmap.
constexpr int kBitmapBytes = 65536 / 8;

/* Fields of one cached datagram's header. */
struct udp_pack_t {
    int64_t pc; /* frame number; 0 on the wire reads as -1 */
    int32_t size;
    uint32_t flags;
    uint32_t psb; /* pack_size_base */
    uint32_t packs_in_frame;
    uint32_t pack_num;
    quevo_frame_header_t hdr;
};

enum walk_step { STEP_DROP, STEP_KEEP };

// Reads until the socket is empty or the cache lacks room for a record of the largest size, so
// recv can be offered the full DAT_UDP_MAX_DATAGRAM without running past the end. With
// MSG_DONTWAIT an empty socket shows up as an error and ends the loop.
void udp_fill_cache(int sock, dat_udp_stream_t* st) {
    while (st->level + kRec + DAT_UDP_MAX_DATAGRAM <= DAT_UDP_CACHE_SIZE) {
        uint8_t* rec = st->cache + st->level;
        ssize_t r = recv(sock, rec + kRec, DAT_UDP_MAX_DATAGRAM, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        // Written after recv, once the length is known. The walk finds the next record through
        // this word alone.
        quevo_put_u32(rec, (uint32_t)r);
        st->level += kRec + (int32_t)r;
    }
}

// buff and got keep their old bytes; udp_take clears the bitmap when it starts the next frame.
void udp_abandon(dat_udp_stream_t* st) {
    st->assembling = 0;
    st->received = 0;
    st->frame = 0;
    memset(&st->piece, 0, sizeof(st->piece));
}

void udp_request_key(dat_udp_stream_t* st) {
    if (st->fastupdate)
        st->fastupdate(st->fastupdate_ctx);
}

/* Takes one datagram of the frame being assembled (or starts one with it).
 * Returns 1 when the frame is complete, -1 when the frame was abandoned, 0 otherwise. */
int udp_take(dat_udp_stream_t* st, const udp_pack_t& pk, const uint8_t* payload) {
    char t = st->tag;
    // Piece 3 with a base of 1400 lands at 4200. The place depends on the piece's own header, so
    // pieces may arrive in any order.
    uint64_t offset = (uint64_t)pk.pack_num * pk.psb;
    if (pk.packs_in_frame == 0 || pk.pack_num >= pk.packs_in_frame ||
        offset + (uint64_t)pk.size > MAX_FRAME_SIZE) {
        quevo_log(2,
                  "%c dat_r_recv_packet_udp, incorrect pack->packs_in_frame(%u) || "
                  "pack_num*pack->pack_size_base(%llu) out of range\n",
                  t, pk.packs_in_frame, (unsigned long long)offset);
        return 0;
    }
    // With the flag and a non-zero n2, n2 says how many of the carried bytes count: for size 1400
    // and n2 1000, 1400 bytes are copied but the frame size grows by 1000.
    uint32_t counted = (pk.flags & QUEVO_PACK_FLAG_N2_SIZE) && pk.hdr.n2 ? pk.hdr.n2 : pk.size;
    if (counted > (uint32_t)pk.size)
        return 0; /* claims more frame bytes than it carries */
    if (st->assembling) {
        uint32_t pif = st->piece.n3 & 0xFFFF;
        if (pk.packs_in_frame != pif || pk.psb != st->piece.n1 >> 16)
            return 0; /* disagrees with the frame's own layout */
        // pack_num 13 is bit 5 of byte 1. Counting a repeat would let received reach the total
        // while another piece is still missing.
        if (st->got[pk.pack_num >> 3] & (1u << (pk.pack_num & 7)))
            return 0; /* repeated datagram */
        if ((uint64_t)(uint32_t)st->piece.size + counted > MAX_FRAME_SIZE) {
            quevo_log(2,
                      "%c dat_r_recv_packet_udp, incorrect last_pack_header->size(%i) out of "
                      "range\n",
                      t, st->piece.size);
            udp_abandon(st);
            return -1;
        }
    } else {
        // Whichever piece arrives first starts the frame, and its header becomes the template for
        // the delivered one. size restarts at 0 because it sums the counted bytes of all pieces.
        st->assembling = 1;
        st->frame = pk.pc;
        st->received = 0;
        memset(st->got, 0, kBitmapBytes);
        st->piece = pk.hdr;
        st->piece.size = 0;
        st->piece.n2 = (uint32_t)pk.pc;
    }
    memcpy(st->buff + offset, payload, (size_t)pk.size);
    st->got[pk.pack_num >> 3] |= (uint8_t)(1u << (pk.pack_num & 7));
    st->piece.size += (int32_t)counted;
    st->received++;
    // The low half is the total and the high half the count so far: 3 pieces of 5 give 0x00030005.
    // The layout check above reads the low half back.
    st->piece.n3 = pk.packs_in_frame | (st->received << 16);
    if (st->received < pk.packs_in_frame)
        return 0;
    quevo_log(15, "%c (%lli) end   recv packet(%u), packs(%u).\n", t, (long long)st->frame,
              st->received, pk.packs_in_frame);
    return 1;
}

// Publishes the finished frame in pack_header; its bytes stay in buff until a later call copies
// new pieces there. n2 becomes the distance from the last delivered frame, so 12 after 10 gives 2,
// or 1 when no positive number came before.
void udp_deliver(dat_udp_stream_t* st) {
    int64_t gap = st->pack_prev > 0 ? st->frame - st->pack_prev : 1;
    st->pack_header = st->piece;
    st->pack_header.n2 = (uint32_t)(gap & 0xFFFF);
    st->pack_prev = st->frame;
    st->in_seq = 1;
    st->obsolete = 0;
    // Just below the signed 32-bit limit the next numbers would wrap and look obsolete. Forgetting
    // the previous number lets counting start again, from a key frame.
    if (st->frame < -1 || st->frame > 0x7FFFFFFDLL) {
        st->pack_prev = 0;
        st->in_seq = 0;
    }
    // Must come last, as it clears the frame number and piece header read above.
    udp_abandon(st);
}

} // namespace

// Overwrites the whole struct, so free a stream that owns buffers first and set the fastupdate
// callback afterwards. Because the pointers start as null, the failure path can free whichever
// buffers were obtained.
int dat_udp_stream_init(dat_udp_stream_t* st, char tag) {
    memset(st, 0, sizeof(*st));
    st->tag = tag;
    st->cache = (uint8_t*)malloc(DAT_UDP_CACHE_SIZE);
    st->buff = (uint8_t*)malloc(MAX_FRAME_SIZE);
    st->got = (uint8_t*)calloc(1, kBitmapBytes);
    if (st->cache && st->buff && st->got)
        return 0;
    dat_udp_stream_free(st);
    return QUEVO_ERR_NOMEM;
}

void dat_udp_stream_free(dat_udp_stream_t* st) {
    free(st->cache);
    free(st->buff);
    free(st->got);
    memset(st, 0, sizeof(*st));
}

// Keeps the buffers, tag and callback. Afterwards a frame of any number may start, provided it is
// flagged as a key frame.
void dat_udp_stream_reset(dat_udp_stream_t* st) {
    udp_abandon(st);
    st->level = 0;
    st->pack_prev = 0;
    st->in_seq = 0;
    st->obsolete = 0;
}

// Returns 0 with a frame in buff and pack_header, -1 when no frame is complete or the sequence was
// given up, and -2 when the stream has no cache or too little is cached.
int dat_r_recv_packet_udp(int sock, dat_udp_stream_t* st) {
    if (!st->cache)
        return -2;
    udp_fill_cache(sock, st);
    if (st->level <= kRec + kHdr)
        return -2;

    const char t = st->tag;
    int pos = 0;  /* record being examined */
    int keep = 0; /* end of the records kept for a later call */
    int headers = 0;
    int ready = 0;
    int give_up = 0;
    int skipped_nonkey = 0;

    // keep never passes pos, so moving a kept record down cannot overwrite one that is still to be
    // examined.
    while (pos < st->level && !ready && !give_up) {
        uint32_t len = quevo_get_u32(st->cache + pos);
        const uint8_t* d = st->cache + pos + kRec;
        int next = pos + kRec + (int)len;
        walk_step step = STEP_DROP;
        udp_pack_t pk{};

        if (len >= (uint32_t)kHdr && dat_r_parse_header(d, &pk.hdr) == 0) {
            ++headers;
            int32_t cur = (int32_t)quevo_get_u32(d + 8);
            pk.pc = cur == 0 ? -1 : cur;
            pk.size = pk.hdr.size;
            pk.flags = pk.hdr.n1 & 0xFFFF;
            pk.psb = pk.hdr.n1 >> 16;
            pk.packs_in_frame = pk.hdr.n3 & 0xFFFF;
            pk.pack_num = pk.hdr.n3 >> 16;
            // After frame 10 was delivered, 10 and below are obsolete. A previous number of 0 or
            // less means none is known, and that test is skipped.
            bool obsolete = (st->assembling && pk.pc < st->frame) ||
                            (st->pack_prev > 0 && pk.pc <= st->pack_prev);
            // After frame 10, 11 is due and 12 is ahead. Out of sequence with nothing in assembly,
            // no frame is ahead, so a key frame can start at any distance.
            bool ahead =
                !obsolete &&
                ((st->assembling && pk.pc > st->frame) ||
                 (!st->assembling && st->in_seq && st->pack_prev > 0 && pk.pc > st->pack_prev + 1));
            if (pk.psb == 0) {
                quevo_log(2,
                          "%c dat_r_recv_packet_udp, invalid pack_size_base(%u), cache_rpos(%d)\n",
                          t, pk.psb, pos);
            } else if (pk.size < 0 || (uint64_t)pk.size + kHdr > len) {
                quevo_log(2,
                          "%c dat_r_recv_packet_udp, cache(%u) < requ.pack(%i), cache_rpos(%d)\n",
                          t, len, pk.size, pos);
            } else if (obsolete) {
                // headers counts what this call parsed, including datagrams kept by earlier calls,
                // so it limits how long a missing frame is waited for.
                if (st->in_seq && headers > DAT_UDP_MAX_HEADERS) {
                    quevo_log(2,
                              "%c dat_r_recv_packet_udp, LOST SEQUENCE. pack is obsolete (SKIP) "
                              "pack_cur(%lli) < pack_prev(%lli). pack_size(%i)\n",
                              t, (long long)pk.pc, (long long)st->pack_prev, pk.size);
                    give_up = 1;
                } else if (!st->in_seq && !st->assembling && st->pack_prev > pk.pc + 200) {
                    /* The sender numbers from the start again: look at it afresh next time. */
                    quevo_log(2,
                              "%c dat_r_recv_packet_udp, LOST SEQUENCE. RESET. pack is obsolete "
                              "(SKIP) pack_cur(%lli) < pack_prev(%lli). pack_size(%i)\n",
                              t, (long long)pk.pc, (long long)st->pack_prev, pk.size);
                    st->pack_prev = 0;
                    step = STEP_KEEP;
                    give_up = 1;
                } else {
                    // Adds up across calls until a frame is delivered. Too many take the stream
                    // out of sequence at the end of the call, which opens the restart branch
                    // above.
                    st->obsolete++;
                    quevo_log(15,
                              "%c dat_r_recv_packet_udp, pack is obsolete pack_cur(%lli) < "
                              "pack_prev(%lli). pack_size(%i)\n",
                              t, (long long)pk.pc, (long long)st->pack_prev, pk.size);
                }
            } else if (ahead) {
                // Kept even when the walk gives up: once in_seq is 0 it is no longer ahead and may
                // start the next frame if it is a key piece.
                step = STEP_KEEP;
                if (headers > DAT_UDP_MAX_HEADERS) {
                    quevo_log(2,
                              "%c dat_r_recv_packet_udp, LOST SEQUENCE. %i packs.  pack of next "
                              "frame pack_cur(%lli) > pack_prev(%lli), pack_size(%i)\n",
                              t, DAT_UDP_MAX_HEADERS, (long long)pk.pc, (long long)st->pack_prev,
                              pk.size);
                    give_up = 1;
                } else if (!st->assembling && pk.pc > st->pack_prev + 16) {
                    quevo_log(2, "%c dat_r_recv_packet_udp, LOST SEQUENCE. %lli frames\n", t,
                              (long long)(pk.pc - st->pack_prev - 1));
                    give_up = 1;
                }
            } else if (!st->in_seq && !(pk.flags & QUEVO_PACK_FLAG_KEY)) {
                quevo_log(15,
                          "%c dat_r_recv_packet_udp, pack is NON-KEY! (SKIP) pack_cur(%lli), "
                          "pack_prev(%lli)\n",
                          t, (long long)pk.pc, (long long)st->pack_prev);
                skipped_nonkey = 1;
            } else {
                int r = udp_take(st, pk, d + kHdr);
                ready = r == 1;
                give_up = r == -1;
            }
        }
        if (step == STEP_KEEP) {
            memmove(st->cache + keep, st->cache + pos, (size_t)(next - pos));
            keep += next - pos;
        }
        pos = next;
    }

    /* Kept records, then what the walk did not reach. */
    memmove(st->cache + keep, st->cache + pos, (size_t)(st->level - pos));
    // With keep 100, pos 300 and level 500, the 200 unread bytes now follow the kept ones and the
    // level becomes 300.
    st->level = keep + (st->level - pos);

    if (ready) {
        udp_deliver(st);
        return 0;
    }
    if (!give_up && st->level + kRec + DAT_UDP_MAX_DATAGRAM > DAT_UDP_CACHE_SIZE) {
        /* A full cache that yields no frame would never take another datagram. */
        quevo_log(2, "%c dat_r_recv_packet_udp cache size(%i). err\n", t, st->level);
        st->level = 0;
        give_up = 1;
    }
    // pack_prev survives, so frames up to the last delivered one stay obsolete while the stream
    // waits for a key frame.
    if (give_up) {
        udp_abandon(st);
        st->in_seq = 0;
        st->obsolete = 0;
        udp_request_key(st);
        return -1;
    }
    quevo_log(15, "%c dat_r_recv_packet_udp, !pack_ready, cache_size(%d), cache_rpos(%d)\n", t,
              st->level, pos);
    if (skipped_nonkey)
        udp_request_key(st);
    if (st->obsolete > DAT_UDP_MAX_HEADERS) {
        st->obsolete = 0;
        st->in_seq = 0;
    }
    return -1;
}

} // namespace quevo
