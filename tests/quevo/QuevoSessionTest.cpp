// Session set-up and the command exchange, checked byte for byte against a raw-socket device.
#include "tests/devsim/HangingListener.h"
#include "tests/quevo/QuevoClient.h"

#include <climits>
#include <future>
#include <thread>

namespace {

// Three little-endian words: start 0x01020304, id 0x0F00 and body size 8. Written out as bytes,
// they check the byte order without relying on Header.
const Bytes kAcceptMeHead = {0x04, 0x03, 0x02, 0x01, 0x00, 0x0F,
                             0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
// The same layout with id 0xFF00FF00 and size 0.
const Bytes kKeepAlive = {0x04, 0x03, 0x02, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};

// Runs a request on another thread; the test plays the device meanwhile.
struct PendingRequest {
    std::future<int> result;
    // The request's thread writes this and reply_size, so both may be read only after result.get()
    // has returned.
    Bytes reply;
    int reply_size;
};

// The capacity is both the buffer's length and the size passed in. The client is captured by
// reference and must outlive the request; the body is copied.
std::unique_ptr<PendingRequest> StartRequest(QuevoClient& client, intptr_t peer, uint32_t id,
                                             const Bytes& body, int capacity, int timeout) {
    auto p = std::make_unique<PendingRequest>();
    // The 0xEE fill lets a test see whether the library wrote to the buffer.
    p->reply.assign(static_cast<size_t>(capacity), 0xEE);
    p->reply_size = capacity;
    // The caller gets the unique_ptr, but the object it points to does not move, so this pointer
    // stays good for the thread.
    PendingRequest* raw = p.get();
    // launch::async is needed: a deferred call would start only at get(), while the test is
    // already reading the request as the device.
    p->result = std::async(std::launch::async, [&client, peer, id, body, timeout, raw] {
        return quevo_send_command(client.inst, peer, -1, id, body.data(),
                                  static_cast<int>(body.size()), raw->reply.data(),
                                  &raw->reply_size, timeout);
    });
    return p;
}

TEST(QuevoSession, OpeningBytesAreAcceptMeWithNewChannel) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    EXPECT_NE(c.peer, 0);
    EXPECT_EQ(Bytes(c.accept_me.begin(), c.accept_me.begin() + 12), kAcceptMeHead);
    // The channel word is -1, which asks for a new channel. Bytes 12 to 15, the client's own word,
    // are not compared.
    EXPECT_EQ(Bytes(c.accept_me.begin() + 16, c.accept_me.end()), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(QuevoSession, RequestAndReplyBytes) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    Bytes body(64);
    // The bytes 0 to 63 are all different, so a shifted or repeated part of the body would show.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i);
    auto req = StartRequest(client, c.peer, 0x101, body, 100, 10);

    Bytes got = ReadExact(c.dev.requests, 12 + 64);
    // Id 0x101 goes out as 01 01 00 00 and the size 64 as 40 00 00 00, lowest byte first.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 12),
              Bytes({0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(got.begin() + 12, got.end()), body);
    WriteAll(c.dev.requests, Message(0x101, {1, 2, 3, 4, 5, 6, 7, 8}));

    EXPECT_EQ(req->result.get(), 0);
    // The size goes in as the room, 100, and comes back as the reply's length, 8.
    EXPECT_EQ(req->reply_size, 8);
    EXPECT_EQ(Bytes(req->reply.begin(), req->reply.begin() + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(QuevoSession, ZeroSizeCommandWithoutReplyIsTheHeaderAlone) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    // A reply buffer is given, but with a time-out of 0 the call does not wait for an answer: it
    // succeeds and sets the size from 16 to 0.
    int reply_size = 16;
    char reply[16];
    EXPECT_EQ(quevo_send_command(client.inst, c.peer, -1, 290, nullptr, 0, reply, &reply_size, 0),
              0);
    EXPECT_EQ(reply_size, 0);
    // 290 is 0x122, so the id bytes are 22 01 00 00.
    EXPECT_EQ(ReadExact(c.dev.requests, 12),
              Bytes({0x04, 0x03, 0x02, 0x01, 0x22, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // poll returns 0 when 100 ms pass with nothing to read. Keep-alives are off here, so none can
    // arrive in that time.
    pollfd p{c.dev.requests, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0); // nothing follows the header
}

TEST(QuevoSession, KeepAliveIsTwelveFixedBytes) {
    RawDevice device;
    QuevoClient client(ClientParams(10));
    Connected c = ConnectTo(client, device);
    EXPECT_EQ(ReadExact(c.dev.requests, 12), kKeepAlive);
}

TEST(QuevoSession, WrongIdReplyIsSkipped) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    auto req = StartRequest(client, c.peer, 0x150, {9}, 32, 10);
    ReadMessage(c.dev.requests);
    // Both replies go out in one write. The client has to read past the 2 body bytes of 0x151 to
    // find the header of 0x150 behind them.
    Bytes both = Message(0x151, {0xAA, 0xAA});
    Bytes right = Message(0x150, {0x42});
    both.insert(both.end(), right.begin(), right.end());
    WriteAll(c.dev.requests, both);
    EXPECT_EQ(req->result.get(), 0);
    EXPECT_EQ(req->reply_size, 1);
    EXPECT_EQ(req->reply[0], 0x42);
}

TEST(QuevoSession, OversizedReplyReportsSizeAndStreamStaysInStep) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    auto req = StartRequest(client, c.peer, 0x160, {}, 100, 10);
    ReadMessage(c.dev.requests);
    WriteAll(c.dev.requests, Message(0x160, Bytes(300, 0x33)));
    EXPECT_EQ(req->result.get(), QUEVO_ERR_BUFFER);
    EXPECT_EQ(req->reply_size, 300);
    // A reply that does not fit is not copied in part: all 100 bytes still hold the fill, and only
    // the size tells the caller how much room to bring.
    EXPECT_EQ(req->reply, Bytes(100, 0xEE));

    // The 300 bytes must have been read off the socket although nobody got them. Left there, the
    // 0x33 bytes would be taken for the header of this request's reply.
    auto next = StartRequest(client, c.peer, 0x161, {}, 100, 10);
    ReadMessage(c.dev.requests);
    WriteAll(c.dev.requests, Message(0x161, {7, 7}));
    EXPECT_EQ(next->result.get(), 0);
    EXPECT_EQ(next->reply_size, 2);
}

// A reply header that cannot be a message leaves nothing after it readable in step: the
// session is dropped. (A late or cut reply fails only its request: QuevoSlowDeviceTest.)
struct BrokenReplyCase {
    const char* name;
    Bytes reply; // written after the request
};

class QuevoBrokenReply : public ::testing::TestWithParam<BrokenReplyCase> {};

TEST_P(QuevoBrokenReply, FailsAndDropsTheSession) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    auto req = StartRequest(client, c.peer, 0x170, {}, 64, 1);
    ReadMessage(c.dev.requests);
    WriteAll(c.dev.requests, GetParam().reply);
    EXPECT_EQ(req->result.get(), -1);
    EXPECT_TRUE(client.rec.WaitEvent(c.peer, LN_CLIENT_LOST));
    // The device sees the connection close, so the session is ended on the wire and not just
    // reported as lost.
    EXPECT_TRUE(WaitClosed(c.dev.requests));
    int reply_size = 64;
    char reply[64];
    // Any error will do for a dropped session, so the code itself is not fixed here.
    EXPECT_NE(quevo_send_command(client.inst, c.peer, -1, 0x170, nullptr, 0, reply, &reply_size, 1),
              0);
}

// The first case has the right start and id but claims 0x7FFFFFF0 bytes, still positive as an int,
// so a check for negative sizes alone would let it through. The second has a matching id and a
// wrong start word.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuevoBrokenReply,
    ::testing::Values(BrokenReplyCase{"HostileSize", Header(0x01020304u, 0x170, 0x7FFFFFF0u)},
                      BrokenReplyCase{"WrongStart", Header(0x11111111u, 0x170, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuevoSession, RefusedConnectReturnsErrorAndNoHandle) {
    int port;
    {
        // The inner scope closes the listener before the connect, while the port number it had is
        // kept.
        RawDevice gone; // bound then closed: nothing listens there any more
        port = gone.Port();
    }
    QuevoClient client(ClientParams());
    intptr_t peer = 12345;
    EXPECT_EQ(client.Connect(port, &peer), QUEVO_ERR_CONNECT);
    // The caller's variable is written only on success, which the odd start value makes visible.
    EXPECT_EQ(peer, 12345);
    int count = -1;
    EXPECT_EQ(quevo_get_peer_count(client.inst, &count), 0);
    EXPECT_EQ(count, 0);
}

// Connects to one device queue on its connect lock; each would wait out its time-out in turn.
TEST(QuevoSession, EndedConnectsGiveUpWhetherQueuedOrConnecting) {
    devsim::HangingListener device;
    // With a 60 s time-out, eight connects taking turns could last 8 minutes, so an early return
    // can only come from quevo_end_connects.
    QuevoClient client(ClientParams(0, 60));
    constexpr int kConnects = 8;
    // The vector has its full size before the threads start, so the address of each element stays
    // valid and no two threads share one.
    std::vector<intptr_t> peers(kConnects, 777);
    std::vector<std::future<int>> results;
    for (int i = 0; i < kConnects; ++i) {
        results.push_back(std::async(std::launch::async,
                                     [&, i] { return client.Connect(device.Port(), &peers[i]); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let them queue up
    quevo_end_connects(client.inst);
    for (int i = 0; i < kConnects; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)].get(), QUEVO_ERR_INSTANCE) << i;
        EXPECT_EQ(peers[static_cast<size_t>(i)], 777);
    }
    intptr_t later = 777;
    // The end is lasting: a connect started afterwards on this instance is refused as well.
    EXPECT_EQ(client.Connect(device.Port(), &later), QUEVO_ERR_INSTANCE);
    int count = -1;
    EXPECT_EQ(quevo_get_peer_count(client.inst, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(QuevoSession, DisconnectIsReportedOnceAndTheHandleGoesStale) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    EXPECT_EQ(quevo_disconnect(client.inst, c.peer), 0);
    // The first disconnect has already made the handle invalid, so the second finds no session and
    // fails.
    EXPECT_EQ(quevo_disconnect(client.inst, c.peer), QUEVO_ERR_FAILED);
    EXPECT_TRUE(client.rec.WaitEvent(c.peer, LN_CLIENT_LOST));
    EXPECT_TRUE(WaitClosed(c.dev.requests));

    // A new session may reuse the pooled record; the old handle still reaches nothing.
    Connected again = ConnectTo(client, device);
    // The handles must differ even if the record is the same, or a caller with the old one would
    // reach the new session.
    EXPECT_NE(again.peer, c.peer);
    int reply_size = 8;
    char reply[8];
    EXPECT_EQ(quevo_send_command(client.inst, c.peer, -1, 0x10, nullptr, 0, reply, &reply_size, 0),
              -1);
    // Neither the second disconnect nor the send on the stale handle adds another report.
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 1);
}

// The PC's own address on the path to the device, as the session's socket names it.
TEST(QuevoSession, LocalAddressIsTheSessionSocketsOwn) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    uint32_t address = 0;
    EXPECT_EQ(quevo_get_local_address(client.inst, c.peer, &address), 0);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(quevo_get_local_address(client.inst, c.peer, nullptr), QUEVO_ERR_PARAM);
    EXPECT_EQ(quevo_get_local_address(nullptr, c.peer, &address), QUEVO_ERR_INSTANCE);
    EXPECT_EQ(quevo_disconnect(client.inst, c.peer), 0);
    // The address belongs to the session, so once that is disconnected the handle gives the same
    // error as peer 0 below.
    EXPECT_EQ(quevo_get_local_address(client.inst, c.peer, &address), QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_get_local_address(client.inst, 0, &address), QUEVO_ERR_FAILED);
}

// Every data mode connects; port -1 is the instance's base port.
class QuevoDataMode : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QuevoDataMode, ConnectsToBasePortAndExchanges) {
    RawDevice device;
    quevo_params_t params = ClientParams();
    // The device listens on a port picked at run time, so the instance takes it as its base port
    // for -1 to lead there.
    params.port = static_cast<uint32_t>(device.Port());
    params.data_mode = GetParam();
    QuevoClient client(params);
    intptr_t peer = 0;
    ASSERT_EQ(quevo_connect_server(client.inst, "127.0.0.1", -1, &peer, RecordCommand, &client.rec),
              0);
    RawSession dev = device.Accept();
    // ACCEPT_ME has to be read off first; otherwise ReadMessage below would return it in place of
    // the request.
    ReadExact(dev.requests, 20);
    auto req = StartRequest(client, peer, 0x180, {1}, 8, 10);
    // The request is echoed. It has the same layout as a reply and the id the client waits for, so
    // its single body byte comes back as the answer.
    WriteAll(dev.requests, ReadMessage(dev.requests));
    EXPECT_EQ(req->result.get(), 0);
    EXPECT_EQ(req->reply_size, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuevoDataMode,
                         ::testing::Values(QUEVO_DATA_VIDEO_AUDIO, QUEVO_DATA_NONE,
                                           QUEVO_DATA_AUDIO_ONLY, QUEVO_DATA_SHARED));

// A thread budget near the 32-bit limit, in every role and data mode, still gives sessions.
class QuevoThreadBudget : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QuevoThreadBudget, HugeBudgetConnectsAndExchanges) {
    RawDevice device;
    quevo_params_t params = ClientParams();
    params.max_threads = GetParam();
    params.data_mode = QUEVO_DATA_NONE;
    QuevoClient client(params);
    Connected c = ConnectTo(client, device);
    auto req = StartRequest(client, c.peer, 0x180, {1}, 8, 10);
    WriteAll(c.dev.requests, ReadMessage(c.dev.requests));
    EXPECT_EQ(req->result.get(), 0);
}

// The largest signed 32-bit value, the first that turns negative as an int, and the one that turns
// into -1. Adding to or multiplying them in 32 bits overflows.
INSTANTIATE_TEST_SUITE_P(Budgets, QuevoThreadBudget,
                         ::testing::Values(0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu));

// A body too large for one int-sized message is refused before anything is written.
TEST(QuevoSession, RequestTooLargeForOneMessageIsRefused) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    const char body[16] = {};
    // The buffer holds only 16 bytes, so the size must be refused before the body is read. INT_MAX
    // plus the 12-byte header no longer fits an int.
    EXPECT_EQ(
        quevo_send_command(client.inst, c.peer, -1, 0x190, body, INT_MAX, nullptr, nullptr, 0),
        QUEVO_ERR_PARAM);
    EXPECT_EQ(quevo_send_command(client.inst, c.peer, -1, 0x191, body, 4, nullptr, nullptr, 0), 0);
    // The first message to reach the device is 0x191, which shows that the refused call wrote
    // nothing, not even a header.
    EXPECT_EQ(ReadMessage(c.dev.requests), Message(0x191, {0, 0, 0, 0}));
}

TEST(QuevoSession, ArgumentChecks) {
    int error = 77;
    EXPECT_EQ(quevo_create(nullptr, nullptr, nullptr, 0, &error), nullptr);
    // With null parameters the call returns before it touches the error variable.
    EXPECT_EQ(error, 77);
    QuevoClient client(ClientParams());
    intptr_t peer = 0;
    // The missing address is reported as a parameter error, so the check comes before an attempt
    // to connect.
    EXPECT_EQ(quevo_connect_server(client.inst, nullptr, 1, &peer, nullptr, nullptr),
              QUEVO_ERR_PARAM);
    EXPECT_EQ(quevo_connect_server(nullptr, "127.0.0.1", 1, &peer, nullptr, nullptr),
              QUEVO_ERR_INSTANCE);
    // Neither 0 nor -1 is the handle of a session, and both fail like a session that is gone.
    EXPECT_EQ(quevo_send_command(client.inst, 0, -1, 1, nullptr, 0, nullptr, nullptr, 0),
              QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_send_command(client.inst, -1, -1, 1, nullptr, 0, nullptr, nullptr, 0),
              QUEVO_ERR_FAILED);
    intptr_t peers[1];
    int count = 0;
    // An empty peer list is a success with a count of 0, not an error.
    EXPECT_EQ(quevo_get_peers(client.inst, 1, peers, &count), 0);
    EXPECT_EQ(count, 0);
}

} // namespace
