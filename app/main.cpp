// The console's entry point: one main window; exit code 1 after a normal close, 0 when the
// window cannot be made.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Screenshot.h"
#include "mainframe/MainFrame.h"
#include "platform/ProcessLimits.h"
#include "provisioning/DiscoveryStartup.h"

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

// Where IP discovery sends its requests and listens, from the environment once at start.
void ApplyDiscoverySetting() {
    DiscoverySettings settings;
    std::string problem;
    if (!ApplyDiscoveryEnvironment(std::getenv(kDiscoveryDestinationVariable),
                                   std::getenv(kDiscoveryPortVariable), settings, problem)) {
        std::fprintf(stderr, "velmoor: %s\n", problem.c_str());
    }
    SetDiscoverySettings(settings);
}

} // namespace

int main(int argc, char* argv[]) {
    // About six descriptors per connected server: the usual soft limit would end the program
    // inside the toolkit long before a large site is connected.
    platform::RaiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmoor"));
    QApplication::setOrganizationName(QStringLiteral("Velmoor"));
    ApplyDiscoverySetting();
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
