// The command-receive thread: device requests and their replies, unsolicited messages,
// keep-alive loss detection, and how broken input from a device ends the session.
#include "tests/quevo/QuevoClient.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// The answer must be set before the device writes, since the receive thread may run the callback
// at once. The reply goes back on the notify connection the request came in on, under the
// request's id.
TEST(QuevoReceive, DeviceRequestReachesCallbackAndReplyIsSent) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    {
        std::lock_guard<std::mutex> lock(client.rec.answer_lock);
        // On entry *size is the room in the reply buffer, 1012 bytes here; on return it is the
        // number of bytes to send. This runs on the receive thread with answer_lock held.
        client.rec.answer = [](const CommandRecord&, char* reply, int* size) {
            EXPECT_EQ(*size, 1012);
            memcpy(reply, "pong", 4);
            *size = 4;
            return 0;
        };
    }
    WriteAll(c.dev.notify, Message(0x222, {1, 2, 3}));
    Bytes reply = ReadMessage(c.dev.notify);
    EXPECT_EQ(reply, Message(0x222, {'p', 'o', 'n', 'g'}));
    ASSERT_TRUE(client.rec.WaitCommands(1));
    CommandRecord got = client.rec.Commands()[0];
    EXPECT_EQ(got.peer, c.peer);
    // The channel is -1 because this device has not answered with an ACCEPT_ME of its own, which
    // is what assigns a number.
    EXPECT_EQ(got.chnl, -1);
    EXPECT_EQ(got.body, Bytes({1, 2, 3}));
    EXPECT_TRUE(got.request);
}

// While quevo_term waits for a receive thread, the instance is stopping: the public calls
// refuse it instead of working on an instance that is about to be freed.
TEST(QuevoReceive, CallsDuringTermSeeAStoppingInstance) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    // entered tells the test that the callback is running, and release lets it go on. The device
    // sends a single request because a second set_value on entered would throw.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    {
        std::lock_guard<std::mutex> lock(client.rec.answer_lock);
        client.rec.answer = [&entered, released](const CommandRecord&, char*, int* size) {
            entered.set_value();
            released.wait();
            *size = 0;
            return 0;
        };
    }
    // The request has to be inside the callback before quevo_term starts; otherwise term could
    // finish before the calls below are made.
    WriteAll(c.dev.notify, Message(0x222, {}));
    entered.get_future().wait(); // the receive thread is held in the callback
    // The handle is copied so that the term thread and the calls below use the same pointer, while
    // client.inst stays set until the join.
    quevo_instance_t* inst = client.inst;
    std::thread term([inst] { quevo_term(inst); });
    int count = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rc = 0;
    // The term thread may not have marked the instance as stopping yet, so a result of 0 is polled
    // again every 5 ms, for at most 20 s.
    while ((rc = quevo_get_peer_count(inst, &count)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // These checks are EXPECT, not ASSERT: an early return would skip the release and destroy a
    // joinable std::thread, which ends the process.
    EXPECT_EQ(rc, QUEVO_ERR_INSTANCE);
    EXPECT_EQ(quevo_disconnect(inst, c.peer), QUEVO_ERR_INSTANCE);
    intptr_t peers[4];
    EXPECT_EQ(quevo_get_peers(inst, 4, peers, &count), QUEVO_ERR_INSTANCE);
    EXPECT_EQ(quevo_set_dat_rcv(inst, c.peer, -1, nullptr, nullptr), QUEVO_ERR_INSTANCE);
    EXPECT_EQ(quevo_set_cmd_rcv(inst, c.peer, nullptr, nullptr), QUEVO_ERR_INSTANCE);
    EXPECT_EQ(quevo_get_accept_port(inst), -1);
    // The release must come before the join, because quevo_term waits for the callback and the
    // callback waits for this.
    release.set_value();
    term.join();
    // The instance is gone after the join. With null here, the destructor's Term does not pass the
    // freed pointer to quevo_term a second time.
    client.inst = nullptr;
}

// A thread that holds the instance may still call it after quevo_term: the stopped instance
// refuses every call, and its memory goes with the last hold.
TEST(QuevoReceive, AHeldInstanceRefusesCallsAfterTerm) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    // Term sets client.inst to null, so the held pointer is kept apart for the calls that follow.
    quevo_instance_t* inst = client.inst;
    ASSERT_EQ(quevo_hold(inst), 0);
    client.Term();
    char reply[16];
    int size = sizeof reply;
    EXPECT_EQ(quevo_send_command(inst, c.peer, -1, 0x222, nullptr, 0, reply, &size, 1),
              QUEVO_ERR_INSTANCE);
    // A refused hold adds nothing to give back, so the one unhold below pairs with the hold taken
    // before Term.
    EXPECT_EQ(quevo_hold(inst), QUEVO_ERR_INSTANCE);
    quevo_unhold(inst);
    EXPECT_EQ(quevo_hold(nullptr), QUEVO_ERR_INSTANCE);
    // Unhold has no result to check; the test only needs this call on null to return.
    quevo_unhold(nullptr);
}

