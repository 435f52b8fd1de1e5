// The popup viewer's arithmetic without widgets: the resolution codes and their picture sizes,
// the window layout for a picture's aspect ratio, and the drag rule that keeps it.
#pragma once

#include <cstdint>

namespace viewer {

struct PictureSize {
    int width = 720;
    int height = 480;
};

// Picture size of a resolution code; code 30, negative codes and codes above 48 mean 720 x 480.
PictureSize ResolutionPictureSize(int32_t code);
// The first code whose picture has this size; 0 (720 x 480) for a size the table lacks.
int32_t ResolutionCodeForSize(int width, int height);

// Stored window geometry: the window's own size including its frame.
struct PopupMetrics {
    int borderX = 0;       // window width minus client width
    int frameY = 0;        // window height minus client height
    int storedWidth = 400; // window width
};

struct PopupLayout {
    float aspect = 1.5f;
    int borderX = 0;
    int listHeight = 50;
    int extraY = 0; // frame height plus the statistics list's height
    int width = 0;  // window
    int height = 0; // window
    int videoWidth = 0;
    int videoHeight = 0;
    int listTop = 0;
};

// The layout for a picture of resolution `code` at the stored window width.
PopupLayout ComputeVideoLayout(const PopupMetrics& metrics, int32_t code);

// A user's resize: the new window size (frame included) keeping the aspect ratio. A changed
// width rules (corners, left and right side), at least 100 pixels; otherwise a changed height
// rules, at least the height that width 100 gives.
struct PopupSize {
    int width = 0;
    int height = 0;
};
PopupSize ComputeSizing(const PopupLayout& layout, int storedWidth, int storedHeight, int newWidth,
                        int newHeight);

// Digital zoom of the camera commands: 6 one step in, 7 one step out, 0 ends a step.
constexpr int32_t kCameraZoomIn = 6;
constexpr int32_t kCameraZoomOut = 7;
constexpr int32_t kCameraStop = 0;
constexpr float kZoomStep = 1.25f;
constexpr float kZoomMax = 8.0f;
// The zoom after a camera command, 1 (whole picture) to kZoomMax.
float ZoomAfterCommand(float zoom, int32_t command);

// The part of a width x height picture shown at `zoom`, centred.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
CropRect ZoomCrop(int width, int height, float zoom);

} // namespace viewer
