// Media receive through a session's data-receive thread: the simulator's video and audio packets
// reach the registered consumer whole and in pieces, garbage and broken headers are skipped, a
// wrong pairing of the data connections is corrected, and without a consumer the data still
// flows.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/quevo/media/MediaTestUtil.h"

namespace {

// A client session to one simulated device; the simulator sends the media.
struct SimSession {
    devsim::DeviceSimulator sim;
    int dev = sim.AddDevice();
    quevo_instance_t* inst = nullptr;
    intptr_t peer = 0;
    SimSession() {
        quevo_params_t p{};
        p.keepalive = 10;
        p.role = QUEVO_ROLE_CLIENT;
        p.timeout = 5;
        int err = -1;
        inst = quevo_create(&p, nullptr, nullptr, 16, &err);
        EXPECT_EQ(quevo_connect_server(inst, "127.0.0.1", sim.Port(dev), &peer, nullptr, nullptr),
                  0);
        EXPECT_TRUE(
            sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, std::chrono::seconds(20)));
    }
    ~SimSession() {
        sim.StopMedia(dev);
        quevo_term(inst);
    }
};

TEST(QuevoMedia, SimulatorFramesArriveWholeSplitAndAfterFaults) {
    SimSession s;
    MediaSink sink;
    ASSERT_EQ(quevo_set_dat_rcv(s.inst, s.peer, -1, &MediaSink::Rcv, &sink), 0);

    devsim::MediaStreamSettings video;
    video.enabled = true;
    video.frameSize = 300000; // three pieces each
    video.framesPerSecond = 50;
    video.keyFrameInterval = 4;
    video.frameLimit = 12;
    video.garbageEvery = 5; // garbage after frames 5 and 10
    video.garbageBytes = 700;
    devsim::MediaStreamSettings audio;
    audio.enabled = true;
    audio.frameSize = 1200;
    audio.framesPerSecond = 100;
    audio.frameLimit = 30;
    audio.badChecksumEvery = 7; // frames 7, 14, 21 and 28 are not frames
    ASSERT_EQ(s.sim.StartMedia(s.dev, video, audio), 1);

    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_VIDEO, 36));
    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_AUDIO, 26));

    const std::vector<DeliveredPiece> v = sink.Pieces(QUEVO_MT_VIDEO);
    ASSERT_EQ(v.size(), 36u);
    const int32_t sizes[3] = {MAX_FRAME_SIZE, MAX_FRAME_SIZE, 300000 - 2 * MAX_FRAME_SIZE};
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t frame = static_cast<uint32_t>(i / 3);
        EXPECT_EQ(v[i].peer, s.peer);
        EXPECT_EQ(v[i].chnl, QUEVO_CHNL_NEW);
        EXPECT_EQ(v[i].hdr.opaque1, frame);
        EXPECT_EQ(v[i].hdr.size, sizes[i % 3]);
        EXPECT_EQ(v[i].hdr.n1, frame % 4 == 0 ? QUEVO_PACK_FLAG_KEY : 0u);
        // Found by the header search after the garbage.
        EXPECT_EQ(v[i].hdr.n3, frame == 6 || frame == 11 ? 1u : 0u);
        const size_t offset = (i % 3) * MAX_FRAME_SIZE;
        for (size_t k = 0; k < v[i].bytes.size(); k += 997)
            ASSERT_EQ(v[i].bytes[k], devsim::MediaPatternByte(0, offset + k));
    }
    const std::vector<DeliveredPiece> a = sink.Pieces(QUEVO_MT_AUDIO);
    ASSERT_EQ(a.size(), 26u);
    std::vector<uint32_t> ids;
    for (const DeliveredPiece& p : a) {
        ids.push_back(p.hdr.opaque1);
        EXPECT_EQ(p.hdr.n3, p.hdr.opaque1 % 7 == 1 && p.hdr.opaque1 > 1 ? 1u : 0u);
        EXPECT_EQ(p.bytes, devsim::MediaPatternFrame(0, 1200));
    }
    std::vector<uint32_t> sound;
    for (uint32_t k = 0; k < 30; ++k) {
        if (k == 0 || k % 7 != 0)
            sound.push_back(k);
    }
    EXPECT_EQ(ids, sound);
}

TEST(QuevoMedia, AudioSizedVideoPiecesSwapTheDataConnections) {
    MediaSession s;
    MediaSink sink;
    ASSERT_EQ(quevo_set_dat_rcv(s.inst, s.peer, -1, &MediaSink::Rcv, &sink), 0);
    devsim::MediaStreamSettings audioOnVideo;
    audioOnVideo.enabled = true;
    audioOnVideo.frameSize = 832;
    audioOnVideo.framesPerSecond = 0;
    audioOnVideo.frameLimit = 60;
    devsim::MediaSender sender(s.raw.video, -1, audioOnVideo, {});
    sender.Start();
    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_VIDEO, 51));
    // 51 in a row: what arrives on the first data connection is audio from now on.
    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_AUDIO, 8));
    EXPECT_EQ(sink.Pieces(QUEVO_MT_VIDEO).size(), 51u);
    EXPECT_EQ(sink.Pieces(QUEVO_MT_AUDIO).front().hdr.opaque1, 51u);

    // And the second data connection carries the video.
    std::vector<uint8_t> payload = devsim::MediaPatternFrame(0, 5000);
    devsim::MediaPacketFields f;
    f.opaque1 = 777;
    WriteAll(s.raw.audio, devsim::BuildMediaPacket(f, payload.data(), payload.size()));
    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_VIDEO, 52));
    EXPECT_EQ(sink.Pieces(QUEVO_MT_VIDEO).back().hdr.opaque1, 777u);
}

