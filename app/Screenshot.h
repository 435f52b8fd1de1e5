// Pictures of the console's windows, offscreen with simulated servers, for review without a
// display. VELMOOR_SCREENSHOT=<file.png> saves the main window; VELMOOR_SCREENSHOT_ALL=<folder>
// saves one PNG per window and dialog, named after its class, each filled as a user would see
// it; VELMOOR_SCREENSHOT_ONLY=<name,name> keeps only the scenes of those names.
#pragma once

#include <QString>
#include <functional>

class CMainFrame;
class QWidget;

class ScreenshotContext {
  public:
    ScreenshotContext(CMainFrame& frame, QString folder)
        : frame_(frame), folder_(std::move(folder)) {}
    CMainFrame& Frame() const { return frame_; }
    // Turns the event loop until the condition holds or the time-out passes; false then.
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
    // Turns the event loop for a while (rows and timers catch up).
    void Wait(int ms);
    // Saves the window as <folder>/<name>.png after turning the event loop for settleMs; with
    // 0 only pending layouts are done, so a state the next events would end is pictured.
    // False when the file cannot be written.
    bool Save(QWidget* window, const QString& name, int settleMs = 100);

  private:
    CMainFrame& frame_;
    QString folder_;
};

// One scene opens a window (or several), fills it as a user would, saves its pictures and
// closes it again. Scenes run in the order of their names.
using ScreenshotScene = std::function<void(ScreenshotContext&)>;
// For a file-scope registration: `const bool registered = RegisterScreenshotScene(...);`.
bool RegisterScreenshotScene(const char* name, ScreenshotScene scene);

// Sets up the pictures the environment asks for, once every enabled server is connected (or
// after VELMOOR_SCREENSHOT_WAIT seconds, 20 by default); the window then closes.
void ScheduleScreenshot(CMainFrame& frame);
