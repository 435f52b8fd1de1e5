// The screenshot runner: waits for the simulated servers, then saves the pictures asked for.
#include "app/Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <map>
#include <memory>

#include "mainframe/MainFrame.h"
#include "uikit/EventLoop.h"

namespace {

// Polls until the servers are ready, saves the main window and then runs registered scenes that
// open windows and save their pictures. The registry is a static inside a function because
// file-scope constants in other files add to it during start-up, perhaps before this file's own
// statics would exist. ScheduleScreenshot starts a timer on the frame; its last tick leads to
// RunScenes, which hands one ScreenshotContext to the scenes, and then closes the frame.
std::map<QString, ScreenshotScene>& Scenes() {
    static std::map<QString, ScreenshotScene> scenes;
    return scenes;
}

// Servers whose connection is disabled are ignored, so a list with none enabled counts as ready at
// once.
bool AllEnabledConnected(CMainFrame& frame) {
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        if (record->connectEnabled.load() != 0 && record->state.load() != StateConnected) {
            return false;
        }
    }
    return true;
}

void RunScenes(CMainFrame& frame, const QString& folder) {
    QDir().mkpath(folder);
    // An unset variable gives an empty list, which lets all scenes run. Names must match exactly,
    // as no spaces are trimmed.
    const QStringList only =
        qEnvironmentVariable("VELMOOR_SCREENSHOT_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    ScreenshotContext context(frame, folder);
    for (const auto& [name, scene] : Scenes()) {
        if (!only.isEmpty() && !only.contains(name)) {
            continue;
        }
        scene(context);
    }
}

} // namespace

bool ScreenshotContext::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return uikit::TurnEventLoopUntil(condition, timeoutMs);
}

void ScreenshotContext::Wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    // The clock ends the wait, not the time-out: Wait(100) stops at 100 ms, with the limit at 1100
    // ms.
    WaitUntil([&clock, ms] { return clock.elapsed() >= ms; }, ms + 1000);
}

bool ScreenshotContext::Save(QWidget* window, const QString& name, int settleMs) {
    if (settleMs > 0) {
        Wait(settleMs);
    } else {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const QString path = folder_ + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool saved = window->grab().save(path, "PNG");
    if (!saved) {
        qWarning("screenshot: cannot write %s", qUtf8Printable(path));
    }
    return saved;
}

bool RegisterScreenshotScene(const char* name, ScreenshotScene scene) {
    // A second registration under the same name replaces the first.
    Scenes()[QString::fromUtf8(name)] = std::move(scene);
    return true;
}

void ScheduleScreenshot(CMainFrame& frame) {
    const QString path = qEnvironmentVariable("VELMOOR_SCREENSHOT");
    const QString folder = qEnvironmentVariable("VELMOOR_SCREENSHOT_ALL");
    if (path.isEmpty() && folder.isEmpty()) {
        return;
    }
    bool pageOk = false;
    const int page = qEnvironmentVariableIntValue("VELMOOR_SCREENSHOT_PAGE", &pageOk);
    // Without a valid page number in range, the current page stays.
    if (pageOk && page >= 0 && page < frame.TabView()->count()) {
        frame.TabView()->setCurrentIndex(page);
    }
    bool ok = false;
    int waitSeconds = qEnvironmentVariableIntValue("VELMOOR_SCREENSHOT_WAIT", &ok);
    if (!ok || waitSeconds <= 0) {
        waitSeconds = 20;
    }
    auto* timer = new QTimer(&frame);
    // Shared with the timer's lambda, which still needs the clock after this function has
    // returned.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, &frame,
                     [&frame, timer, clock, path, folder, waitSeconds] {
                         if (!AllEnabledConnected(frame) && clock->elapsed() < waitSeconds * 1000) {
                             return;
                         }
                         // Stopped before the 300 ms delay; otherwise the 200 ms timer would tick
                         // again meanwhile and start a second run.
                         timer->stop();
                         // One more turn so the last events have reached the rows.
                         QTimer::singleShot(300, &frame, [&frame, path, folder] {
                             if (!path.isEmpty()) {
                                 frame.grab().save(path, "PNG");
                             }
                             if (!folder.isEmpty()) {
                                 RunScenes(frame, folder);
                             }
                             frame.close();
                         });
                     });
    timer->start(200);
}
