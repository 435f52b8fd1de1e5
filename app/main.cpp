// The console's entry point: one main window; exit code 1 after a normal close, 0 when the
// window cannot be made.
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "mainframe/MainFrame.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM close the window as its close command does: configuration saved and
// connection manager stopped, so a logout or Ctrl+C loses nothing.
void CloseOnTerminationSignals(CMainFrame& frame) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &frame);
    QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] {
        char byte = 0;
        [[maybe_unused]] ssize_t got = read(gSignalPipe[0], &byte, 1);
        frame.CloseFromMainLoop();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// With VELMOOR_SCREENSHOT set, the window saves a picture of itself to that path once every
// enabled server is connected (or after VELMOOR_SCREENSHOT_WAIT seconds, 20 by default), then
// closes. VELMOOR_SCREENSHOT_PAGE (0 Servers to 3 Settings) picks the page shown in it. This is
// how the window is reviewed without a display.
void ScheduleScreenshot(CMainFrame& frame) {
    const QString path = qEnvironmentVariable("VELMOOR_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    bool pageOk = false;
    const int page = qEnvironmentVariableIntValue("VELMOOR_SCREENSHOT_PAGE", &pageOk);
    if (pageOk && page >= 0 && page < frame.TabView()->count()) {
        frame.TabView()->setCurrentIndex(page);
    }
    bool ok = false;
    int waitSeconds = qEnvironmentVariableIntValue("VELMOOR_SCREENSHOT_WAIT", &ok);
    if (!ok || waitSeconds <= 0) {
        waitSeconds = 20;
    }
    auto* timer = new QTimer(&frame);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, &frame, [&frame, timer, clock, path, waitSeconds] {
        bool allConnected = true;
        for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
            if (record->connectEnabled.load() != 0 && record->state.load() != StateConnected) {
                allConnected = false;
            }
        }
        if (!allConnected && clock->elapsed() < waitSeconds * 1000) {
            return;
        }
        timer->stop();
        // One more turn so the last events have reached the rows.
        QTimer::singleShot(300, &frame, [&frame, path] {
            frame.grab().save(path, "PNG");
            frame.close();
        });
    });
    timer->start(200);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmoor"));
    QApplication::setOrganizationName(QStringLiteral("Velmoor"));
    CMainFrame frame;
    if (!frame.OnCreate()) {
        return 0;
    }
    CloseOnTerminationSignals(frame);
    ScheduleScreenshot(frame);
    frame.show();
    QApplication::exec();
    return 1;
}
