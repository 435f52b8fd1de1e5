// A device that answers late or in pieces: the request that waited fails alone, the session
// stays, and the stream stays in step for whoever reads it next. Keep-alives keep their beat
// while a request waits for a silent device.
#include "tests/quevo/QuevoClient.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The next message that is not a keep-alive.
Bytes ReadRequest(int fd) {
    for (;;) {
        Bytes m = ReadMessage(fd);
        if (Word(m, 4) != CMD_KEEP_ALIVE)
            return m;
    }
}

struct Result {
    int rc = 0;
    Bytes reply;
};

std::future<Result> Request(QuevoClient& client, intptr_t peer, uint32_t id, int timeout) {
    return std::async(std::launch::async, [&client, peer, id, timeout] {
        Result r;
        r.reply.assign(64, 0xEE);
        int size = 64;
        r.rc = quevo_send_command(client.inst, peer, -1, id, nullptr, 0, r.reply.data(), &size,
                                  timeout);
        r.reply.resize(r.rc == 0 ? static_cast<size_t>(size) : 0);
        return r;
    });
}

// What the device writes for the request that times out: before its time-out (`early`) and
// after it (`late`, while no request waits).
struct LateCase {
    const char* name;
    Bytes early;
    Bytes late;
    std::vector<uint32_t> delivered; // what the callback gets as unsolicited, in order
};

