// The decoder on the two algorithms the device streams carry.
#include "viewer/VideoDecoder.h"
#include "tests/devsim/SimCamera.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One JPEG of a flat colour, made with libavcodec's own encoder.
std::vector<uint8_t> FlatJpeg(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    // Stays empty when the encoder is absent or a step fails, so callers must check for an empty
    // result before decoding.
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        return out;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    // An encoder does not open without a time base; for a single picture its value has no other
    // effect.
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) >= 0) {
        frame->format = c->pix_fmt;
        frame->width = width;
        frame->height = height;
        // The buffer is sized from the format, width and height, so these must be set on the frame
        // first.
        av_frame_get_buffer(frame, 0);
        for (int row = 0; row < height; ++row) {
            // Rows are filled one at a time because linesize may be larger than the width for
            // alignment.
            std::memset(frame->data[0] + row * frame->linesize[0], y, static_cast<size_t>(width));
        }
        // In 4:2:0 both colour planes have half the width and half the height: 176 x 144 for a 352
        // x 288 picture.
        for (int row = 0; row < height / 2; ++row) {
            std::memset(frame->data[1] + row * frame->linesize[1], u,
                        static_cast<size_t>(width / 2));
            std::memset(frame->data[2] + row * frame->linesize[2], v,
                        static_cast<size_t>(width / 2));
        }
        frame->pts = 0;
        // MJPEG codes each frame on its own, so one frame sent is enough to get a packet back.
        if (avcodec_send_frame(c, frame) >= 0 && avcodec_receive_packet(c, packet) == 0) {
            // The bytes are copied out because the packet's own buffer goes with av_packet_free
            // below.
            out.assign(packet->data, packet->data + packet->size);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return out;
}

TEST(VideoDecoder, JpegFramesAreRecognisedAndDecoded) {
    // Full-range grey with no colour: 128, 128, 128.
    const std::vector<uint8_t> jpeg = FlatJpeg(352, 288, 128, 128, 128);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(viewer::SniffCodec(jpeg.data(), jpeg.size()), viewer::VideoCodec::kMjpeg);
    viewer::VideoDecoder decoder;
    viewer::Picture picture;
    // The 7 and 9 are tags handed in with the data; the first must come back as opaque1, which
    // lets a picture be matched to its frame.
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), 7, 9, &picture));
    EXPECT_EQ(picture.width, 352);
    EXPECT_EQ(picture.height, 288);
    EXPECT_EQ(picture.opaque1, 7u);
    // Row 100, column 100, at four bytes a pixel; the row offset uses the stride, not the width.
    const uint8_t* px = picture.pixels.data() + 100 * picture.stride + 100 * 4;
    // The margin of 6 allows for JPEG loss and rounding in the colour conversion.
    EXPECT_NEAR(px[0], 128, 6);
    EXPECT_NEAR(px[1], 128, 6);
    EXPECT_NEAR(px[2], 128, 6);
    EXPECT_EQ(px[3], 0xFF);
}

TEST(VideoDecoder, StreamChangingAlgorithmIsFollowed) {
    auto clip = devsim::CameraClipFor(352, 240, 10);
    ASSERT_NE(clip, nullptr);
    // One decoder object takes both streams with no reset between them, so Decode itself has to
    // notice the change from H.264 to JPEG.
    viewer::VideoDecoder decoder;
    viewer::Picture picture;
    EXPECT_EQ(viewer::SniffCodec(clip->frames[0].data(), clip->frames[0].size()),
              viewer::VideoCodec::kH264);
    // The clip's first frame must give a picture at once, without a later frame being fed.
    ASSERT_TRUE(decoder.Decode(clip->frames[0].data(), clip->frames[0].size(), 0, 0, &picture));
    EXPECT_EQ(picture.width, 352);
    const std::vector<uint8_t> jpeg = FlatJpeg(176, 144, 128, 128, 128);
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), 0, 0, &picture));
    EXPECT_EQ(picture.width, 176);
}

TEST(VideoDecoder, GarbageGivesNoPicture) {
    const std::vector<uint8_t> garbage(500, 0x5A);
    viewer::VideoDecoder decoder;
    viewer::Picture picture;
    EXPECT_FALSE(decoder.Decode(garbage.data(), garbage.size(), 0, 0, &picture));
    // A failed Decode must leave the picture untouched, so its width is still the initial 0.
    EXPECT_EQ(picture.width, 0);
}

TEST(VideoDecoder, MissingDecodersAreNamed) {
    EXPECT_EQ(viewer::MissingDecoders(), "");
    viewer::SetDecoderLookup([](viewer::VideoCodec) { return false; });
    EXPECT_EQ(viewer::MissingDecoders(), "H.264, MJPEG");
    // The replaced lookup is not tied to a decoder object and would outlast this test, so it is
    // cleared for the tests that follow.
    viewer::SetDecoderLookup(nullptr);
}

} // namespace
