// UDP frame reassembly on loopback datagrams: in order, reordered, from a key frame on, with
// lost datagrams and frames, and with hostile header fields among valid ones.
#include "quevo/src/quevo_dat_frame.h"
#include "tests/devsim/MediaSender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using namespace quevo;

using Datagram = std::vector<uint8_t>;

struct UdpPair {
    int sender = -1;
    int receiver = -1;
    sockaddr_in to{};
    UdpPair() {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // The bind left the port at 0, so the system chose a free one. Reading the address back
        // puts that port into to, which Send uses as its destination.
        socklen_t len = sizeof(to);
        getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &len);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~UdpPair() {
        close(sender);
        close(receiver);
    }
    void Send(const Datagram& d) {
        sendto(sender, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
};

struct Frame {
    quevo_frame_header_t hdr;
    std::vector<uint8_t> bytes;
};

// Rewrites the size word and keeps the checksum valid.
Datagram WithSize(Datagram d, int32_t size) {
    quevo_put_u32(d.data() + 12, static_cast<uint32_t>(size));
    // Computed last, once the new size is in place; in the other order the checksum would belong
    // to the old header. The datagram is taken by value, so the caller's copy stays intact.
    quevo_put_u32(d.data() + 4, quevo_pack_checksum(d.data()));
    return d;
}

Datagram WithWord(Datagram d, int offset, uint32_t value) {
    quevo_put_u32(d.data() + offset, value);
    quevo_put_u32(d.data() + 4, quevo_pack_checksum(d.data()));
    return d;
}

// Payload bytes per datagram: a frame of 3500 bytes takes four datagrams, the last with 500. The
// tests find the value again in the upper half of n1.
constexpr uint16_t kBase = 1000;

std::vector<Datagram> FrameDatagrams(uint32_t number, size_t size, bool key) {
    // The frame number also selects the pattern, so the expected bytes can be rebuilt from number
    // and length. The 2 is the channel expected in chnlid.
    return devsim::BuildUdpFrame(number, devsim::MediaPatternFrame(number, size), kBase, key, 2);
}

struct Receiver {
    dat_udp_stream_t st;
    int keyRequests = 0;
    std::vector<Frame> frames;
    Receiver() {
        dat_udp_stream_init(&st, 'V');
        st.fastupdate = [](void* ctx) {
            ++static_cast<Receiver*>(ctx)->keyRequests;
            return 0;
        };
        // The stream keeps a pointer to this object for the callback, so a Receiver must stay
        // where it was built; a copy or move would leave the pointer aimed at the old one.
        st.fastupdate_ctx = this;
    }
    ~Receiver() { dat_udp_stream_free(&st); }
    // Reads until the socket stays quiet and no further frame completes.
    void Pump(int sock) {
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            bool more = poll(&p, 1, 50) > 0;
            // Called even after poll timed out, because one datagram can release more than one
            // frame and the rest still have to be fetched. Only a quiet socket together with a
            // nonzero result ends the loop.
            int r = dat_r_recv_packet_udp(sock, &st);
            if (r == 0) {
                frames.push_back(
                    {st.pack_header, std::vector<uint8_t>(st.buff, st.buff + st.pack_header.size)});
                continue;
            }
            if (!more)
                return;
        }
    }
};

struct UdpCase {
    const char* name;
    std::function<std::vector<Datagram>()> script;
    std::vector<uint32_t> frames; // numbers of the frames delivered, in order
    // Runs parallel to frames: the test indexes it with the same i but checks only the length of
    // frames, so both lists need the same number of entries.
    std::vector<uint32_t> gaps;   // n2 of each delivered frame
    bool keyRequested;
};

std::vector<Datagram> Concat(std::initializer_list<std::vector<Datagram>> parts) {
    std::vector<Datagram> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The lost-frame case: frame 2 never comes; 1 and 3 are key frames, 4 to 20 follow.
std::vector<uint32_t> LostFrameNumbers() {
    std::vector<uint32_t> v{1, 3};
    for (uint32_t n = 4; n <= 20; ++n)
        v.push_back(n);
    return v;
}

// n2 counts the frames since the last delivered one: 2 right after the lost frame.
std::vector<uint32_t> LostFrameGaps() {
    std::vector<uint32_t> v{1, 2};
    v.insert(v.end(), 17, 1);
    return v;
}

const UdpCase kUdpCases[] = {
    {"InOrder",
     [] {
         return Concat({FrameDatagrams(1, 3500, true), FrameDatagrams(2, 2000, false),
                        FrameDatagrams(3, 4100, false)});
     },
     {1, 2, 3},
     {1, 1, 1},
     false},
    {"ReorderedWithinAndAcrossFrames",
     [] {
         auto a = FrameDatagrams(1, 3500, true);
         auto b = FrameDatagrams(2, 2500, false);
         auto c = FrameDatagrams(3, 900, false);
         // Frame 3 is complete at the fifth datagram, frame 1 only at the seventh and frame 2 at
         // the eighth. Frame 3 has to be held until both are out, so the last datagram releases
         // two frames.
         return std::vector<Datagram>{a[2], a[0], b[1], a[3], c[0], b[0], a[1], b[2]};
     },
     {1, 2, 3},
     {1, 1, 1},
     false},
    {"StartsAtKeyFrame",
     [] {
         // Frames 1 and 2 arrive whole but are not key frames, so delivery starts at 3, and the
         // first delivered frame has a gap of 1 whatever its number.
         return Concat({FrameDatagrams(1, 2000, false), FrameDatagrams(2, 2000, false),
                        FrameDatagrams(3, 2000, true), FrameDatagrams(4, 2000, false)});
     },
     {3, 4},
     {1, 1},
     false},
    {"LostDatagramRecoversAtNextKeyFrame",
     [] {
         auto two = FrameDatagrams(2, 3000, false);
         two.erase(two.begin() + 1);
         std::vector<std::vector<Datagram>> parts{FrameDatagrams(1, 2000, true), two};
         // Frame 2 lacks the second of its three datagrams and can never complete. These 108
         // frames are intact, one datagram each, but no key frame is among them, so none is
         // delivered. The gap of key frame 111 is 111 - 1 = 110.
         for (uint32_t n = 3; n <= 110; ++n)
             parts.push_back(FrameDatagrams(n, 800, false));
         parts.push_back(FrameDatagrams(111, 2500, true));
         parts.push_back(FrameDatagrams(112, 2500, false));
         std::vector<Datagram> out;
         for (auto& p : parts)
             out.insert(out.end(), p.begin(), p.end());
         return out;
     },
     {1, 111, 112},
     {1, 110, 1},
     true},
    {"LostFrameWaitsForKeyFrame",
     [] {
         std::vector<Datagram> out =
             Concat({FrameDatagrams(1, 2000, true), FrameDatagrams(3, 2000, true)});
         for (uint32_t n = 4; n <= 20; ++n) {
             auto d = FrameDatagrams(n, 800, false);
             out.insert(out.end(), d.begin(), d.end());
         }
         return out;
     },
     LostFrameNumbers(), LostFrameGaps(), true},
    {"HostileFieldsAmongValidFrames",
     [] {
         auto one = FrameDatagrams(1, 2000, true);
         auto two = FrameDatagrams(2, 2500, false);
         // The altered copies precede the real datagrams of frame 2, so accepting one could spoil
         // a frame whose bytes are compared later. In the word at byte 36 the upper half is the
         // datagram's number and the lower half the count, so 3 of 3 is one past the last number,
         // 2.
         Datagram base = two[0];
         std::vector<Datagram> hostile{
             WithSize(base, -5),                         // negative size
             WithSize(base, 5000),                       // larger than it carries
             WithWord(base, 36, (200u << 16) | 3),       // pack_num beyond frame
             WithWord(base, 36, (65534u << 16) | 65535), // offset far past buffer
             WithWord(base, 28, 0),                      // pack_size_base 0
             WithWord(base, 36, 0),                      // packs_in_frame 0
             WithWord(base, 36, (3u << 16) | 3),         // pack_num = packs
             WithWord(WithWord(base, 28, (kBase << 16) | QUEVO_PACK_FLAG_N2_SIZE), 32,
                      0x7FFFFFFF),                      // n2 above its size
             Datagram(base.begin(), base.begin() + 20), // shorter than a header
         };
         Datagram badSum = base;
         // Changes the stored checksum and, unlike the helpers, does not compute it again, so the
         // mismatch is the only thing wrong.
         badSum[4] ^= 1;
         hostile.push_back(badSum);
         std::vector<Datagram> out = one;
         out.insert(out.end(), hostile.begin(), hostile.end());
         out.insert(out.end(), two.begin(), two.end());
         auto three = FrameDatagrams(3, 1700, false);
         out.insert(out.end(), three.begin(), three.end());
         return out;
     },
     {1, 2, 3},
     {1, 1, 1},
     false},
};

void PrintTo(const UdpCase& c, std::ostream* os) {
    *os << c.name;
}

// Small batches, so the loopback socket buffer never drops any.
void SendInBatches(UdpPair& pair, Receiver& rx, const std::vector<Datagram>& script) {
    for (size_t i = 0; i < script.size(); i += 16) {
        for (size_t k = i; k < std::min(script.size(), i + 16); ++k)
            pair.Send(script[k]);
        rx.Pump(pair.receiver);
    }
}

class DatUdpReassembly : public ::testing::TestWithParam<UdpCase> {};

TEST_P(DatUdpReassembly, DeliversIntactFrames) {
    const UdpCase& c = GetParam();
    UdpPair pair;
    Receiver rx;
    SendInBatches(pair, rx, c.script());
    ASSERT_EQ(rx.frames.size(), c.frames.size());
    for (size_t i = 0; i < rx.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = rx.frames[i];
        uint32_t n = f.hdr.opaque1;
        EXPECT_EQ(n, c.frames[i]);
        EXPECT_EQ(f.hdr.n2, c.gaps[i]);
        EXPECT_EQ(f.hdr.chnlid, 2u);
        EXPECT_EQ(f.hdr.n1 >> 16, kBase);
        // The pattern is rebuilt for the length received, so the next check adds a lower bound:
        // 800 is the smallest frame in the table.
        EXPECT_EQ(f.bytes, devsim::MediaPatternFrame(n, f.bytes.size()));
        EXPECT_GE(f.bytes.size(), 800u);
    }
    EXPECT_EQ(rx.keyRequests > 0, c.keyRequested);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatUdpReassembly, ::testing::ValuesIn(kUdpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatUdpReassembly, NoCacheDeliversNothing) {
    UdpPair pair;
    // Zeroed and never passed to dat_udp_stream_init, so it has no buffers. Nothing was sent
    // either: the call must return -2 without waiting for data.
    dat_udp_stream_t st{};
    EXPECT_EQ(dat_r_recv_packet_udp(pair.receiver, &st), -2);
}

TEST(DatUdpReassembly, FrameOfMaxSizeFitsExactly) {
    UdpPair pair;
    Receiver rx;
    SendInBatches(pair, rx, FrameDatagrams(7, MAX_FRAME_SIZE, true));
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].hdr.size, MAX_FRAME_SIZE);
    EXPECT_EQ(rx.frames[0].bytes, devsim::MediaPatternFrame(7, MAX_FRAME_SIZE));
}

TEST(DatUdpReassembly, NonKeyStreamAsksForKeyFrame) {
    UdpPair pair;
    Receiver rx;
    SendInBatches(pair, rx,
                  Concat({FrameDatagrams(5, 2000, false), FrameDatagrams(6, 2000, false)}));
    // Both frames arrive whole; only the missing key frame keeps them back.
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_GT(rx.keyRequests, 0);
}

} // namespace
