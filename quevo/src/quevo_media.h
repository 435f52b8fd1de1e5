// Media state of a channel and of an instance: the data-receive streams and the media consumer,
// multicast receivers and senders, the shared UDP sending sockets, and the server role's acceptor.
#pragma once

#include "quevo/src/quevo_dat_frame.h"

#include <netinet/in.h>

namespace quevo {

// Each send buffer of a channel that sends by multicast or UDP.
#define QUEVO_MCAST_SEND_BUFF 65536
// Receive buffer of a multicast receiver.
#define QUEVO_MCAST_RCVBUF 0x10000
// Send buffer of the multicast sending socket.
#define QUEVO_MCAST_SNDBUF 0x20000

enum { SEND_NONE = 0, SEND_MCAST = 1, SEND_UDP = 2 };

// Per channel, reached through chnl_t::media (made on first use, freed with the channel).
struct chnl_media_t {
    // Media consumer, set by the program's thread, read by the data thread.
    std::mutex rcv_lock;
    quevo_dat_rcv_t dat_rcv = nullptr;
    void* dat_user_data = nullptr;
    // Data thread only: framing of the streams of dat_tcp_v (0) and dat_tcp_a (1), and whether
    // the two connections turned out to be paired the wrong way round.
    dat_tcp_stream_t tcp[2]{};
    bool swapped = false;
    // Multicast receivers (mcast_sock_v / _a) and their caches (pmcast_buff_r_v / _a): the
    // command thread re-creates them while the data thread reads, so both hold `lock`.
    std::mutex lock;
    int mcast_sock[2] = {-1, -1};
    dat_udp_stream_t* mcast_r[2] = {nullptr, nullptr};
    // Sending by multicast or UDP (command thread; the user is told through the event callback).
    std::atomic<int> send_mode{SEND_NONE};
    int udp_sock = -1; // shared, owned by the instance's udp_socks
    quevo_udp_out_t udp_params{};
    uint8_t* send_buff[2] = {nullptr, nullptr}; // pmcast_buff_s_v / _a
};

// Per instance, reached through quevo_instance_t::media (made on first use).
struct inst_media_t {
    std::mutex mcast_lock; // the instance's mcast_params: changed by a caller, read by handlers
    int mcast_sock = -1;   // multicast sending socket (server role)
    std::mutex udp_lock;
    std::vector<int> udp_socks; // shared UDP sending sockets
    // Server role: listening socket, acceptor thread and the accepted clients that have not
    // yet sent CMD_ACCEPT_ME.
    int accept_tcp = -1;
    std::thread acc_thread;
    peer_list_t acc_list;
};

// The channel's or instance's media state, made on first use; null when memory is short.
chnl_media_t* chnl_media(chnl_t* chnl);
inst_media_t* inst_media(quevo_instance_t* inst);

// ---- multicast and UDP set-up (quevo_mcast) ----

// IPv4 address: empty = the wildcard, letters = looked up by name, else dotted text. 0 or -1.
int sock_make_addr(int port, const char* address, sockaddr_in* sin);
int sock_create_udp(int* sock, int port, const char* address, int ttl, int receiver, int reuse);
int init_s_mcast(quevo_instance_t* inst, const quevo_params_multicast_t* new_params);
int close_s_mcast(quevo_instance_t* inst);
int init_r_mcast_chnl(chnl_t* chnl, const quevo_params_multicast_t* params);
int reinit_r_mcast_peer(peer_t* peer, const quevo_params_multicast_t* params);
void close_r_mcast_chnl(chnl_t* chnl, int free_caches);
int init_s_udp_chnl(peer_t* peer, chnl_t* chnl, const quevo_udp_out_t* udp_params);
int close_s_udp_chnl(peer_t* peer, chnl_t* chnl);
// Handles ids 0xF01 to 0xF06 read on cmd_tcp_r (head: the request's header) and sends the
// reply there. 0; -1 when the reply could not be sent; the event callback's result for
// CMD_CHANGED_MCAST.
int cmd_r_process_mcast(chnl_t* chnl, const unsigned char* head, const char* body, int size);
// Frees every media resource of a channel (its release) or of an instance (its end).
void chnl_media_free(chnl_t* chnl);
void inst_media_free(quevo_instance_t* inst);

// ---- data receive (quevo_dat_r) ----

// One pass over the context's peers; *swap_count is the thread's count of the swap rule.
void dat_r_media_pass(th_ctx_t* ctx, int* swap_count);
int dat_r_request_fastupdate(chnl_t* chnl);

// ---- server role (quevo_cmd_a) ----

int cmd_a_init(quevo_instance_t* inst);
void cmd_a_stop(quevo_instance_t* inst);      // ends and joins the acceptor, closes pending clients
int cmd_a_local_port(quevo_instance_t* inst); // the listening port, -1 without acceptor

} // namespace quevo
