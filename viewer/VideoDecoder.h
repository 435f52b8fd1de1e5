// Decodes the device's video frames (H.264, or MJPEG for the second stream's other algorithm)
// with libavcodec and converts each picture to 32-bit BGRX with libswscale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

enum class VideoCodec { kH264, kMjpeg };

// A decoded picture in memory as QImage::Format_RGB32 keeps it (B, G, R, 0xFF per pixel).
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
    std::vector<uint8_t> pixels;
    uint32_t opaque1 = 0; // of the frame the picture came from
    uint32_t opaque2 = 0;
    float zoom = 1.0f; // digital zoom of the stream when the picture was made
    bool keyFrame = false; // decoded from a frame that depends on no earlier one
};
using PicturePtr = std::shared_ptr<const Picture>;

// The codec of a frame by its first bytes: JPEG's start-of-image marker, else H.264.
VideoCodec SniffCodec(const uint8_t* data, size_t size);

// Text naming the decoders libavcodec lacks among those the viewer needs ("H.264, MJPEG"),
// empty when all are there.
std::string MissingDecoders();
// Tests replace the lookup to see the viewer refuse to start; null restores libavcodec's.
using DecoderLookup = bool (*)(VideoCodec codec);
void SetDecoderLookup(DecoderLookup lookup);

class VideoDecoder {
  public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Decodes one complete frame. True with *out filled when it gave a picture; the codec is
    // chosen by the frame's first bytes and changed when the stream changes it.
    bool Decode(const uint8_t* data, size_t size, uint32_t opaque1, uint32_t opaque2, Picture* out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace viewer