// A reply larger than the offered buffer takes two callback calls: the first returns
// QUEVO_ERR_BUFFER with the size it needs, and the library calls again with that much room.
TEST(QuevoReceive, LargeRequestAndEnlargedReply) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    {
        std::lock_guard<std::mutex> lock(client.rec.answer_lock);
        client.rec.answer = [](const CommandRecord&, char* reply, int* size) {
            // With 1012 bytes offered first, 1012 < 4000 asks for more and leaves the buffer
            // alone. On the second call the size is enough and the 4000 bytes are filled in.
            if (*size < 4000) {
                *size = 4000;
                return QUEVO_ERR_BUFFER;
            }
            memset(reply, 0x5A, 4000);
            *size = 4000;
            return 0;
        };
    }
    WriteAll(c.dev.notify, Message(0x230, Bytes(2000, 0x11)));
    Bytes reply = ReadMessage(c.dev.notify);
    EXPECT_EQ(reply, Message(0x230, Bytes(4000, 0x5A)));
    // RecordCommand stores a record for each call, whatever the answer returned, so this one
    // request leaves two.
    ASSERT_TRUE(client.rec.WaitCommands(2));
    EXPECT_EQ(client.rec.Commands()[0].body, Bytes(2000, 0x11));
}

TEST(QuevoReceive, UnsolicitedMessageOnRequestConnectionHasNoReplyBuffer) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    // The device writes on the connection that carries the client's own requests while none is
    // waiting, so the message goes to the callback with a null reply pointer.
    WriteAll(c.dev.requests, Message(525, {}));
    ASSERT_TRUE(client.rec.WaitCommands(1));
    CommandRecord got = client.rec.Commands()[0];
    EXPECT_EQ(got.id, 525u);
    EXPECT_FALSE(got.request);
}

TEST(QuevoReceive, DeviceAcceptMeAssignsChannelAndJoins) {
    RawDevice device;
    QuevoClient client(ClientParams());
    intptr_t peer = 0;
    ASSERT_EQ(client.Connect(device.Port(), &peer), 0);
    RawSession dev = device.Accept();
    Bytes accept_me = ReadExact(dev.requests, 20);
    // ACCEPT_ME is a 12-byte header and two words. Bytes 12 to 15 are sent back so the client can
    // match the answer to its session; bytes 16 to 19 are the channel, replaced by 0.
    Bytes body(accept_me.begin() + 12, accept_me.begin() + 16); // the client's peer_uni
    body.insert(body.end(), {0, 0, 0, 0});                      // channel 0
    WriteAll(dev.notify, Message(CMD_ACCEPT_ME, body));
    // The join must be seen before the channel is used, since the send below may otherwise look up
    // channel 0 before the receive thread has assigned it.
    EXPECT_TRUE(client.rec.WaitEvent(peer, LN_CLIENTJOINED));

    // The channel now answers to its number.
    int reply_size = 0;
    EXPECT_EQ(quevo_send_command(client.inst, peer, 0, 0x40, nullptr, 0, nullptr, &reply_size, 0),
              0);
    // The start word, id 0x40 and size 0: with no body the message is these 12 bytes. They come
    // next because the 20 bytes of ACCEPT_ME were read above.
    EXPECT_EQ(ReadExact(dev.requests, 12), Header(0x01020304u, 0x40, 0));
}

