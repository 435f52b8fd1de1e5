// The server role: the acceptor takes the library's own client role and raw-socket clients,
// groups their four connections, joins further channels only from the client's own address,
// closes incomplete or refused clients, reports lost ones, and answers the multicast and UDP
// set-up commands with checked bodies.
#include "quevo/include/quevo.h"
#include "quevo/src/quevo_media.h"
#include "tests/quevo/RawDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

struct ServerEvent {
    intptr_t peer;
    int chnl;
    int event;
    Bytes data;
};

// A server-role instance on an ephemeral port of 127.0.0.1 that records its events.
class Server {
  public:
    explicit Server(int keepalive = 0, uint32_t timeout = 5) {
        quevo_params_t p{};
        strcpy(p.localaddr, "127.0.0.1");
        p.keepalive = static_cast<uint32_t>(keepalive);
        p.role = 0;
        p.timeout = timeout;
        int err = -1;
        // Events may reach OnEvent before quevo_create returns; the members it uses are already
        // constructed, since member initialisers run before this body. The port was left at 0, so
        // the one actually taken is asked for afterwards.
        inst_ = quevo_create(&p, &Server::OnEvent, this, 4, &err);
        EXPECT_EQ(err, 0);
        port_ = quevo_get_accept_port(inst_.load());
    }
    ~Server() { quevo_term(inst_.load()); }

    quevo_instance_t* Inst() const { return inst_.load(); }
    int Port() const { return port_; }
    void SetCanAccept(int answer) { canAccept_ = answer; }

    // Searches the whole history under the lock, so an event that came before the call counts as
    // well. Nothing is removed: a second call with the same arguments finds the same first match.
    // On a time-out, out keeps its old value.
    bool WaitEvent(int event, int chnl, ServerEvent* out = nullptr, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const ServerEvent& e : events_) {
                if (e.event == event && e.chnl == chnl) {
                    if (out)
                        *out = e;
                    return true;
                }
            }
            return false;
        });
    }
    int Count(int event) {
        std::lock_guard<std::mutex> lock(m_);
        int n = 0;
        for (const ServerEvent& e : events_)
            n += e.event == event ? 1 : 0;
        return n;
    }

  private:
    static int OnEvent(void* user, intptr_t peer, int chnl, int event, char* data, int size, int,
                       int) {
        auto* self = static_cast<Server*>(user);
        // The command handler is registered before the event is recorded, so a test that has seen
        // the join can send a command at once. Further channels do not register it again.
        if (event == LN_CLIENTJOINED && chnl == QUEVO_CHNL_NEW)
            quevo_set_cmd_rcv(self->inst_.load(), peer, &Server::OnCommand, self);
        {
            std::lock_guard<std::mutex> lock(self->m_);
            self->events_.push_back({peer, chnl, event, data ? Bytes(data, data + size) : Bytes()});
        }
        self->cv_.notify_all();
        // 0 lets the client in; SetCanAccept(1) turns it away.
        return event == LN_CLIENT_CAN_ACCEPT ? self->canAccept_.load() : 0;
    }
    // Answers every request with its body and a '!'.
    static int OnCommand(void*, intptr_t, int, uint32_t, char* body, int size, char* reply,
                         int* reply_size) {
        if (!reply)
            return 0;
        // "ping" with size 4 becomes "ping!" with size 5; no terminating zero is written, so the
        // caller has to go by the length.
        memcpy(reply, body, static_cast<size_t>(size));
        reply[size] = '!';
        *reply_size = size + 1;
        return 0;
    }

    // Written once quevo_create returns, read by the acceptor thread's events.
    std::atomic<quevo_instance_t*> inst_{nullptr};
    int port_ = -1;
    std::atomic<int> canAccept_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ServerEvent> events_;
};

// A client written with plain sockets, connecting from a chosen loopback address.
struct RawClient {
    RawSession s; // requests: our cmd_tcp_s; notify: our cmd_tcp_r; then video, audio

