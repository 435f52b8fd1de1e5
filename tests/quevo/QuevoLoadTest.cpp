// Many sessions at once, and ending an instance while sessions and requests are still open.
#include "tests/quevo/QuevoClient.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// Answers every request of one session with its own bytes until the connection closes.
void EchoSession(RawSession* s) {
    // The loop has no exit of its own: a read or write that throws, on a closed connection for
    // instance, ends it. The catch is needed because an exception leaving a thread's function
    // would terminate the whole test program.
    try {
        ReadExact(s->requests, 20, 60000); // CMD_ACCEPT_ME
        for (;;) {
            Bytes m = ReadMessage(s->requests, 60000);
            // The command ID stands at byte 4, after the start word. Keep-alives are read but not
            // echoed.
            if (Word(m, 4) != CMD_KEEP_ALIVE)
                WriteAll(s->requests, m);
        }
    } catch (const std::exception&) {
        // the client closed the session
    }
}

// Accepts `sessions` sessions and serves each on a thread of its own.
class EchoDevice {
  public:
    explicit EchoDevice(int sessions) : sessions_(static_cast<size_t>(sessions)) {
        // Accepting runs beside the test, because clients connect while it goes on. The session
        // vector has its full size from the start, and each serving thread gets a pointer to a
        // session on the heap.
        acceptor_ = std::thread([this] {
            for (auto& s : sessions_) {
                s = std::make_unique<RawSession>(device_.Accept());
                servers_.emplace_back(EchoSession, s.get());
            }
        });
    }
    ~EchoDevice() {
        // The acceptor has to be joined first, since it is still filling the list of serving
        // threads until then. Those threads end when the client closes its sessions, so the client
        // must be ended before this; the tests declare it after the device.
        acceptor_.join();
        for (auto& t : servers_)
            t.join();
    }
    int Port() const { return device_.Port(); }

  private:
    RawDevice device_;
    std::vector<std::unique_ptr<RawSession>> sessions_;
    std::vector<std::thread> servers_;
    std::thread acceptor_;
};

// The pattern depends on the ID: 0x1001 sends the bytes 1 to 64, 0x1002 the bytes 2 to 65. A reply
// that went to a neighbouring request would not match.
bool Echoes(QuevoClient& client, intptr_t peer, uint32_t id) {
    Bytes body(64);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(id + i);
    Bytes reply(128);
    // Goes in as the room available, 128, and must come back as the length received, 64.
    int reply_size = static_cast<int>(reply.size());
    int rc = quevo_send_command(client.inst, peer, -1, id, body.data(), 64, reply.data(),
                                &reply_size, 30);
    return rc == 0 && reply_size == 64 && Bytes(reply.begin(), reply.begin() + 64) == body;
}

TEST(QuevoLoad, TwoHundredParallelSessions) {
    constexpr int kSessions = 200;
    EchoDevice device(kSessions);
    QuevoClient client(ClientParams(0, 10));
    std::vector<intptr_t> peers(kSessions, 0);
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kSessions; ++i) {
        // The index is captured by value because the loop changes it while the thread runs. Each
        // thread writes its own element of the handle vector, so no lock is needed.
        clients.emplace_back([&, i] {
            if (client.Connect(device.Port(), &peers[static_cast<size_t>(i)]) != 0)
                return;
            bool ok = true;
            // Each session takes three IDs out of a block of four, so none overlap: session 5 uses
            // 0x1014 to 0x1016. After a failure the remaining requests are skipped.
            for (uint32_t n = 0; n < 3; ++n)
                ok = ok && Echoes(client, peers[static_cast<size_t>(i)], 0x1000u + i * 4 + n);
            good += ok ? 1 : 0;
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kSessions);
    int count = 0;
    EXPECT_EQ(quevo_get_peer_count(client.inst, &count), 0);
    EXPECT_EQ(count, kSessions);
    std::vector<intptr_t> listed(kSessions);
    // One place too few is refused; the exact size is enough.
    EXPECT_EQ(quevo_get_peers(client.inst, kSessions - 1, listed.data(), &count), QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_get_peers(client.inst, kSessions, listed.data(), &count), 0);
    // The library need not list the handles in the order of the connects, so both sides are sorted
    // before comparing.
    std::sort(listed.begin(), listed.end());
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(listed, peers);
    client.Term(); // with every session still open
    // Sessions closed by our own side are not reported as events.
    EXPECT_TRUE(client.rec.Events().empty());
}

// Sessions are found by handle: closing some leaves every other one reachable, and a closed
// handle reaches nothing.
TEST(QuevoLoad, SessionsLeftAfterDisconnectsStillAnswer) {
    constexpr int kSessions = 60;
    EchoDevice device(kSessions);
    QuevoClient client(ClientParams(0, 10));
    std::vector<intptr_t> peers(kSessions, 0);
    for (intptr_t& peer : peers)
        ASSERT_EQ(client.Connect(device.Port(), &peer), 0);
    // Closes the even positions, 30 of 60, so that closed and open handles alternate in the check
    // below.
    for (int i = 0; i < kSessions; i += 2)
        EXPECT_EQ(quevo_disconnect(client.inst, peers[static_cast<size_t>(i)]), 0);
    int count = 0;
    EXPECT_EQ(quevo_get_peer_count(client.inst, &count), 0);
    EXPECT_EQ(count, kSessions / 2);
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        const intptr_t peer = peers[static_cast<size_t>(i)];
        if (i % 2 == 0) {
            EXPECT_EQ(quevo_send_command(client.inst, peer, -1, 0x55, nullptr, 0, nullptr,
                                         nullptr, 0),
                      -1); // unknown peer
            EXPECT_EQ(quevo_disconnect(client.inst, peer), QUEVO_ERR_FAILED);
        } else {
            EXPECT_TRUE(Echoes(client, peer, 0x2000u + static_cast<uint32_t>(i)));
        }
    }
    // Closes the 30 sessions left, which lets the echo threads finish before the device's
    // destructor joins them.
    client.Term();
}

TEST(QuevoLoad, TermWithOpenSessionsAndARequestInFlight) {
    RawDevice device;
    auto client = std::make_unique<QuevoClient>(ClientParams(10, 1));
    std::vector<intptr_t> peers(3);
    std::vector<RawSession> devs;
    for (intptr_t& peer : peers) {
        ASSERT_EQ(client->Connect(device.Port(), &peer), 0);
        devs.push_back(device.Accept());
        // Takes the accept message out of the stream, so the next message read from this session
        // is the request under test.
        ReadExact(devs.back().requests, 20);
    }
    // A request whose reply never comes, still waiting when the instance ends.
    quevo_instance_t* inst = client->inst;
    // Works on a copy of the instance pointer, because Term sets the client's own to null while
    // this call is still waiting.
    auto pending = std::async(std::launch::async, [inst, peer = peers[0]] {
        char reply[16];
        int reply_size = sizeof(reply);
        return quevo_send_command(inst, peer, -1, 0x77, nullptr, 0, reply, &reply_size, 60);
    });
    // Once the device has read the request, it is certain to be on its way, and Term meets a call
    // that waits for its reply.
    ReadMessage(devs[0].requests);
    client->Term();
    // The waiting call must come back with an error rather than hang or report success.
    EXPECT_NE(pending.get(), 0);
    for (RawSession& d : devs)
        EXPECT_TRUE(WaitClosed(d.requests));
    client.reset();
    // Comes last, when no instance is left that could use the pool.
    quevo_peer_pool_destroy();
}

} // namespace
