/* quevo protocol library, public interface: instance, sessions to devices (peers), command
 * exchange and the callbacks through which devices reach the program. C-compatible. */
#ifndef QUEVO_H
#define QUEVO_H

#include "quevo/include/quevo_wire.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter block, copied by quevo_create. */
typedef struct quevo_params_t {
    char localaddr[20];          /* local address text; "localhost" when no block is given */
    uint32_t keepalive;          /* seconds without traffic before a peer is lost; 0 = off */
    uint32_t port;               /* base TCP port: default connect target, multicast base */
    uint32_t reserved;           /* not read */
    uint32_t role;               /* QUEVO_ROLE_CLIENT (1), or server role */
    uint32_t timeout;            /* seconds for connects, handshake, receiver reads and replies */
    uint32_t udp_chnls_per_sock; /* channels per shared UDP sending socket; 0 = 8 */
    uint32_t max_threads;        /* receive-thread budget; below 3 = unlimited */
    uint32_t max_sockets;        /* kept per receive context; 0 = 64 */
    uint32_t data_mode; /* QUEVO_DATA_VIDEO_AUDIO, _NONE, _AUDIO_ONLY, _SHARED (quevo_wire.h) */
    uint32_t acc_stack; /* acceptor thread stack size; 0 = default */
    uint32_t cmd_stack; /* command-receive thread stack size; 0 = default */
    uint32_t dat_stack; /* data-receive thread stack size; 0 = default */
} quevo_params_t;

/* Opaque protocol instance. */
typedef struct quevo_instance_t quevo_instance_t;

/* Peer (session) handles are intptr_t values: 0 none, -1 every peer where allowed.
 * A handle is never reused for another session while the process runs. */
#define QUEVO_PEER_NONE ((intptr_t)0)
#define QUEVO_PEER_ALL ((intptr_t)-1)

/* In-memory header of a delivered media piece (seven words). */
typedef struct quevo_frame_header_t {
    int32_t size; /* bytes of this piece */
    uint32_t opaque1;
    uint32_t opaque2;
    uint32_t chnlid;
    uint32_t n1;
    uint32_t n2;
    uint32_t n3;
} quevo_frame_header_t;

/* Instance event callback: (user_data, peer, chnl, event LN_*, data, size, 0, 0). Runs on a
 * receive thread. LN_CLIENT_LOST is raised once per lost or disconnected session with chnl -1. */
typedef int (*quevo_accept_rcv_t)(void* user_data, intptr_t peer, int chnl, int event, char* data,
                                  int size, int reserved1, int reserved2);

/* Command callback: a request or message from the device. For a request (reply != NULL) the
 * callback writes up to *reply_size bytes (1012 on entry) and sets *reply_size; return 0 to have
 * it sent (nothing when 0 bytes), or QUEVO_ERR_BUFFER with *reply_size above 1012 to be called
 * again with a buffer that large; any other result sends nothing. For an unsolicited message
 * reply and reply_size are NULL. Runs on the session's command-receive thread. */
typedef int (*quevo_cmd_rcv_t)(void* user_data, intptr_t peer, int chnl, uint32_t id, char* body,
                               int body_size, char* reply, int* reply_size);

/* Media callback: (user_data, peer, chnl, mt QUEVO_MT_*, buff, size, quevo_frame_header_t*, 0). */
typedef int (*quevo_dat_rcv_t)(void* user_data, intptr_t peer, int chnl, int mt, char* buff,
                               int size, char* pack_header, int reserved);

/* Log sink: receives every library log text, formatted. Default: none (texts are dropped). */
typedef void (*quevo_log_sink_t)(void* user, int level, const char* text);

/* Creates an instance. Null when chnl_count < 1 or error is NULL (error untouched); otherwise
 * *error = 0 on success, QUEVO_ERR_NOMEM, QUEVO_ERR_THREAD, or in the server role (role other
 * than QUEVO_ROLE_CLIENT: acceptor on localaddr:port when accept_rcv is given, multicast sender)
 * QUEVO_ERR_SOCKET / QUEVO_ERR_CONNECT, with null. params NULL = defaults with localaddr
 * "localhost". */
quevo_instance_t* quevo_create(const quevo_params_t* params, quevo_accept_rcv_t accept_rcv,
                               void* user_data, int chnl_count, int* error);

/* Stops the instance: every session is closed (without LN_CLIENT_LOST), every receive thread
 * ended and joined, then the instance is freed once the last call still running in it returns.
 * Not to be called from a callback of the same instance. NULL is ignored. */
void quevo_term(quevo_instance_t* inst);

/* Keeps the instance's memory for a thread that may call it after quevo_term: its later calls
 * then fail with QUEVO_ERR_INSTANCE instead of reaching a freed instance. Each hold ends with
 * quevo_unhold. 0; QUEVO_ERR_INSTANCE (no or stopping instance: nothing held). */
int quevo_hold(quevo_instance_t* inst);

/* Ends a hold of quevo_hold; the last one frees an instance that quevo_term has stopped. NULL is
 * ignored. */
void quevo_unhold(quevo_instance_t* inst);