    static int Connect(int port, const char* from) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // Binding to a chosen source address with port 0 makes the server see the client as coming
        // from there. Linux treats the whole 127 network as local, so one machine can pose as two
        // hosts.
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
            throw std::runtime_error("client connect failed");
        return fd;
    }
    RawClient(int port, const char* from, int connections = 4) {
        // The sockets connect in this order, and the position gives each its role. With fewer than
        // four connections the last ones, audio first, are left out.
        int* fds[4] = {&s.requests, &s.notify, &s.video, &s.audio};
        for (int i = 0; i < connections; ++i)
            *fds[i] = Connect(port, from);
    }
    void AcceptMe(uint32_t uni, int32_t chnl) {
        // Session identity first, then the channel: QUEVO_CHNL_NEW opens a session, another number
        // joins the one with the same identity. No answer is read here; the tests wait for the
        // event or for the close.
        Bytes body(8);
        quevo_put_u32(body.data(), uni);
        quevo_put_u32(body.data() + 4, static_cast<uint32_t>(chnl));
        WriteAll(s.requests, Message(CMD_ACCEPT_ME, body));
    }
    Bytes Request(uint32_t id, const Bytes& body) {
        WriteAll(s.requests, Message(id, body));
        // Takes the next message on the connection, whatever its id, so it fits the request only
        // if no earlier reply is still unread.
        return ReadMessage(s.requests);
    }
};

TEST(QuevoServer, LibraryClientJoinsExchangesCommandsAndIsReportedLost) {
    Server server(5);
    ASSERT_GT(server.Port(), 0);
    quevo_params_t p{};
    p.keepalive = 5;
    p.role = QUEVO_ROLE_CLIENT;
    p.timeout = 5;
    int err = -1;
    quevo_instance_t* client = quevo_create(&p, nullptr, nullptr, 4, &err);
    ASSERT_EQ(err, 0);
    intptr_t peer = 0;
    ASSERT_EQ(quevo_connect_server(client, "127.0.0.1", server.Port(), &peer, nullptr, nullptr), 0);

    ServerEvent joined;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW, &joined));
    EXPECT_GE(server.Count(LN_CLIENT_CAN_ACCEPT), 1);
    char reply[64] = {};
    int reply_size = sizeof(reply);
    ASSERT_EQ(quevo_send_command(client, peer, -1, 0x1234, "ping", 4, reply, &reply_size, 5), 0);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(reply_size)), "ping!");

    // Both ends keep the session alive past the keep-alive time-out.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(server.Count(LN_CLIENT_LOST), 0);
    // The first call left the reply's length, 5, in here, but "again!" needs 6, so the room is set
    // anew.
    reply_size = sizeof(reply);
    ASSERT_EQ(quevo_send_command(client, peer, -1, 0x1235, "again", 5, reply, &reply_size, 5), 0);

    ASSERT_EQ(quevo_disconnect(client, peer), 0);
    ServerEvent lost;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENT_LOST, -1, &lost));
    EXPECT_EQ(lost.peer, joined.peer);
    quevo_term(client);
}

TEST(QuevoServer, FurtherChannelJoinsOnlyFromTheClientsOwnAddress) {
    Server server;
    RawClient first(server.Port(), "127.0.0.1");
    first.AcceptMe(0xC0FFEE, QUEVO_CHNL_NEW);
    ServerEvent joined;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW, &joined));

    // Another address naming the same session is turned away.
    RawClient stranger(server.Port(), "127.0.0.2");
    stranger.AcceptMe(0xC0FFEE, 1);
    EXPECT_TRUE(WaitClosed(stranger.s.requests));
    EXPECT_FALSE(server.WaitEvent(LN_CLIENTJOINED, 1, nullptr, 500));

    RawClient second(server.Port(), "127.0.0.1");
    second.AcceptMe(0xC0FFEE, 1);
    ServerEvent further;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, 1, &further));
    EXPECT_EQ(further.peer, joined.peer);
    // Each channel has its own multicast port pair: base port 0 + 16 + 2 x 1.
    Bytes params = second.Request(CMD_GET_MCAST_PARAMS, {});
    // A message is 12 header bytes, with the command id at byte 4 and the body size at byte 8,
    // then the body. The 52-byte parameter block has the port at its byte 20.
    ASSERT_EQ(params.size(), 12u + 52u);
    EXPECT_EQ(Word(params, 12 + 20), 18u);

    // A session identity nobody has is not joined either.
    RawClient unknown(server.Port(), "127.0.0.1");
    unknown.AcceptMe(0xBADBAD, 2);
    EXPECT_TRUE(WaitClosed(unknown.s.requests));
}

