/* quevo wire format: the bytes exchanged with a device on the command and data connections,
 * the library's own command ids, its constants and result codes. Plain C, no library calls:
 * device-side code (the simulator) builds and parses messages with this header alone. */
#ifndef QUEVO_WIRE_H
#define QUEVO_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QUEVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QUEVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Every multi-byte word on the wire is little-endian. */

/* ---- Command messages (cmd_tcp_s / cmd_tcp_r) ---- */

#define QUEVO_CMD_START 0x01020304u

/* 12-byte command header, followed by `size` payload bytes. A reply carries the request's id. */
typedef struct quevo_cmd_t {
    uint32_t start; /* QUEVO_CMD_START */
    uint32_t id;    /* command id */
    uint32_t size;  /* payload bytes that follow (0 allowed) */
} quevo_cmd_t;

#define QUEVO_CMD_HEADER_SIZE 12
QUEVO_STATIC_ASSERT(sizeof(quevo_cmd_t) == QUEVO_CMD_HEADER_SIZE, "quevo_cmd_t is 12 bytes");

/* Command ids the library handles itself. */
#define CMD_ACCEPT_ME 0x00000F00u
#define CMD_GET_MCAST_PARAMS 0x00000F01u
#define CMD_START_MCAST 0x00000F02u
#define CMD_STOP_MCAST 0x00000F03u
#define CMD_CHANGED_MCAST 0x00000F04u
#define CMD_START_UDP 0x00000F05u
#define CMD_STOP_UDP 0x00000F06u
#define CMD_KEEP_ALIVE 0xFF00FF00u
/* Device command the library throttles and sends itself to ask for a key frame. */
#define CMD_FASTUPDATE 0x00000126u

/* CMD_ACCEPT_ME body (`vacc`). */
typedef struct quevo_accept_me_t {
    uint32_t peer_uni; /* session identity chosen by the client */
    int32_t chnl;      /* QUEVO_CHNL_NEW from a client opening its first channel */
} quevo_accept_me_t;
QUEVO_STATIC_ASSERT(sizeof(quevo_accept_me_t) == 8, "CMD_ACCEPT_ME body is 8 bytes");

#define QUEVO_CHNL_NEW (-1)

/* Multicast parameters: body of CMD_CHANGED_MCAST, reply of CMD_GET_MCAST_PARAMS / START. */
typedef struct quevo_params_multicast_t {
    char addr[20];           /* group address, dotted IPv4 text */
    uint32_t port;           /* video UDP port; audio uses port + 1 */
    uint32_t ttl;            /* multicast TTL */
    uint32_t packet_size;    /* datagram size in bytes */
    uint32_t target_bitrate; /* bits per second */
    uint8_t opaque[16];      /* copied with the block, not interpreted */
} quevo_params_multicast_t;
QUEVO_STATIC_ASSERT(sizeof(quevo_params_multicast_t) == 52, "multicast params are 52 bytes");

/* CMD_START_UDP body (`pudp_out`): only the channel word is interpreted. */
typedef struct quevo_udp_out_t {
    uint8_t head[12];
    int32_t chnl;
    uint8_t tail[12];
} quevo_udp_out_t;
QUEVO_STATIC_ASSERT(sizeof(quevo_udp_out_t) == 28, "CMD_START_UDP body is 28 bytes");

/* ---- Data packets (dat_tcp_v / dat_tcp_a and UDP media datagrams) ---- */

#define QUEVO_PACK_MAGIC 0x000001F7u

/* 40-byte data packet header. `checksum` is the unsigned byte sum of offsets 12..39. */
typedef struct quevo_pack_header_t {
    uint32_t magic;    /* QUEVO_PACK_MAGIC */
    uint32_t checksum; /* byte sum of bytes 12..39 */
    uint32_t pack_cur; /* frame number (UDP reassembly) */
    int32_t size;      /* TCP: frame bytes after the header; UDP: payload bytes of this datagram */
    uint32_t opaque1;  /* passed through, never byte-swapped */
    uint32_t opaque2;  /* passed through, never byte-swapped */
    uint32_t chnlid;   /* sender's channel number */
    uint32_t n1;       /* UDP: low 16 flags (QUEVO_PACK_FLAG_*), high 16 pack_size_base */
    uint32_t n2;       /* UDP with QUEVO_PACK_FLAG_N2_SIZE: payload bytes counted in the frame */
    uint32_t n3;       /* UDP: low 16 packs_in_frame, high 16 pack_num */
} quevo_pack_header_t;

#define QUEVO_PACK_HEADER_SIZE 40
#define QUEVO_PACK_SUM_OFFSET 12
QUEVO_STATIC_ASSERT(sizeof(quevo_pack_header_t) == QUEVO_PACK_HEADER_SIZE,
                    "quevo_pack_header_t is 40 bytes");

#define QUEVO_PACK_FLAG_KEY 0x0200u
#define QUEVO_PACK_FLAG_N2_SIZE 0x0400u

/* Largest frame piece handed to a media consumer; larger frames arrive in pieces. */
#define MAX_FRAME_SIZE 0x20000