Bytes Part(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

const Bytes kLate = Message(0x170, Bytes(40, 0x5A));

class QuevoLateReply : public ::testing::TestWithParam<LateCase> {};

// The request fails with -1 and the session is not lost. A reply that comes whole after the
// time-out reaches the callback as unsolicited; one the time-out cut off is finished and
// dropped. An unsolicited message sent afterwards reaches the callback whole, and the next
// request gets its own reply.
TEST_P(QuevoLateReply, FailsTheRequestAloneAndTheStreamStaysInStep) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    auto timed_out = Request(client, c.peer, 0x170, 1);
    EXPECT_EQ(ReadMessage(c.dev.requests), Message(0x170, {}));
    if (!GetParam().early.empty())
        WriteAll(c.dev.requests, GetParam().early);
    EXPECT_EQ(timed_out.get().rc, -1);

    WriteAll(c.dev.requests, GetParam().late);
    WriteAll(c.dev.requests, Message(0x300, {1, 2, 3}));
    ASSERT_TRUE(client.rec.WaitCommands(GetParam().delivered.size()));
    const CommandRecord unsolicited = client.rec.Commands().back();
    EXPECT_EQ(unsolicited.id, 0x300u);
    EXPECT_EQ(unsolicited.body, Bytes({1, 2, 3}));
    EXPECT_FALSE(unsolicited.request);

    auto next = Request(client, c.peer, 0x171, 10);
    EXPECT_EQ(ReadMessage(c.dev.requests), Message(0x171, {}));
    WriteAll(c.dev.requests, Message(0x171, {9, 8}));
    const Result r = next.get();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, Bytes({9, 8}));
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 0);
    std::vector<uint32_t> delivered;
    for (const CommandRecord& cmd : client.rec.Commands())
        delivered.push_back(cmd.id);
    EXPECT_EQ(delivered, GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuevoLateReply,
    ::testing::Values(
        LateCase{"Silent", {}, kLate, {0x170, 0x300}},
        LateCase{"CutInTheHeader", Part(kLate, 0, 5), Part(kLate, 5, kLate.size()), {0x300}},
        LateCase{"CutInTheBody", Part(kLate, 0, 20), Part(kLate, 20, kLate.size()), {0x300}},
        LateCase{"CutAfterTheHeader", Part(kLate, 0, 12), Part(kLate, 12, kLate.size()), {0x300}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest of a cut reply and a late one come while the next request waits: both are passed
// over, and the request takes the reply with its own id.
TEST(QuevoLateReply, NextRequestFinishesTheCutReplyAndSkipsTheLateOne) {
    RawDevice device;
    QuevoClient client(ClientParams());
    Connected c = ConnectTo(client, device);
    auto first = Request(client, c.peer, 0x170, 1);
    ReadMessage(c.dev.requests);
    WriteAll(c.dev.requests, Part(kLate, 0, 16));
    EXPECT_EQ(first.get().rc, -1);

    auto next = Request(client, c.peer, 0x171, 10);
    EXPECT_EQ(ReadMessage(c.dev.requests), Message(0x171, {}));
    Bytes rest = Part(kLate, 16, kLate.size());
    const Bytes other = Message(0x172, {4, 4, 4});
    const Bytes mine = Message(0x171, {7});
    rest.insert(rest.end(), other.begin(), other.end());
    rest.insert(rest.end(), mine.begin(), mine.end());
    WriteAll(c.dev.requests, rest);
    const Result r = next.get();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, Bytes({7}));
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 0);
}

// A request waits 10 s for a device that never answers it, and another waits behind it for
// the command lock; the keep-alives reach the device with their usual spacing meanwhile and
// after the first request gave up.
TEST(QuevoKeepAlive, KeepsItsBeatWhileRequestsWaitForASilentDevice) {
    RawDevice device;
    QuevoClient client(ClientParams(30));
    Connected c = ConnectTo(client, device);
    auto waiting = Request(client, c.peer, 0x180, 10);
    EXPECT_EQ(ReadRequest(c.dev.requests), Message(0x180, {}));
    auto behind = Request(client, c.peer, 0x181, 10);

    std::vector<Clock::time_point> beats{Clock::now()};
    bool answered = false;
    const auto until = Clock::now() + std::chrono::seconds(13);
    while (Clock::now() < until) {
        pollfd p{c.dev.requests, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        Bytes m;
        try {
            m = ReadMessage(c.dev.requests);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what() << " after " << beats.size() - 1 << " keep-alives";
            break;
        }
        if (Word(m, 4) == CMD_KEEP_ALIVE) {
            beats.push_back(Clock::now());
        } else {
            // The second request goes out once the first gave up.
            EXPECT_EQ(m, Message(0x181, {}));
            WriteAll(c.dev.requests, Message(0x181, {1}));
            answered = true;
        }
    }
    double worst = 0;
    for (size_t i = 1; i < beats.size(); ++i)
        worst = std::max(worst, std::chrono::duration<double>(beats[i] - beats[i - 1]).count());
    const double tail = std::chrono::duration<double>(Clock::now() - beats.back()).count();
    EXPECT_GE(beats.size(), 5u);
    EXPECT_LT(std::max(worst, tail), 3.0) << beats.size() - 1 << " keep-alives";
    EXPECT_EQ(waiting.get().rc, -1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(behind.get().rc, 0);
    EXPECT_EQ(client.rec.CountEvents(c.peer, LN_CLIENT_LOST), 0);
}

// A request far larger than the socket buffers is written while keep-alives fall due: none
// lands inside it, and one follows it as soon as it is out.
TEST(QuevoKeepAlive, NeverInsideAMessageBeingWritten) {
    RawDevice device;
    QuevoClient client(ClientParams(30));
    Connected c = ConnectTo(client, device);
    Bytes body(16u << 20);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7);
    auto sent = std::async(std::launch::async, [&] {
        return quevo_send_command(client.inst, c.peer, -1, 0x190, body.data(),
                                  static_cast<int>(body.size()), nullptr, nullptr, 30);
    });
    // Keep-alives may come first; then the whole request, read slowly over about 2.5 s.
    Bytes head;
    do {
        head = ReadExact(c.dev.requests, 12);
    } while (Word(head, 4) == CMD_KEEP_ALIVE);
    EXPECT_EQ(head, Header(0x01020304u, 0x190, static_cast<uint32_t>(body.size())));
    Bytes got;
    while (got.size() < body.size()) {
        const size_t n = std::min<size_t>(body.size() - got.size(), 64u << 10);
        const Bytes part = ReadExact(c.dev.requests, n);
        got.insert(got.end(), part.begin(), part.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto done = Clock::now();
    EXPECT_TRUE(got == body);
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(ReadExact(c.dev.requests, 12), Header(0x01020304u, CMD_KEEP_ALIVE, 0));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - done).count(), 1.5);
}

} // namespace
