/* Media framing of the data-receive thread: cutting a TCP data connection into frames and pieces,
 * and reassembling frames from UDP media datagrams. Private to the library. */
#ifndef QUEVO_DAT_FRAME_H
#define QUEVO_DAT_FRAME_H

#include "quevo/src/quevo_internal.h"

#include <stdint.h>

/* Header search window after garbage; with the header, the staging area of a frame start. */
#define DAT_TCP_WINDOW 256
#define DAT_TCP_STAGE (QUEVO_PACK_HEADER_SIZE + DAT_TCP_WINDOW)
/* UDP receive cache of one stream, in bytes of cached datagrams. */
#define DAT_UDP_CACHE_SIZE 262144
/* Largest UDP datagram the cache takes in one receive. */
#define DAT_UDP_MAX_DATAGRAM 65536
/* Headers one walk may examine before a stream is declared out of sequence. */
#define DAT_UDP_MAX_HEADERS 100

/* TCP framing state of one stream (video or audio) of one channel. Whatever waits on the socket
 * is always taken: bytes left unread can keep TCP's window shut and stall the stream. */
typedef struct dat_tcp_stream_t {
    int32_t pend;                     /* frame bytes still on the socket */
    int32_t want;                     /* size the piece in progress reaches; 0 = no piece */
    int32_t hdr_check;                /* 1 while the piece's first 40 bytes are to be tested */
    quevo_frame_header_t piece;       /* frame header; size = piece bytes now in buff */
    quevo_frame_header_t pack_header; /* header of the piece ready in buff */
    uint8_t* buff;                    /* MAX_FRAME_SIZE bytes */
    uint64_t bytes_read;              /* bytes taken from the socket so far */
    /* Between frames: bytes read but not yet parsed (a header, garbage, or what followed a
     * frame that ended inside them), the next position to test there, and whether the header
     * now sought follows garbage or a frame cut short. */
    uint8_t stage[DAT_TCP_STAGE];
    int32_t stage_len;
    int32_t scan;
    int32_t searched;
} dat_tcp_stream_t;

/* Asks the sender of a UDP stream for a key frame; ctx is the stream's channel. */
typedef int (*dat_fastupdate_t)(void* ctx);

/* UDP reassembly state of one stream of one channel. */
typedef struct dat_udp_stream_t {
    char tag;                         /* 'V' or 'A', for the log texts */
    uint8_t* cache;                   /* datagram records: 32-bit length, then the datagram */
    int32_t level;                    /* bytes of records in cache */
    uint8_t* buff;                    /* MAX_FRAME_SIZE bytes: the frame being assembled */
    uint8_t* got;                     /* bitmap of the pack_num values taken into the frame */
    quevo_frame_header_t piece;       /* assembly header: size counted so far, fields of frame */
    quevo_frame_header_t pack_header; /* header of the frame ready in buff */
    int32_t assembling;               /* 1 while a frame is being assembled */
    int64_t frame;                    /* number of the frame being assembled */
    uint32_t received;                /* datagrams taken into that frame */
    int64_t pack_prev;                /* number of the last frame delivered; 0 none */
    int32_t in_seq;                   /* 0 while a key frame is awaited */
    int32_t obsolete;                 /* obsolete datagrams since the last delivery */
    dat_fastupdate_t fastupdate;      /* key-frame request; may be null */
    void* fastupdate_ctx;
} dat_udp_stream_t;

namespace quevo {

/* 0 when the 40 wire bytes are a valid data header (fields copied to hdr), -1 otherwise. */
int dat_r_parse_header(const uint8_t* header40, quevo_frame_header_t* hdr);

/* Allocates the stream's frame buffer: 0 or QUEVO_ERR_NOMEM. Free clears the whole state. */
int dat_tcp_stream_init(dat_tcp_stream_t* st);
void dat_tcp_stream_free(dat_tcp_stream_t* st);

/* Reads from a TCP data socket; at most one piece per call. 0: a piece is ready in st->buff and
 * st->pack_header; -2: nothing ready yet; -1: read error or closed connection. */
int dat_r_recv_packet(int sock, dat_tcp_stream_t* st, intptr_t peer, int chnl);

/* Allocates cache, frame buffer and bitmap: 0 or QUEVO_ERR_NOMEM. Free clears the whole state. */
int dat_udp_stream_init(dat_udp_stream_t* st, char tag);
void dat_udp_stream_free(dat_udp_stream_t* st);
/* Forgets the frame being assembled and the cached datagrams (receiver re-created). */
void dat_udp_stream_reset(dat_udp_stream_t* st);

/* Caches what waits on a UDP socket and walks the cache. 0: a frame is ready in st->buff and
 * st->pack_header; -1: none yet; -2: no cache, or nothing but an empty cache. */
int dat_r_recv_packet_udp(int sock, dat_udp_stream_t* st);

/* 1 when a key-frame request may go out: the whole-second clock moved at least 2 seconds
 * since the channel's last CMD_FASTUPDATE. */
inline int dat_r_fastupdate_due(int64_t last_sec, int64_t now_sec) {
    int64_t d = now_sec - last_sec;
    return d >= 2 || d <= -2;
}

} // namespace quevo

#endif /* QUEVO_DAT_FRAME_H */