TEST(QuevoServer, IncompleteAndRefusedClientsAreClosed) {
    Server server;
    // The fourth connection never comes, so the group stays incomplete and no session can start;
    // the client sees the server give up as the end of requests.
    RawClient three(server.Port(), "127.0.0.1", 3);
    EXPECT_TRUE(WaitClosed(three.s.requests));

    server.SetCanAccept(1);
    RawClient refused(server.Port(), "127.0.0.1");
    EXPECT_TRUE(WaitClosed(refused.s.requests));
    EXPECT_EQ(server.Count(LN_CLIENTJOINED), 0);
}

TEST(QuevoServer, OpeningOtherThanAcceptMeIsClosed) {
    Server server;
    RawClient c(server.Port(), "127.0.0.1");
    // The group is complete and the body has the 8 bytes of an accept-me, so only the command id
    // is wrong.
    WriteAll(c.s.requests, Message(0x0101, Bytes(8, 0)));
    EXPECT_TRUE(WaitClosed(c.s.requests));
    EXPECT_EQ(server.Count(LN_CLIENTJOINED), 0);
}

TEST(QuevoServer, ClosedRawClientIsReportedLost) {
    Server server;
    RawClient c(server.Port(), "127.0.0.1");
    c.AcceptMe(0x51, QUEVO_CHNL_NEW);
    ServerEvent joined;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW, &joined));
    c.s.Close();
    ServerEvent lost;
    ASSERT_TRUE(server.WaitEvent(LN_CLIENT_LOST, -1, &lost));
    EXPECT_EQ(lost.peer, joined.peer);
}

// ---- multicast and UDP set-up commands, sent by the other side of a channel ----

struct McastCase {
    const char* name;
    uint32_t id;
    Bytes body;
    int event;        // raised event, 0 none
    int eventChnl;    // its channel argument
    size_t eventSize; // its data size
    size_t replySize; // 0: no reply
};