/* Media types of the two data connections. */
#define QUEVO_MT_VIDEO 0
#define QUEVO_MT_AUDIO 1

/* ---- Library constants ---- */

/* Fixed per-channel command buffers; a body up to QUEVO_INLINE_BODY fits without allocation. */
#define QUEVO_CMD_BUFF_SIZE 1024
#define QUEVO_INLINE_BODY (QUEVO_CMD_BUFF_SIZE - QUEVO_CMD_HEADER_SIZE) /* 1012 */
/* A received command `size` above this drops the session (far above any real reply). */
#define QUEVO_MAX_CMD_SIZE 0x100000
#define QUEVO_PEER_POOL_SIZE 5000
/* Receive buffer of each data connection. */
#define QUEVO_DATA_RCVBUF 0x20000
/* Multicast defaults of an instance: port is base port + QUEVO_MCAST_PORT_OFFSET. */
#define QUEVO_MCAST_DEFAULT_ADDR "234.234.234.234"
#define QUEVO_MCAST_PORT_OFFSET 16
#define QUEVO_MCAST_DEFAULT_TTL 64
#define QUEVO_MCAST_DEFAULT_PACKET 1400
#define QUEVO_MCAST_DEFAULT_BITRATE 0x500000

/* quevo_params_t.role */
#define QUEVO_ROLE_CLIENT 1
/* quevo_params_t.data_mode */
#define QUEVO_DATA_VIDEO_AUDIO 0
#define QUEVO_DATA_NONE 1
#define QUEVO_DATA_AUDIO_ONLY 2
/* Video and audio, read by a few data-receive threads that every session of the instance
 * shares (QUEVO_SHARED_DATA_THREADS at most) instead of one thread per session. */
#define QUEVO_DATA_SHARED 3
#define QUEVO_SHARED_DATA_THREADS 2

/* ---- Result codes (0 is success; socket layer: -1 error, -2 time-out) ---- */

#define QUEVO_ERR_INSTANCE 0x1000 /* no instance, instance stopping, or peer without instance */
#define QUEVO_ERR_LIST 0x1001     /* peer list could not be copied */
#define QUEVO_ERR_NOMEM 0x1002    /* memory exhausted or all peer slots in use */
#define QUEVO_ERR_SOCKET 0x1003   /* socket not created, address not resolved */
#define QUEVO_ERR_CONNECT 0x1004  /* connection failed, or the peer is no longer alive */
#define QUEVO_ERR_THREAD 0x1005   /* no receive-thread context, or a thread did not start */
#define QUEVO_ERR_FAILED 0x1006   /* peer 0, unknown peer, throttled CMD_FASTUPDATE, array short */
#define QUEVO_ERR_PARAM 0x1007    /* required argument missing or invalid */
#define QUEVO_ERR_BUFFER 0x1008   /* reply larger than the caller's buffer (size reported) */

/* ---- Event codes of the instance's event callback ---- */

#define LN_CLIENTJOINED 1
#define LN_CLIENT_LOST 2
#define LN_CLIENT_CAN_ACCEPT 7
#define LN_CLIENT_MCAST_START 8
#define LN_CLIENT_MCAST_STOP 9
#define LN_CLIENT_MCAST_CHANGED 10
#define LN_CLIENT_UDP_START 11
#define LN_CLIENT_UDP_STOP 12

/* ---- Inline helpers for building and checking wire bytes ---- */

static inline uint32_t quevo_get_u32(const void* p) {
    const uint8_t* b = (const uint8_t*)p;
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static inline void quevo_put_u32(void* p, uint32_t v) {
    uint8_t* b = (uint8_t*)p;
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
    b[2] = (uint8_t)(v >> 16);
    b[3] = (uint8_t)(v >> 24);
}

/* Writes a 12-byte command header into `out`. */
static inline void quevo_put_cmd_header(void* out, uint32_t id, uint32_t size) {
    uint8_t* b = (uint8_t*)out;
    quevo_put_u32(b, QUEVO_CMD_START);
    quevo_put_u32(b + 4, id);
    quevo_put_u32(b + 8, size);
}

/* Unsigned byte sum of `count` bytes, as a 32-bit word. */
static inline uint32_t quevo_byte_sum(const void* p, int count) {
    const uint8_t* b = (const uint8_t*)p;
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += b[i];
    return sum;
}

/* Checksum of a 40-byte data header in wire bytes. */
static inline uint32_t quevo_pack_checksum(const void* header40) {
    return quevo_byte_sum((const uint8_t*)header40 + QUEVO_PACK_SUM_OFFSET,
                          QUEVO_PACK_HEADER_SIZE - QUEVO_PACK_SUM_OFFSET);
}

/* 1 when the 40 wire bytes form a valid data header (magic and checksum), else 0. */
static inline int quevo_pack_header_valid(const void* header40) {
    const uint8_t* b = (const uint8_t*)header40;
    return quevo_get_u32(b) == QUEVO_PACK_MAGIC &&
           quevo_get_u32(b + 4) == quevo_pack_checksum(header40);
}

#ifdef __cplusplus
}
#endif

#endif /* QUEVO_WIRE_H */