TEST(QuevoReceive, PeerThatClosesIsReportedLostOnce) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    c.dev.Close();
    ASSERT_TRUE(client.rec.WaitEvent(c.peer, LN_CLIENT_LOST));
    // Reported first, then taken out of the peer list.
    int count = -1;
    // Up to 2000 rounds of 10 ms give the removal about 20 s after the event.
    for (int i = 0; i < 2000 && count != 0; ++i) {
        quevo_get_peer_count(client.inst, &count);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(count, 0);
    // CountEvents compares peer and event but not the channel, so the channel of a lost report is
    // checked here.
    for (const EventRecord& e : client.rec.Events()) {
        if (e.event == LN_CLIENT_LOST) {
            EXPECT_EQ(e.chnl, -1);
        }
    }
    // Counting after the peer has left the list also catches a second report made during the
    // removal.
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 1);
}

// Broken input on the device-request connection ends the session.
struct BrokenRequestCase {
    // This becomes the test name's suffix, so it may hold only letters, digits and underscores.
    const char* name;
    Bytes bytes;
};

class QuevoBrokenRequest : public ::testing::TestWithParam<BrokenRequestCase> {};

TEST_P(QuevoBrokenRequest, DropsTheSession) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    WriteAll(c.dev.notify, GetParam().bytes);
    EXPECT_TRUE(client.rec.WaitEvent(c.peer, LN_CLIENT_LOST));
    // The session has ended by now, so an empty list means the broken bytes were not handed on as
    // a command.
    EXPECT_TRUE(client.rec.Commands().empty());
}

