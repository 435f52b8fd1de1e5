// TCP media framing against the simulator's packets on a loopback connection: whole frames,
// frames split above MAX_FRAME_SIZE, garbage and bad checksums before and between packets.
#include "quevo/src/quevo_dat_frame.h"
#include "tests/devsim/MediaSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quevo;

// Feeds scripted byte streams through a loopback TCP connection and checks the frames that
// dat_r_recv_packet hands out. Render turns a list of items into the bytes a device would send, a
// writer thread pushes them into the sender socket, and ReadPieces collects what comes out at the
// receiver. One dat_tcp_stream_t serves all the reads of a connection, so it must be initialised
// before the first and freed after the last. Payload bytes depend on frame id and offset, which
// lets the test spot lost, repeated or mixed data.
struct TcpPair {
    int sender = -1;
    int receiver = -1;
    TcpPair() {
        int lst = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(lst, 1);
        // The bind asked for port 0, so the port the kernel picked has to be read back before
        // connecting.
        getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
        sender = socket(AF_INET, SOCK_STREAM, 0);
        // Completes without a waiting accept because the kernel queues the connection, so one
        // thread can set up both ends.
        connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        receiver = accept(lst, nullptr, nullptr);
        // The accepted connection does not depend on the listening socket, which can go now.
        close(lst);
    }
    ~TcpPair() {
        close(sender);
        close(receiver);
    }
};

struct Piece {
    quevo_frame_header_t hdr;
    std::vector<uint8_t> bytes;
};