void PrintTo(const McastCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes UdpOut(int32_t chnl, size_t size = 28) {
    // The filler is not zero, so an echoed reply that lost the content would not compare equal.
    // The channel lies at byte 12; a body under 16 bytes has no room for it and stays pure filler.
    Bytes b(size, 0x11);
    if (size >= 16)
        quevo_put_u32(b.data() + 12, static_cast<uint32_t>(chnl));
    return b;
}

Bytes McastBlock(const char* addr, size_t size = 52) {
    // Laid out like the block the server sends: address text from byte 0, port at byte 20, packet
    // size at 28. The zero fill ends the text. Under 52 bytes only the length matters, so the
    // block stays empty.
    Bytes b(size, 0);
    if (size >= 52) {
        memcpy(b.data(), addr, strlen(addr));
        quevo_put_u32(b.data() + 20, 5000);
        quevo_put_u32(b.data() + 24, 4);
        quevo_put_u32(b.data() + 28, 1400);
        quevo_put_u32(b.data() + 32, 1000000);
    }
    return b;
}

// Start commands are answered and raise an event; stop and changed ones raise only the event. A
// body of the wrong length, 30 for 52 or 10 and 60 for 28, gives neither. The StartUdp event takes
// its channel from the body, hence 5, while the other events report -1.
const McastCase kMcastCases[] = {
    {"GetParams", CMD_GET_MCAST_PARAMS, {}, 0, 0, 0, 52},
    {"StartMcast", CMD_START_MCAST, {}, LN_CLIENT_MCAST_START, -1, 52, 52},
    {"StopMcast", CMD_STOP_MCAST, {}, LN_CLIENT_MCAST_STOP, -1, 0, 0},
    {"ChangedMcast", CMD_CHANGED_MCAST, McastBlock("235.1.1.1"), LN_CLIENT_MCAST_CHANGED, -1, 52,
     0},
    {"ChangedMcastShortBody", CMD_CHANGED_MCAST, McastBlock("235.1.1.1", 30), 0, 0, 0, 0},
    {"StartUdp", CMD_START_UDP, UdpOut(5), LN_CLIENT_UDP_START, 5, 28, 28},
    {"StartUdpShortBody", CMD_START_UDP, UdpOut(5, 10), 0, 0, 0, 0},
    {"StartUdpLongBody", CMD_START_UDP, UdpOut(5, 60), 0, 0, 0, 0},
    {"StopUdp", CMD_STOP_UDP, {}, LN_CLIENT_UDP_STOP, -1, 0, 0},
};

// The reply's send time-out of a huge instance time-out is clamped, as on every other path.
TEST(QuevoServer, McastReplyWithHugeTimeout) {
    Server server(0, 0x7FFFFFFF);
    RawClient client(server.Port(), "127.0.0.1");
    client.AcceptMe(0x77, QUEVO_CHNL_NEW);
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW));
    Bytes reply = client.Request(CMD_GET_MCAST_PARAMS, {});
    EXPECT_EQ(Word(reply, 4), CMD_GET_MCAST_PARAMS);
    EXPECT_EQ(reply.size(), 12u + 52u);
}

class QuevoServerMcast : public ::testing::TestWithParam<McastCase> {};

TEST_P(QuevoServerMcast, AnswersWithCheckedBodies) {
    const McastCase& c = GetParam();
    Server server;
    RawClient client(server.Port(), "127.0.0.1");
    client.AcceptMe(0x77, QUEVO_CHNL_NEW);
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW));

    WriteAll(client.s.requests, Message(c.id, c.body));
    // A parameter request after it: its reply is the next message when c has none.
    Bytes probe = client.Request(CMD_GET_MCAST_PARAMS, {});
    // If c is answered, probe holds that reply and the parameter reply is read next; otherwise
    // probe is the parameter reply itself. Either way the checks below work on the parameter
    // reply.
    if (c.replySize > 0) {
        EXPECT_EQ(Word(probe, 4), c.id);
        ASSERT_EQ(Word(probe, 8), c.replySize);
        if (c.id == CMD_START_UDP) {
            EXPECT_EQ(Bytes(probe.begin() + 12, probe.end()), c.body);
        }
        probe = ReadMessage(client.s.requests);
    }
    EXPECT_EQ(Word(probe, 4), CMD_GET_MCAST_PARAMS);
    ASSERT_EQ(probe.size(), 12u + 52u);
    // The server's own address holds even after ChangedMcast, whose body names another group: that
    // command raises an event but does not alter the parameters.
    EXPECT_STREQ(reinterpret_cast<const char*>(probe.data() + 12), "234.234.234.234");
    // Base port 0: the multicast pair of the first channel is 0 + 16.
    EXPECT_EQ(Word(probe, 12 + 20), 16u);
    EXPECT_EQ(Word(probe, 12 + 24), 64u);
    EXPECT_EQ(Word(probe, 12 + 28), 1400u);

    if (c.event) {
        ServerEvent e;
        ASSERT_TRUE(server.WaitEvent(c.event, c.eventChnl, &e));
        EXPECT_EQ(e.data.size(), c.eventSize);
    }
    // The parameter reply came after the command was dealt with, so an unwanted event should be on
    // record by now. For a body of the wrong length this shows that no event was raised.
    for (int ev : {LN_CLIENT_MCAST_CHANGED, LN_CLIENT_UDP_START}) {
        if (ev != c.event) {
            EXPECT_EQ(server.Count(ev), 0);
        }
    }
}

