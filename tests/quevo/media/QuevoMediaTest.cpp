// Media receive through a session's data-receive thread: the simulator's video and audio packets
// reach the registered consumer whole and in pieces, garbage is skipped, a wrong pairing of the
// data connections is corrected, and without a consumer the data still flows.
#include "tests/devsim/MediaSender.h"
#include "tests/quevo/media/MediaTestUtil.h"

namespace {

TEST(QuevoMedia, VideoAndAudioFramesReachTheConsumer) {
    MediaSession s;
    MediaSink sink;
    ASSERT_EQ(quevo_set_dat_rcv(s.inst, s.peer, -1, &MediaSink::Rcv, &sink), 0);

    devsim::MediaStreamSettings video;
    video.enabled = true;
    video.frameSize = 300000; // three pieces each
    video.framesPerSecond = 0;
    video.keyFrameInterval = 3;
    video.frameLimit = 6;
    devsim::MediaStreamSettings audio;
    audio.enabled = true;
    audio.frameSize = 1200;
    audio.framesPerSecond = 0;
    audio.frameLimit = 20;
    devsim::MediaSender sender(s.raw.video, s.raw.audio, video, audio);
    sender.Start();

    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_VIDEO, 18));
    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_AUDIO, 20));
    sender.Stop();

    const std::vector<DeliveredPiece> v = sink.Pieces(QUEVO_MT_VIDEO);
    ASSERT_EQ(v.size(), 18u);
    const int32_t sizes[3] = {MAX_FRAME_SIZE, MAX_FRAME_SIZE, 300000 - 2 * MAX_FRAME_SIZE};
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t frame = static_cast<uint32_t>(i / 3);
        EXPECT_EQ(v[i].peer, s.peer);
        EXPECT_EQ(v[i].chnl, QUEVO_CHNL_NEW);
        EXPECT_EQ(v[i].hdr.opaque1, frame);
        EXPECT_EQ(v[i].hdr.size, sizes[i % 3]);
        EXPECT_EQ(v[i].hdr.n1, frame % 3 == 0 ? QUEVO_PACK_FLAG_KEY : 0u);
        const size_t offset = (i % 3) * MAX_FRAME_SIZE;
        for (size_t k = 0; k < v[i].bytes.size(); k += 997)
            ASSERT_EQ(v[i].bytes[k], devsim::MediaPatternByte(0, offset + k));
    }
    const std::vector<DeliveredPiece> a = sink.Pieces(QUEVO_MT_AUDIO);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].hdr.opaque1, i);
        EXPECT_EQ(a[i].bytes, devsim::MediaPatternFrame(0, 1200));
    }
}

TEST(QuevoMedia, GarbageAndBadChecksumsAreSkipped) {
    MediaSession s;
    MediaSink sink;
    ASSERT_EQ(quevo_set_dat_rcv(s.inst, s.peer, -1, &MediaSink::Rcv, &sink), 0);
    std::vector<uint8_t> payload = devsim::MediaPatternFrame(0, 3000);
    auto frame = [&](uint32_t id, bool good) {
        devsim::MediaPacketFields f;
        f.opaque1 = id;
        return devsim::BuildMediaPacket(f, payload.data(), payload.size(), good);
    };
    Bytes stream = frame(1, true);
    stream.insert(stream.end(), 500, 0x5A);
    for (const Bytes& b : {frame(9, false), frame(2, true), frame(3, true), frame(4, true)})
        stream.insert(stream.end(), b.begin(), b.end());
    WriteAll(s.raw.video, stream);

    ASSERT_TRUE(sink.WaitCount(QUEVO_MT_VIDEO, 4));
    const std::vector<DeliveredPiece> v = sink.Pieces(QUEVO_MT_VIDEO);
    const uint32_t ids[] = {1, 2, 3, 4};
    const uint32_t n3[] = {0, 1, 0, 0}; // found by the header search after the garbage
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].hdr.opaque1, ids[i]);
        EXPECT_EQ(v[i].hdr.n3, n3[i]);
        EXPECT_EQ(v[i].bytes, payload);
    }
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

TEST(QuevoMedia, ConsumerOfUnknownSessionIsRefused) {
    MediaSession s;
    MediaSink sink;
    EXPECT_EQ(quevo_set_dat_rcv(s.inst, s.peer + 1000, -1, &MediaSink::Rcv, &sink),
              QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_set_dat_rcv(s.inst, s.peer, 7, &MediaSink::Rcv, &sink), QUEVO_ERR_FAILED);
    EXPECT_EQ(quevo_set_dat_rcv(nullptr, s.peer, -1, &MediaSink::Rcv, &sink), QUEVO_ERR_INSTANCE);
}

} // namespace
