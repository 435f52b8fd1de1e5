// Layout, drag and zoom arithmetic of the popup viewer.
#include "viewer/PopupLayout.h"

#include <gtest/gtest.h>

namespace {

using namespace viewer;

// Pins the popup's layout, sizing, resolution-code and zoom arithmetic to exact numbers, with no
// window involved. Tables feed the parameterised tests, so a new layout or zoom case is one more
// row. The sizing tests first build a layout with ComputeVideoLayout and hand it to ComputeSizing,
// so a change in the layout shows up there too.
struct LayoutCase {
    int borderX;
    int frameY;
    int width;
    int32_t code;
    int height;
    int videoHeight;
    int listHeight;
};

class VideoLayoutCases : public testing::TestWithParam<LayoutCase> {};

// The border is taken off before the aspect is applied: with border 8 and width 400 the picture is
// 392 wide and 392 * 480 / 720 rounds down to 261. Frame 30 and list 50 then bring the height to
// 341.
TEST_P(VideoLayoutCases, KeepsThePictureAspect) {
    const LayoutCase& c = GetParam();
    const PopupLayout l = ComputeVideoLayout({c.borderX, c.frameY, c.width}, c.code);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.videoWidth, c.width - c.borderX);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.videoHeight, c.videoHeight);
    EXPECT_EQ(l.listHeight, c.listHeight);
    EXPECT_EQ(l.listTop, c.videoHeight);
}

const LayoutCase kLayouts[] = {
    // Width 400, 720 x 480: picture height (400 - borderX) * 480 / 720, list 50 under it.
    {0, 0, 400, 0, 316, 266, 50},
    {8, 30, 400, 0, 341, 261, 50},
    // 16:9 for code 17; codes 30 and 60 mean 720 x 480.
    {8, 30, 400, 17, 300, 220, 50},
    {8, 30, 400, 30, 341, 261, 50},
    {8, 30, 400, 60, 341, 261, 50},
    // A client narrower than 250 gets a list of a fifth of its width.
    {0, 0, 200, 0, 173, 133, 40},
};

INSTANTIATE_TEST_SUITE_P(Table, VideoLayoutCases, testing::ValuesIn(kLayouts));

TEST(PopupSizing, NarrowerThan100StopsAt100) {
    const PopupLayout l = ComputeVideoLayout({8, 30, 400}, 0);
    // The 80 in the expected height is the frame's 30 plus the list's 50; only the picture part
    // scales with the width.
    const PopupSize s = ComputeSizing(l, l.width, l.height, 60, l.height);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 141); // floor((100 - 8) / 1.5 + 80)
}

TEST(PopupSizing, ShorterThanTheHeightForWidth100StopsThere) {
    const PopupLayout l = ComputeVideoLayout({8, 30, 400}, 0);
    // Rounding down twice costs a pixel: width 100 gives height 141, and 141 gives back 99.5, cut
    // to 99, so the width may end just under 100.
    const PopupSize s = ComputeSizing(l, l.width, l.height, l.width, 90);
    EXPECT_EQ(s.height, 141);
    EXPECT_EQ(s.width, 99); // floor((141 - 80) * 1.5 + 8)
}

TEST(PopupSizing, AWiderWindowGetsItsHeightFromTheWidth) {
    const PopupLayout l = ComputeVideoLayout({0, 0, 400}, 17);
    // Both edges move here and the width wins: 800 * 9 / 16 is 450, and the 3 extra pixels of
    // height are ignored.
    const PopupSize s = ComputeSizing(l, l.width, l.height, 800, l.height + 3);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 450 + 50);
}

TEST(ResolutionCodes, SizesAndCodes) {
    EXPECT_EQ(ResolutionPictureSize(17).width, 1920);
    EXPECT_EQ(ResolutionPictureSize(30).height, 480);
    // Codes outside the table fall back to a width of 720, and a size without a code gives 0.
    EXPECT_EQ(ResolutionPictureSize(-1).width, 720);
    EXPECT_EQ(ResolutionPictureSize(49).width, 720);
    EXPECT_EQ(ResolutionCodeForSize(1920, 1080), 17);
    EXPECT_EQ(ResolutionCodeForSize(352, 240), 2);
    EXPECT_EQ(ResolutionCodeForSize(333, 111), 0);
}

struct ZoomCase {
    float zoom;
    int32_t command;
    float after;
};

class ZoomCases : public testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomCases, StepsInAndOut) {
    const ZoomCase& c = GetParam();
    EXPECT_FLOAT_EQ(ZoomAfterCommand(c.zoom, c.command), c.after);
}

// Zoom stays within 1 and 8: a step beyond either end returns the same value, as do the stop
// command and an unknown one such as 99.
const ZoomCase kZooms[] = {
    {1.0f, kCameraZoomIn, 1.25f}, {1.25f, kCameraZoomOut, 1.0f}, {1.0f, kCameraZoomOut, 1.0f},
    {2.0f, kCameraStop, 2.0f},    {8.0f, kCameraZoomIn, 8.0f},   {1.25f, 99, 1.25f},
};

INSTANTIATE_TEST_SUITE_P(Table, ZoomCases, testing::ValuesIn(kZooms));

TEST(ZoomCrop, CentredPart) {
    // Zoom 2 halves each side, and half of what is left over becomes the offset: (720 - 360) / 2
    // is 180.
    const CropRect r = ZoomCrop(720, 480, 2.0f);
    EXPECT_EQ(r.x, 180);
    EXPECT_EQ(r.y, 120);
    EXPECT_EQ(r.width, 360);
    EXPECT_EQ(r.height, 240);
    const CropRect whole = ZoomCrop(720, 480, 1.0f);
    EXPECT_EQ(whole.width, 720);
}

} // namespace