// ---- the instance's multicast parameters ----

quevo_params_multicast_t Params(const char* addr, uint32_t packet, uint32_t bitrate) {
    quevo_params_multicast_t p{};
    strcpy(p.addr, addr);
    // Port and ttl are the same in all cases, so a row can be refused only for its address, packet
    // size or bitrate.
    p.port = 7000;
    p.ttl = 8;
    p.packet_size = packet;
    p.target_bitrate = bitrate;
    return p;
}

struct ParamCase {
    const char* name;
    quevo_params_multicast_t params;
    int result;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

// Each refused row breaks one rule. 8 * 1400 - 1 = 11199 bits a second is one short of a 1400-byte
// packet a second; 65537 comes with 100000000 so that the bitrate is ample. Bad numbers give
// QUEVO_ERR_PARAM, bad addresses QUEVO_ERR_SOCKET: one outside the multicast range, one with only
// three parts.
const ParamCase kParamCases[] = {
    {"Accepted", Params("235.1.2.3", 1400, 1000000), 0},
    {"PacketTooSmall", Params("235.1.2.3", 39, 1000000), QUEVO_ERR_PARAM},
    {"PacketTooLarge", Params("235.1.2.3", 65537, 100000000), QUEVO_ERR_PARAM},
    {"LessThanAPacketASecond", Params("235.1.2.3", 1400, 8 * 1400 - 1), QUEVO_ERR_PARAM},
    {"NotAGroup", Params("192.168.1.1", 1400, 1000000), QUEVO_ERR_SOCKET},
    {"NotAnAddress", Params("235.1.2", 1400, 1000000), QUEVO_ERR_SOCKET},
};

class QuevoMcastParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(QuevoMcastParams, ChangeIsCheckedBeforeItIsTaken) {
    const ParamCase& c = GetParam();
    Server server;
    EXPECT_EQ(quevo::init_s_mcast(server.Inst(), &c.params), c.result);
    RawClient client(server.Port(), "127.0.0.1");
    client.AcceptMe(0x99, QUEVO_CHNL_NEW);
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW));
    Bytes now = client.Request(CMD_GET_MCAST_PARAMS, {});
    ASSERT_EQ(now.size(), 12u + 52u);
    // A refused change must leave the earlier parameters in force, seen here as the default
    // address.
    EXPECT_STREQ(reinterpret_cast<const char*>(now.data() + 12),
                 c.result == 0 ? c.params.addr : "234.234.234.234");
}

// The row's name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, QuevoMcastParams, ::testing::ValuesIn(kParamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuevoMcastParams, ChangeIsAnnouncedToMulticastClients) {
    Server server;
    RawClient client(server.Port(), "127.0.0.1");
    client.AcceptMe(0x98, QUEVO_CHNL_NEW);
    ASSERT_TRUE(server.WaitEvent(LN_CLIENTJOINED, QUEVO_CHNL_NEW));
    // Makes the client a multicast one. Waiting for the reply ensures that the server knows it
    // before the change; otherwise the announcement could pass it by.
    ASSERT_EQ(Word(client.Request(CMD_START_MCAST, {}), 8), 52u);

    quevo_params_multicast_t p = Params("236.5.5.5", 1200, 2000000);
    ASSERT_EQ(quevo::init_s_mcast(server.Inst(), &p), 0);
    // The announcement comes on the client's own command connection.
    Bytes m = ReadMessage(client.s.notify);
    // Keep-alives share this connection and may come first.
    while (Word(m, 4) == CMD_KEEP_ALIVE)
        m = ReadMessage(client.s.notify);
    EXPECT_EQ(Word(m, 4), CMD_CHANGED_MCAST);
    ASSERT_EQ(m.size(), 12u + 52u);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + 12), "236.5.5.5");
    EXPECT_EQ(Word(m, 12 + 28), 1200u);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuevoServerMcast, ::testing::ValuesIn(kMcastCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