// The first case claims 0xFFFFFFF0 body bytes, which is -16 as a signed 32-bit int, and sends
// none. The second has a wrong start word. The third is well formed, but its first word is 1, 2,
// 3, 4 instead of the one from the client's ACCEPT_ME.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuevoBrokenRequest,
    ::testing::Values(BrokenRequestCase{"HostileSize", Header(0x01020304u, 0x300, 0xFFFFFFF0u)},
                      BrokenRequestCase{"WrongStart", Header(0xDEADBEEFu, 0x300, 0)},
                      BrokenRequestCase{"AcceptMeForAnotherSession",
                                        Message(CMD_ACCEPT_ME, {1, 2, 3, 4, 0, 0, 0, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// The device keeps its sockets open and sends nothing, so the loss comes from the silence alone
// and not from a closed connection.
TEST(QuevoReceive, SilentPeerIsLostAfterKeepAliveTimeout) {
    RawDevice device;
    // The keep-alive counts whole seconds: with 1 s, a connect that ends just past a second's
    // turn could already see its silent peer lost before it returns.
    QuevoClient client(ClientParams(2));
    Connected c = ConnectTo(client, device);
    EXPECT_TRUE(client.rec.WaitEvent(c.peer, LN_CLIENT_LOST));
}

TEST(QuevoReceive, PeerSendingKeepAlivesStays) {
    RawDevice device;
    QuevoClient client(ClientParams(2));
    Connected c = ConnectTo(client, device);
    const Bytes keep_alive = Header(0x01020304u, CMD_KEEP_ALIVE, 0);
    // Twenty rounds of 200 ms last about 4 s, twice the 2 s limit, so a client that ignored these
    // messages would have reported the loss.
    for (int i = 0; i < 20; ++i) {
        WriteAll(c.dev.notify, keep_alive);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 0);
    // And the client's own keep-alives reached the device meanwhile.
    Bytes sent = ReadExact(c.dev.requests, 12);
    EXPECT_EQ(sent, keep_alive);
}

// The keep-alive log texts name the device by its address.
TEST(QuevoReceive, KeepAliveLogNamesTheDeviceAddress) {
    struct Sink {
        std::mutex m;
        std::string text;
    } sink;
    // The sink is set before the client exists so that texts from the connect on are caught.
    // Several threads may log, hence the mutex.
    quevo_set_log_sink(
        [](void* user, int, const char* text) {
            auto* s = static_cast<Sink*>(user);
            std::lock_guard<std::mutex> lock(s->m);
            s->text += text;
        },
        &sink);
    RawDevice device;
    QuevoClient client(ClientParams(30));
    Connected c = ConnectTo(client, device);
    WriteAll(c.dev.notify, Header(0x01020304u, CMD_KEEP_ALIVE, 0));
    EXPECT_EQ(ReadExact(c.dev.requests, 12), Header(0x01020304u, CMD_KEEP_ALIVE, 0));
    // Term ends the receive threads and the sink is then taken out, so the text can be read
    // without the lock and no pointer to this local stays behind.
    client.Term();
    quevo_set_log_sink(nullptr, nullptr);
    EXPECT_NE(sink.text.find("dbg: keep alive try to send: " + std::to_string(c.peer) +
                             ", addr: 127.0.0.1\n"),
              std::string::npos);
    EXPECT_NE(sink.text.find("dbg: cmd_r_process keep alive come from: 127.0.0.1\n"),
              std::string::npos);
}

TEST(QuevoReceive, FaultInCallbackIsLoggedAndSessionGoesOn) {
    struct Sink {
        std::mutex m;
        std::string text;
    } sink;
    quevo_set_log_sink(
        [](void* user, int, const char* text) {
            auto* s = static_cast<Sink*>(user);
            std::lock_guard<std::mutex> lock(s->m);
            s->text += text;
        },
        &sink);
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    {
        std::lock_guard<std::mutex> lock(client.rec.answer_lock);
        // The exception passes through RecordCommand, whose lock_guard frees answer_lock on the
        // way out; without that the next request would block. AddCommand is skipped, so the faulty
        // request leaves no record.
        client.rec.answer = [](const CommandRecord& cmd, char* reply, int* size) -> int {
            if (cmd.id == 0x250)
                throw std::runtime_error("callback fault");
            reply[0] = 1;
            *size = 1;
            return 0;
        };
    }
    WriteAll(c.dev.notify, Message(0x250, {}));
    WriteAll(c.dev.notify, Message(0x251, {}));
    // The first message back answers 0x251, which shows that 0x250 got no reply and that the
    // receive thread outlived the exception.
    EXPECT_EQ(ReadMessage(c.dev.notify), Message(0x251, {1}));
    client.Term();
    quevo_set_log_sink(nullptr, nullptr);
    EXPECT_NE(sink.text.find("quevo error in "), std::string::npos);
    // The log quotes the library's source expression, so renaming retval, peer or cmd_rcv there
    // breaks this check.
    EXPECT_NE(sink.text.find("expr:retval = peer->cmd_rcv("), std::string::npos);
}

TEST(QuevoReceive, DataConnectionsAreDrained) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    // Far more than the socket buffers hold: the write completes only when the library reads.
    const Bytes chunk(64 * 1024, 0x77);
    // Each connection gets 64 chunks of 64 KiB, 4 MiB in all. Writing them in turn means that a
    // stall on either one blocks the test here.
    for (int i = 0; i < 64; ++i) {
        WriteAll(c.dev.video, chunk);
        WriteAll(c.dev.audio, chunk);
    }
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 0);
}

} // namespace
