// IP discovery at scale: N simulated devices in a child process answer on loopback (through
// 127.255.255.255, the console's discovery destination here), and the console's own IP
// discovery dialog (offscreen) takes their replies as it would list them. One Discover after
// the opening request's replies have settled; the listed count is the dialog's "Device(s)
// found".
//
//   discovery_bench [--devices N] [--responders R]
//
// The devices are shared out over R responder sockets (default 10), which answer each
// request at once, so the replies arrive as one burst. A probe timer due every millisecond
// measures how long the interface thread was held between its turns (taking replies,
// re-sorting, painting), from the Discover until the replies have settled.
//
// Last line: devices=N listed=M discover_s=S longest_pause_ms=P (S: from the Discover to the
// last reply taken; P: the longest gap between two turns of the probe)
#include "bench/ChildDevices.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"
#include "uikit/DialogSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr int kQuietMs = 3000; // no reply for this long: the intake has settled
constexpr int kSettleCapMs = 60000;

struct Intake {
    double seconds = 0;        // from the start to the last reply taken
    double longestPauseMs = 0; // the longest the event loop did not turn
};

// Runs `start`, then the event loop until the dialog has taken no reply for kQuietMs. The
// probe's first turn also measures `start` itself.
Intake Settle(const CIpDiscoveryDlg& dialog, const std::function<void()>& start) {
    QElapsedTimer total;
    QElapsedTimer quiet;
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    int seen = dialog.DeviceRepliesSeen();
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
        if (dialog.DeviceRepliesSeen() != seen) {
            seen = dialog.DeviceRepliesSeen();
            quiet.restart();
        }
        if (quiet.elapsed() >= kQuietMs || total.elapsed() >= kSettleCapMs) {
            loop.quit();
        }
    });
    total.start();
    quiet.start();
    sinceTurn.start();
    start();
    probe.start();
    loop.exec();
    return {static_cast<double>(total.elapsed() - quiet.elapsed()) / 1000.0,
            static_cast<double>(longestNs) / 1e6};
}

int Listed(const CIpDiscoveryDlg& dialog) {
    const auto* count =
        dialog.findChild<QLabel*>(QString::number(CIpDiscoveryDlg::IDC_DEVICE_COUNT));
    return count != nullptr ? count->text().toInt() : -1;
}

} // namespace

int main(int argc, char** argv) {
    int devices = 1000;
    int responders = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--devices") == 0) {
            devices = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--responders") == 0) {
            responders = std::atoi(argv[i + 1]);
        }
    }
    if (devices < 1 || devices > 0xFFFFFF || responders < 1 || responders > devices) {
        std::fprintf(stderr, "usage: discovery_bench [--devices N] [--responders R]\n");
        return 2;
    }

    const uint16_t port = devsim::FreeUdpPort();
    ChildDevices child; // forked before any thread of this process
    if (port == 0 || !child.StartDiscovery(devices, responders, port)) {
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    DiscoverySettings settings;
    settings.destination = "127.255.255.255";
    settings.port = port;
    SetDiscoverySettings(settings);
    int notices = 0;
    seams::SetMessageBoxHandler([&notices](const seams::MessageBoxRequest& request) {
        ++notices;
        std::fprintf(stderr, "message: %s\n", request.text.toLocal8Bit().constData());
        return QMessageBox::Ok;
    });

    CIpDiscoveryDlg dialog(nullptr);
    dialog.SetSearchOptions(0, 2); // sort by IP address, no collision notices
    const Intake opening = Settle(dialog, [&dialog] { dialog.show(); }); // the opening request
    std::printf("opening request: listed=%d in %.2f s, longest pause %.1f ms\n", Listed(dialog),
                opening.seconds, opening.longestPauseMs);

    const int before = dialog.DeviceRepliesSeen();
    const Intake discover = Settle(dialog, [&dialog] { dialog.OnDiscover(); });
    std::printf("Discover: %d replies taken in %.2f s, %d messages\n",
                dialog.DeviceRepliesSeen() - before, discover.seconds, notices);
    const int listed = Listed(dialog);
    dialog.OnClose();
    std::printf("devices=%d listed=%d discover_s=%.2f longest_pause_ms=%.1f\n", devices, listed,
                discover.seconds, discover.longestPauseMs);
    return 0;
}
