// The main window at scale: N simulated devices in a child process, the console's main window
// (offscreen) over a temporary folder in this one, every server connected and every pane
// filled. Each of the four pages is shown in turn while a timer on the user interface thread
// measures how long the event loop stalls and how much CPU that thread uses.
//
//   ui_bench [--servers N] [--seconds-per-page S] [--sort-column C]
//
// Every pane is sorted by column C (default 1, the server name; -1 leaves them unsorted), so
// the panes' timed re-sorts run as they do for a user who clicked that header.
//
// Last line: servers=N stall_max_ms=... stall_p99_ms=... ui_cores=...
#include "bench/ChildDevices.h"
#include "mainframe/MainFrame.h"
#include "mainframe/ServerPane.h"
#include "platform/ProcessLimits.h"
#include "registry/KdxFile.h"
#include "uikit/EventLoop.h"
#include "uikit/ListSort.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kTickMs = 1; // period of the stall-measuring timer

// The configuration the console loads at start: every server on 127.0.0.1, connect checked.
bool WriteConfig(const QString& path, const std::vector<uint16_t>& ports) {
    std::string text = "[GENERAL]\nServer Count=" + std::to_string(ports.size()) + "\n";
    const auto words = EncodePasswordWords("9876", kDefaultPasswordMask);
    for (size_t i = 0; i < ports.size(); ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[SERVER_%04zu]\n", i);
        text += section;
        text += "Server Name=server " + std::to_string(i) +
                "\nAddress=127.0.0.1\nPort Number=" + std::to_string(ports[i]) +
                "\nHTTP Port Number=80\nID=admin\n";
        for (int w = 0; w < 4; ++w) {
            text += "Password " + std::to_string(w + 1) + "=" + std::to_string(words[w]) + "\n";
        }
        text += "Connection Checked=1\n";
    }
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}


} // namespace

int main(int argc, char** argv) {
    int servers = 1000;
    int secondsPerPage = 3;
    int sortColumn = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--servers") == 0) {
            servers = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seconds-per-page") == 0) {
            secondsPerPage = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sort-column") == 0) {
            sortColumn = std::atoi(argv[i + 1]);
        }
    }
    if (servers < 1 || secondsPerPage < 1 || sortColumn < -1) {
        std::fprintf(stderr,
                     "usage: ui_bench [--servers N] [--seconds-per-page S] [--sort-column C]\n");
        return 2;
    }
    platform::RaiseOpenFileLimit();

    // The devices run in a child process, forked before this one has any thread.
    devsim::DeviceOptions options;
    options.keepFirmwareBytes = false;
    options.maxRecorded = 64;
    ChildDevices simulated;
    if (!simulated.Start(servers, options)) {
        return 1;
    }
    const std::vector<uint16_t>& ports = simulated.Ports();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid() || !WriteConfig(folder.path() + "/Velmoor.kdx", ports)) {
        std::fprintf(stderr, "the configuration could not be written\n");
        return 1;
    }

    int connected = 0;
    std::vector<double> stalls;
    double uiCpu = 0;
    double wall = 1;
    {
        CMainFrame frame(folder.path());
        if (!frame.OnCreate()) {
            std::fprintf(stderr, "the main window could not be made\n");
            return 1;
        }
        frame.show();
        for (ServerPane* pane : frame.Panes()) {
            pane->SetSortColumn(sortColumn, kSortAscending);
        }
        QElapsedTimer startClock;
        startClock.start();
        auto connectedCount = [&frame] {
            int n = 0;
            for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
                n += record->state.load() == StateConnected ? 1 : 0;
            }
            return n;
        };
        uikit::TurnEventLoopUntil([&] { return connectedCount() == servers; }, 60000 + servers * 100);
        connected = connectedCount();
        std::printf("servers connected: %d of %d after %.1f s\n", connected, servers,
                    static_cast<double>(startClock.elapsed()) / 1000.0);
        // Every pane's rows get their first status values.
        uikit::TurnEventLoopUntil([] { return false; }, 2000);

        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QElapsedTimer tickClock;
        qint64 lastTickNs = -1;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = tickClock.nsecsElapsed();
            if (lastTickNs >= 0) {
                const double gapMs = static_cast<double>(now - lastTickNs) / 1e6;
                stalls.push_back(std::max(0.0, gapMs - kTickMs));
            }
            lastTickNs = now;
        });
        stalls.reserve(static_cast<size_t>(4 * secondsPerPage * 1000 / kTickMs + 16));

        const double cpuStart = ThreadCpuSeconds();
        QElapsedTimer windowClock;
        windowClock.start();
        tickClock.start();
        ticker.start(kTickMs);
        QEventLoop loop;
        const int pages = frame.TabView()->count();
        for (int page = 0; page < pages; ++page) {
            QTimer::singleShot(page * secondsPerPage * 1000, &frame,
                               [&frame, page] { frame.TabView()->setCurrentIndex(page); });
        }
        QTimer::singleShot(pages * secondsPerPage * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();
        uiCpu = ThreadCpuSeconds() - cpuStart;
        wall = static_cast<double>(windowClock.nsecsElapsed()) / 1e9;

        frame.close();
    }
    simulated.Stop();

    std::sort(stalls.begin(), stalls.end());
    const double stallMax = stalls.empty() ? 0.0 : stalls.back();
    const double stallP99 =
        stalls.empty() ? 0.0 : stalls[std::min(stalls.size() - 1, stalls.size() * 99 / 100)];
    std::printf("ticks measured: %zu over %.1f s\n", stalls.size(), wall);
    std::printf("servers=%d stall_max_ms=%.1f stall_p99_ms=%.1f ui_cores=%.3f\n", servers, stallMax,
                stallP99, uiCpu / wall);
    return connected == servers ? 0 : 1;
}