// Returns fewer pieces than asked for when 20 seconds pass or a read fails, so callers check the
// size before they use the result.
std::vector<Piece> ReadPieces(int sock, dat_tcp_stream_t* st, size_t count) {
    std::vector<Piece> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // A result of 0 means a piece is ready in st, and it is copied out before the next call
        // works on the same stream. A result of -1 ends the loop. Any other value means try again,
        // after a short sleep, since poll returns at once while unread bytes remain.
        int r = dat_r_recv_packet(sock, st, 1, 0);
        if (r == 0)
            out.push_back(
                {st->pack_header, std::vector<uint8_t>(st->buff, st->buff + st->pack_header.size)});
        else if (r == -1)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

// One element of what the device writes on the connection.
struct Item {
    enum Kind { Frame, BadSumFrame, Garbage, HeaderOnly } kind;
    uint32_t id; // opaque1 of a frame
    // For HeaderOnly this is the payload length the header announces, although no payload is
    // written.
    size_t size; // payload bytes, or garbage bytes
};

struct Expected {
    uint32_t id;
    int32_t size;
    uint32_t n3;
};

struct TcpCase {
    const char* name;
    std::vector<Item> script;
    std::vector<Expected> pieces;
    size_t chunk; // the device writes in chunks of this size (0: all at once)
};

std::vector<uint8_t> Render(const std::vector<Item>& script) {
    std::vector<uint8_t> out;
    for (const Item& it : script) {
        devsim::MediaPacketFields f;
        f.opaque1 = it.id;
        // The channel and the flag below are the same for each scripted packet, and the framing
        // test expects to find them unchanged on the pieces.
        f.chnlid = 3;
        f.n1 = QUEVO_PACK_FLAG_KEY;
        std::vector<uint8_t> payload = devsim::MediaPatternFrame(it.id, it.size);
        std::vector<uint8_t> b;
        switch (it.kind) {
        case Item::Frame:
            b = devsim::BuildMediaPacket(f, payload.data(), payload.size());
            break;
        case Item::BadSumFrame:
            // The last argument, false, is all that sets this packet apart from a good frame.
            b = devsim::BuildMediaPacket(f, payload.data(), payload.size(), false);
            break;
        case Item::Garbage:
            b.assign(it.size, 0xA5);
            break;
        case Item::HeaderOnly:
            b = devsim::BuildMediaPacket(f, payload.data(), payload.size());
            // Cuts the packet after its header, so the receiver is promised a payload and gets the
            // next packet's header instead.
            b.resize(QUEVO_PACK_HEADER_SIZE);
            break;
        }
        out.insert(out.end(), b.begin(), b.end());
    }
    // A frame after the last one checked, so a cut-short frame shows.
    devsim::MediaPacketFields tail;
    // An id no case expects. ReadPieces stops at the expected count, so this frame shows up only
    // if an earlier one went missing.
    tail.opaque1 = 999;
    std::vector<uint8_t> filler(2000, 0);
    std::vector<uint8_t> t = devsim::BuildMediaPacket(tail, filler.data(), filler.size());
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// GoogleTest finds this by argument type and prints the case name in place of a raw byte dump.
void PrintTo(const TcpCase& c, std::ostream* os) {
    *os << c.name;
}

class DatTcpFraming : public ::testing::TestWithParam<TcpCase> {};

TEST_P(DatTcpFraming, DeliversFramesWhole) {
    const TcpCase& c = GetParam();
    TcpPair pair;
    dat_tcp_stream_t st;
    ASSERT_EQ(dat_tcp_stream_init(&st), 0);
    std::vector<uint8_t> bytes = Render(c.script);
    // Writing needs its own thread: a script of over 300000 bytes may not fit the socket buffers,
    // and a send would then block before any reading began.
    std::thread writer([&] {
        size_t step = c.chunk ? c.chunk : bytes.size();
        for (size_t off = 0; off < bytes.size(); off += step) {
            size_t n = std::min(step, bytes.size() - off);
            ASSERT_TRUE(devsim::SendAllBytes(pair.sender, bytes.data() + off, n));
            if (c.chunk)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<Piece> got = ReadPieces(pair.receiver, &st, c.pieces.size());
    // Joined before the first ASSERT below, because an early return with a joinable thread would
    // end the program.
    writer.join();

    ASSERT_EQ(got.size(), c.pieces.size());
    // Counts the payload bytes seen so far for each id. The second piece of a split frame is thus
    // compared from offset MAX_FRAME_SIZE on, not from 0.
    std::map<uint32_t, size_t> offsetOf;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const Piece& p = got[i];
        EXPECT_EQ(p.hdr.opaque1, c.pieces[i].id);
        EXPECT_EQ(p.hdr.size, c.pieces[i].size);
        EXPECT_EQ(p.hdr.n3, c.pieces[i].n3);
        EXPECT_EQ(p.hdr.chnlid, 3u);
        EXPECT_EQ(p.hdr.n1, QUEVO_PACK_FLAG_KEY);
        // The pieces of a frame follow each other through its payload.
        size_t& off = offsetOf[p.hdr.opaque1];
        for (size_t k = 0; k < p.bytes.size(); ++k)
            ASSERT_EQ(p.bytes[k], devsim::MediaPatternByte(p.hdr.opaque1, off + k)) << k;
        off += p.bytes.size();
    }
    dat_tcp_stream_free(&st);
}

// A frame above the limit comes out in several pieces with the same id: 300000 bytes give two of
// MAX_FRAME_SIZE and one with the rest. The last number of an expected piece is 1 where the frame
// follows skipped bytes and 0 elsewhere; after 50 garbage bytes both pieces of the 200000-byte
// frame carry it, and the next frame is back to 0. Id 9, with the bad checksum, is in no expected
// list.
const TcpCase kTcpCases[] = {
    {"Whole",
     {{Item::Frame, 1, 2000}, {Item::Frame, 2, 5000}, {Item::Frame, 3, 1500}},
     {{1, 2000, 0}, {2, 5000, 0}, {3, 1500, 0}},
     0},
    {"Trickled",
     {{Item::Frame, 1, 10000}, {Item::Frame, 2, 3000}},
     {{1, 10000, 0}, {2, 3000, 0}},
     333},
    {"SplitAboveMaxFrame",
     {{Item::Frame, 1, 300000}, {Item::Frame, 2, 2000}},
     {{1, MAX_FRAME_SIZE, 0},
      {1, MAX_FRAME_SIZE, 0},
      {1, 300000 - 2 * MAX_FRAME_SIZE, 0},
      {2, 2000, 0}},
     0},
    {"ExactlyMaxFrame",
     {{Item::Frame, 1, MAX_FRAME_SIZE}, {Item::Frame, 2, 1200}},
     {{1, MAX_FRAME_SIZE, 0}, {2, 1200, 0}},
     0},
    {"GarbageBefore",
     {{Item::Garbage, 0, 100}, {Item::Frame, 1, 3000}, {Item::Frame, 2, 2000}},
     {{1, 3000, 1}, {2, 2000, 0}},
     0},
    {"GarbageBetween",
     {{Item::Frame, 1, 2000},
      {Item::Garbage, 0, 700},
      {Item::Frame, 2, 2500},
      {Item::Frame, 3, 2000}},
     {{1, 2000, 0}, {2, 2500, 1}, {3, 2000, 0}},
     0},
    {"GarbageBeforeLargeFrame",
     {{Item::Garbage, 0, 50}, {Item::Frame, 1, 200000}, {Item::Frame, 2, 2000}},
     {{1, MAX_FRAME_SIZE, 1}, {1, 200000 - MAX_FRAME_SIZE, 1}, {2, 2000, 0}},
     0},
    {"BadChecksumSkipped",
     {{Item::Frame, 1, 2000},
      {Item::BadSumFrame, 9, 3000},
      {Item::Frame, 2, 2000},
      {Item::Frame, 3, 2000}},
     {{1, 2000, 0}, {2, 2000, 1}, {3, 2000, 0}},
     0},
    {"HeaderTwiceAbandonsFirst",
     {{Item::HeaderOnly, 1, 5000}, {Item::Frame, 2, 2000}, {Item::Frame, 3, 1500}},
     {{2, 2000, 1}, {3, 1500, 0}},
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, DatTcpFraming, ::testing::ValuesIn(kTcpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatTcpFraming, ClosedConnectionIsAReadError) {
    TcpPair pair;
    dat_tcp_stream_t st;
    ASSERT_EQ(dat_tcp_stream_init(&st), 0);
    // Ends the stream without sending a byte. The receiver then polls as readable, and the read
    // meets the end of the stream, which must count as an error and not as "try again".
    shutdown(pair.sender, SHUT_WR);
    pollfd p{pair.receiver, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(dat_r_recv_packet(pair.receiver, &st, 1, 0), -1);
    dat_tcp_stream_free(&st);
}

TEST(DatTcpFraming, SmallFrameIsReadWithoutWaitingForMore) {
    TcpPair pair;
    dat_tcp_stream_t st;
    ASSERT_EQ(dat_tcp_stream_init(&st), 0);
    devsim::MediaPacketFields f;
    f.opaque1 = 5;
    std::vector<uint8_t> payload = devsim::MediaPatternFrame(5, 500);
    std::vector<uint8_t> pkt = devsim::BuildMediaPacket(f, payload.data(), payload.size());
    // Nothing follows these bytes and the connection stays open, so a reader that held out for
    // more than the 500-byte frame would run into the deadline in ReadPieces.
    ASSERT_TRUE(devsim::SendAllBytes(pair.sender, pkt.data(), pkt.size()));
    std::vector<Piece> got = ReadPieces(pair.receiver, &st, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hdr.size, 500);
    EXPECT_EQ(got[0].bytes, payload);
    dat_tcp_stream_free(&st);
}

} // namespace