TEST(QuevoMedia, WithoutConsumerTheDataStillFlows) {
    MediaSession s;
    // Far more than the socket buffers hold: the sender finishes only if the library reads.
    devsim::MediaStreamSettings video;
    video.enabled = true;
    video.frameSize = 200000;
    video.framesPerSecond = 0;
    video.frameLimit = 40;
    devsim::MediaSender sender(s.raw.video, -1, video, {});
    sender.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sender.Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sender.FramesSent(QUEVO_MT_VIDEO), 40u);
}

// Two shared data threads read every session of the instance. Sessions close while their
// media flows and new ones take their descriptors: each live session keeps its frames.
TEST(QuevoMedia, SharedDataThreadsServeSessionsThatComeAndGo) {
    devsim::DeviceSimulator sim;
    constexpr int kOpen = 8;
    constexpr int kRounds = 4;
    const int first = sim.AddDevices(kOpen + kRounds);
    ASSERT_GE(first, 0);
    quevo_params_t p{};
    p.keepalive = 10;
    p.role = QUEVO_ROLE_CLIENT;
    p.timeout = 5;
    p.data_mode = QUEVO_DATA_SHARED;
    int err = -1;
    quevo_instance_t* inst = quevo_create(&p, nullptr, nullptr, 16, &err);
    ASSERT_NE(inst, nullptr);

    devsim::MediaStreamSettings video;
    video.enabled = true;
    video.frameSize = 4000;
    video.framesPerSecond = 50;
    video.keyFrameInterval = 1;
    devsim::MediaStreamSettings audio;
    audio.enabled = true;
    audio.frameSize = 832;
    audio.framesPerSecond = 25;
    struct Live {
        int dev;
        intptr_t peer;
        std::unique_ptr<MediaSink> sink;
    };
    std::vector<Live> live; // outlives the instance: the sinks are its consumers
    const auto open = [&](int dev) {
        Live l{dev, 0, std::make_unique<MediaSink>()};
        ASSERT_EQ(quevo_connect_server(inst, "127.0.0.1", sim.Port(dev), &l.peer, nullptr, nullptr),
                  0);
        ASSERT_TRUE(
            sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, std::chrono::seconds(20)));
        ASSERT_EQ(quevo_set_dat_rcv(inst, l.peer, -1, &MediaSink::Rcv, l.sink.get()), 0);
        ASSERT_EQ(sim.StartMedia(dev, video, audio), 1);
        live.push_back(std::move(l));
    };
    const auto allKeepReceiving = [&](size_t more) {
        for (Live& l : live) {
            if (l.peer == 0)
                continue;
            const size_t v = l.sink->Count(QUEVO_MT_VIDEO);
            const size_t a = l.sink->Count(QUEVO_MT_AUDIO);
            ASSERT_TRUE(l.sink->WaitCount(QUEVO_MT_VIDEO, v + more)) << "device " << l.dev;
            ASSERT_TRUE(l.sink->WaitCount(QUEVO_MT_AUDIO, a + more / 2)) << "device " << l.dev;
        }
    };
    for (int dev = first; dev < first + kOpen; ++dev)
        ASSERT_NO_FATAL_FAILURE(open(dev));
    ASSERT_NO_FATAL_FAILURE(allKeepReceiving(20));
    for (int round = 0; round < kRounds; ++round) {
        Live& closing = live[static_cast<size_t>(round)];
        EXPECT_EQ(quevo_disconnect(inst, closing.peer), 0);
        closing.peer = 0;
        sim.StopMedia(closing.dev);
        ASSERT_NO_FATAL_FAILURE(open(first + kOpen + round));
        ASSERT_NO_FATAL_FAILURE(allKeepReceiving(10));
    }
    for (const Live& l : live) {
        for (const DeliveredPiece& piece : l.sink->Pieces(QUEVO_MT_VIDEO)) {
            ASSERT_EQ(piece.hdr.size, 4000);
            ASSERT_EQ(piece.bytes, devsim::MediaPatternFrame(0, 4000));
        }
    }
    quevo_term(inst); // with media still flowing
    for (const Live& l : live)
        sim.StopMedia(l.dev);
}

TEST(QuevoMedia, ConsumerOfUnknownSessionIsRefused) {
    MediaSession s;
    MediaSink sink;
    EXPECT_EQ(quevo_set_dat_rcv(s.inst, s.peer + 1000, -1, &MediaSink::Rcv, &sink),
              QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_set_dat_rcv(s.inst, s.peer, 7, &MediaSink::Rcv, &sink), QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_set_dat_rcv(nullptr, s.peer, -1, &MediaSink::Rcv, &sink), QUEVO_ERR_INSTANCE);
}

} // namespace