/* Ends the instance's connects, for a program about to stop it: every quevo_connect_server
 * waiting for its target or for a connection gives up within a tenth of a second, and later
 * ones fail at once, with QUEVO_ERR_INSTANCE. Everything else works on until quevo_term.
 * NULL is ignored. */
void quevo_end_connects(quevo_instance_t* inst);

/* Opens a session (four connections to address:port, port < 0 = the instance's base port).
 * 0 and *peer set; QUEVO_ERR_INSTANCE (no or stopping instance), QUEVO_ERR_PARAM (no address
 * or peer pointer), QUEVO_ERR_NOMEM, QUEVO_ERR_SOCKET, QUEVO_ERR_CONNECT, -1 (CMD_ACCEPT_ME not
 * sent), QUEVO_ERR_THREAD; on any error *peer is left unchanged. */
int quevo_connect_server(quevo_instance_t* inst, const char* address, int port, intptr_t* peer,
                         quevo_cmd_rcv_t cmd_rcv, void* user_data);

/* Closes a session; LN_CLIENT_LOST follows from its receive thread. 0; QUEVO_ERR_INSTANCE (no
 * or stopping instance); QUEVO_ERR_FAILED (unknown or already dying peer). */
int quevo_disconnect(quevo_instance_t* inst, intptr_t peer);

/* Sends a request on channel chnl (-1 = the peer's first channel) and, when timeout > 0 and
 * *reply_size > 0, waits up to timeout seconds per read for the reply with the same id (other ids
 * are skipped). timeout 0: send only; timeout < 0: the reply goes to the command callback.
 * peer -1 = every peer, result of the last one. 0 and *reply_size = reply bytes;
 * QUEVO_ERR_BUFFER (reply larger than *reply_size on entry: *reply_size = its size, bytes
 * dropped, session still usable); QUEVO_ERR_INSTANCE; QUEVO_ERR_PARAM (reply buffer missing);
 * QUEVO_ERR_FAILED (peer 0, no peer for -1, throttled CMD_FASTUPDATE); QUEVO_ERR_CONNECT (peer
 * no longer alive); QUEVO_ERR_NOMEM; -1 (unknown peer or channel, send failed, no reply in
 * time: the session is then dropped, so no late reply can answer a later request). */
int quevo_send_command(quevo_instance_t* inst, intptr_t peer, int chnl, uint32_t id,
                       const void* request, int request_size, void* reply, int* reply_size,
                       int timeout);

/* Sets the instance's time-out in seconds for later connects, reads and replies (peer unused).
 * Nothing happens without an instance, while it stops, or for seconds < 0. */
void quevo_set_timeout(quevo_instance_t* inst, intptr_t peer, int seconds);

/* Number of peers of the instance. 0; QUEVO_ERR_INSTANCE (no or stopping instance);
 * QUEVO_ERR_PARAM (count NULL). */
int quevo_get_peer_count(quevo_instance_t* inst, int* count);

/* Copies the peer handles in list order. 0 and *count; QUEVO_ERR_INSTANCE (no or stopping
 * instance); QUEVO_ERR_PARAM (peers or count NULL, capacity < 0); QUEVO_ERR_FAILED (more peers
 * than capacity, none copied, *count = the number needed). */
int quevo_get_peers(quevo_instance_t* inst, int capacity, intptr_t* peers, int* count);

/* Registers the media consumer of a session's channel (chnl -1 = its first channel); NULL
 * removes it; the consumer and its user data change together. Frames and pieces arrive on the
 * session's data-receive thread. 0; QUEVO_ERR_INSTANCE (no or stopping instance);
 * QUEVO_ERR_FAILED (unknown peer or channel); QUEVO_ERR_NOMEM. */
int quevo_set_dat_rcv(quevo_instance_t* inst, intptr_t peer, int chnl, quevo_dat_rcv_t dat_rcv,
                      void* user_data);

/* Server role: the port the acceptor listens on (base port 0 picks a free one); -1 when no
 * acceptor runs or the instance is missing or stopping. */
int quevo_get_accept_port(quevo_instance_t* inst);

/* Server role: the command callback of an accepted client's session. Call it from the
 * LN_CLIENTJOINED event (before the session's receive threads start); the callback and its user
 * data change together. 0; QUEVO_ERR_INSTANCE (no or stopping instance); QUEVO_ERR_FAILED
 * (unknown peer). */
int quevo_set_cmd_rcv(quevo_instance_t* inst, intptr_t peer, quevo_cmd_rcv_t cmd_rcv,
                      void* user_data);

/* The local IPv4 address (host byte order) of a session's command connection, as the socket
 * names it: the PC's address on the path to the device. 0 and *address set; QUEVO_ERR_INSTANCE
 * (no or stopping instance); QUEVO_ERR_PARAM (address NULL); QUEVO_ERR_FAILED (unknown peer,
 * no open channel, not IPv4, or the socket cannot name its address). */
int quevo_get_local_address(quevo_instance_t* inst, intptr_t peer, uint32_t* address);

/* Frees the process-wide peer pool. Call after every instance is terminated (quevo_term). */
void quevo_peer_pool_destroy(void);

/* Installs the log sink (NULL = none), at any time: a line being logged meanwhile goes to
 * the sink before or after the change, always with that sink's own user pointer. */
void quevo_set_log_sink(quevo_log_sink_t sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* QUEVO_H */
