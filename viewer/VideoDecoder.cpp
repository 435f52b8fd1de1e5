// libavcodec decoding and libswscale conversion of the viewer's video frames.
#include "viewer/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>
#include <mutex>

namespace viewer {
namespace {

AVCodecID CodecId(VideoCodec codec) {
    return codec == VideoCodec::kMjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
}

bool FfmpegHasDecoder(VideoCodec codec) {
    return avcodec_find_decoder(CodecId(codec)) != nullptr;
}

// Null means that libavcodec itself is asked. Atomic, so the lookup can be replaced while another
// thread is checking for a decoder.
std::atomic<DecoderLookup> g_lookup{nullptr};

bool HasDecoder(VideoCodec codec) {
    // Loaded once, so the pointer tested is the pointer called even if it is replaced in between.
    DecoderLookup lookup = g_lookup.load();
    return lookup ? lookup(codec) : FfmpegHasDecoder(codec);
}

} // namespace

VideoCodec SniffCodec(const uint8_t* data, size_t size) {
    // A JPEG image starts with the bytes FF D8; all other data counts as H.264. The size test
    // comes first, so empty or one-byte input is never read.
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? VideoCodec::kMjpeg : VideoCodec::kH264;
}

std::string MissingDecoders() {
    std::string missing;
    for (auto [codec, name] :
         {std::pair{VideoCodec::kH264, "H.264"}, std::pair{VideoCodec::kMjpeg, "MJPEG"}}) {
        if (!HasDecoder(codec)) {
            // With both decoders absent the text is "H.264, MJPEG"; with none absent it is empty.
            missing += missing.empty() ? name : std::string(", ") + name;
        }
    }
    return missing;
}

void SetDecoderLookup(DecoderLookup lookup) {
    g_lookup.store(lookup);
}

struct VideoDecoder::State {
    VideoCodec codec = VideoCodec::kH264;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int scaleWidth = 0;
    int scaleHeight = 0;
    int scaleFormat = -1;

    ~State() { Close(); }

    void Close() {
        // The libav free functions accept null and reset the pointer they are given, so Close may
        // run repeatedly. sws_freeContext does not reset it, hence the assignment below.
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        scaler = nullptr;
        scaleFormat = -1;
    }

    bool Open(VideoCodec wanted) {
        // Every failure leaves the context null, so the next Decode tries to open again.
        Close();
        codec = wanted;
        const AVCodec* decoder =
            HasDecoder(wanted) ? avcodec_find_decoder(CodecId(wanted)) : nullptr;
        if (!decoder) {
            return false;
        }
        context = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!context || !packet || !frame) {
            Close();
            return false;
        }
        // One thread and no frame delay: a picture is shown as soon as its frame arrives.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context, decoder, nullptr) < 0) {
            Close();
            return false;
        }
        return true;
    }
};

VideoDecoder::VideoDecoder() : state_(std::make_unique<State>()) {
    // A damaged frame is concealed or dropped; libavcodec's own report would go to stderr.
    static std::once_flag quiet;
    // The log level holds for the whole process, so setting it once is enough for all decoders.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Defined here because the unique_ptr can destroy State only where the type is complete.
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::Decode(const uint8_t* data, size_t size, uint32_t opaque1, uint32_t opaque2,
                          Picture* out) {
    State& s = *state_;
    const VideoCodec codec = SniffCodec(data, size);
    // Opens on the first frame and again when the codec changes, which drops the reference frames
    // of the old stream.
    if ((!s.context || codec != s.codec) && !s.Open(codec)) {
        return false;
    }
    // av_new_packet takes an int and adds padding after the data, so the size must leave room for
    // it or the cast would overflow.
    if (size > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_new_packet(s.packet, static_cast<int>(size)) < 0) {
        return false;
    }
    std::memcpy(s.packet->data, data, size);
    const int sent = avcodec_send_packet(s.context, s.packet);
    av_packet_unref(s.packet);
    // EAGAIN means that decoded frames are waiting to be read, so the loop below still has to run.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return false;
    }
    bool got = false;
    // Reads until the decoder has nothing more; if one packet yields several frames, each
    // overwrites the output and the last one stays.
    while (avcodec_receive_frame(s.context, s.frame) == 0) {
        const int w = s.frame->width;
        const int h = s.frame->height;
        if (w <= 0 || h <= 0) {
            continue;
        }
        // The converter is kept between frames and rebuilt when size or pixel format changes.
        // Source and target sizes are equal, so it converts only the pixel format.
        if (!s.scaler || w != s.scaleWidth || h != s.scaleHeight ||
            s.frame->format != s.scaleFormat) {
            sws_freeContext(s.scaler);
            s.scaler = sws_getContext(w, h, static_cast<AVPixelFormat>(s.frame->format), w, h,
                                      AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            s.scaleWidth = w;
            s.scaleHeight = h;
            s.scaleFormat = s.frame->format;
        }
        if (!s.scaler) {
            continue;
        }
        out->width = w;
        out->height = h;
        // Four bytes for each BGRA pixel: 1920 x 1080 gives a stride of 7680 and a buffer of
        // 8294400 bytes.
        out->stride = w * 4;
        out->pixels.resize(static_cast<size_t>(out->stride) * static_cast<size_t>(h));
        uint8_t* dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {out->stride, 0, 0, 0};
        sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, h, dst, dstStride);
        out->opaque1 = opaque1;
        out->opaque2 = opaque2;
        out->keyFrame = s.frame->key_frame != 0 || s.frame->pict_type == AV_PICTURE_TYPE_I;
        got = true;
    }
    // False is not always an error: the decoder may have taken the data and need more before it
    // can give a picture.
    return got;
}

} // namespace viewer
