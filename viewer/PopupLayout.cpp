// Resolution table, layout and drag arithmetic of the popup viewer, and the digital zoom.
#include "viewer/PopupLayout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace viewer {
namespace {

struct CodeSize {
    int32_t code;
    int width;
    int height;
};

// Looked up by value, not by index, since code 30 has no row. Sizes repeat, and the reverse search
// takes the first match: 720 x 480 gives 0, never 1, and 352 x 240 gives 2, so the row order
// matters.
constexpr CodeSize kCodes[] = {
    {0, 720, 480},    {1, 720, 480},    {2, 352, 240},    {3, 352, 240},    {4, 720, 576},
    {5, 720, 576},    {6, 352, 288},    {7, 352, 288},    {8, 640, 480},    {9, 800, 600},
    {10, 1024, 768},  {11, 1280, 960},  {12, 1280, 1024}, {13, 1440, 900},  {14, 1600, 900},
    {15, 1680, 1050}, {16, 1280, 720},  {17, 1920, 1080}, {18, 176, 128},   {19, 176, 144},
    {20, 320, 288},   {21, 360, 288},   {22, 320, 240},   {23, 2048, 1536}, {24, 2560, 1600},
    {25, 2592, 1936}, {26, 1920, 1056}, {27, 640, 360},   {28, 1440, 540},  {29, 1792, 1344},
    {31, 160, 90},    {32, 160, 100},   {33, 160, 120},   {34, 180, 120},   {35, 240, 180},
    {36, 320, 180},   {37, 320, 200},   {38, 360, 244},   {39, 480, 270},   {40, 480, 300},
    {41, 480, 360},   {42, 640, 400},   {43, 800, 450},   {44, 800, 500},   {45, 1024, 640},
    {46, 1280, 800},  {47, 1600, 1200}, {48, 1920, 1200},
};

constexpr int kMinWidth = 100;
constexpr int kMaxListHeight = 50;

} // namespace

PictureSize ResolutionPictureSize(int32_t code) {
    for (const CodeSize& c : kCodes) {
        if (c.code == code) {
            return {c.width, c.height};
        }
    }
    // The struct's own defaults, 720 x 480, which also keep the height from being zero when
    // ComputeVideoLayout divides by it.
    return {};
}

int32_t ResolutionCodeForSize(int width, int height) {
    for (const CodeSize& c : kCodes) {
        if (c.width == width && c.height == height) {
            return c.code;
        }
    }
    return 0;
}

PopupLayout ComputeVideoLayout(const PopupMetrics& metrics, int32_t code) {
    const PictureSize picture = ResolutionPictureSize(code);
    PopupLayout l;
    l.aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    l.borderX = metrics.borderX;
    l.listHeight =
        std::min(static_cast<int>(0.2 * (metrics.storedWidth - l.borderX)), kMaxListHeight);
    l.extraY = metrics.frameY + l.listHeight;
    l.width = metrics.storedWidth;
    // With stored width 400, border 16, frame height 39 and code 0 (aspect 1.5), the list gets
    // min(76, 50) = 50, extraY is 89 and the height is 384 / 1.5 + 89 = 345, which leaves 384 x
    // 256 for the video.
    l.height = static_cast<int>((metrics.storedWidth - l.borderX) / l.aspect + l.extraY);
    l.videoWidth = l.width - l.borderX;
    l.videoHeight = l.height - l.extraY;
    l.listTop = l.videoHeight;
    return l;
}

PopupSize ComputeSizing(const PopupLayout& layout, int storedWidth, int storedHeight, int newWidth,
                        int newHeight) {
    // Border and extra height are left out of the ratio: with border 16, extra 89 and aspect 1.5,
    // width 500 gives 484 / 1.5 + 89, floored to 411.
    const auto heightFor = [&](int width) {
        return static_cast<int>(
            std::floor(static_cast<float>(width - layout.borderX) / layout.aspect +
                       static_cast<float>(layout.extraY)));
    };
    if (newWidth != storedWidth) {
        const int width = std::max(newWidth, kMinWidth);
        return {width, heightFor(width)};
    }
    if (newHeight != storedHeight) {
        // With the same numbers the least height is 84 / 1.5 + 89 = 145, and a height of 389 gives
        // the width 300 * 1.5 + 16 = 466.
        const int height = std::max(newHeight, heightFor(kMinWidth));
        const int width =
            static_cast<int>(std::floor(static_cast<float>(height - layout.extraY) * layout.aspect +
                                        static_cast<float>(layout.borderX)));
        return {width, height};
    }
    return {storedWidth, storedHeight};
}

float ZoomAfterCommand(float zoom, int32_t command) {
    if (command == kCameraZoomIn) {
        // Steps multiply: 1, 1.25, 1.5625 and so on. The tenth would reach about 9.3 and is capped
        // at 8, from where one step out gives 6.4.
        return std::min(zoom * kZoomStep, kZoomMax);
    }
    if (command == kCameraZoomOut) {
        return std::max(zoom / kZoomStep, 1.0f);
    }
    return zoom;
}

CropRect ZoomCrop(int width, int height, float zoom) {
    if (zoom <= 1.0f) {
        return {0, 0, width, height};
    }
    CropRect r;
    // At zoom 1.25 a 640 x 480 picture shows 512 x 384 from (64, 48). The lower bound of 1 keeps
    // the crop of a tiny picture from being empty.
    r.width = std::max(1, static_cast<int>(static_cast<float>(width) / zoom));
    r.height = std::max(1, static_cast<int>(static_cast<float>(height) / zoom));
    r.x = (width - r.width) / 2;
    r.y = (height - r.height) / 2;
    return r;
}

} // namespace viewer
