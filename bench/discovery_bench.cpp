// IP discovery at scale: N simulated devices in a child process answer on loopback (through
// 127.255.255.255, the console's discovery destination here), and the console's own IP
// discovery dialog (offscreen) takes their replies as it would list them. One Discover after
// the opening request's replies have settled; the listed count is the dialog's "Device(s)
// found".
//
//   discovery_bench [--devices N] [--responders R]
//
// The devices are shared out over R responder sockets (default 10), which answer each
// request at once, so the replies arrive as one burst.
//
// Last line: devices=N listed=M
#include "bench/ChildDevices.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"
#include "uikit/DialogSeams.h"
#include "uikit/EventLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kQuietMs = 3000; // no reply for this long: the intake has settled
constexpr int kSettleCapMs = 60000;

// Turns the event loop until the dialog has taken no reply for kQuietMs; the time taken.
double Settle(const CIpDiscoveryDlg& dialog) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = dialog.DeviceRepliesSeen();
    uikit::TurnEventLoopUntil(
        [&] {
            if (dialog.DeviceRepliesSeen() != seen) {
                seen = dialog.DeviceRepliesSeen();
                quiet.restart();
            }
            return quiet.elapsed() >= kQuietMs;
        },
        kSettleCapMs);
    return static_cast<double>(total.elapsed() - quiet.elapsed()) / 1000.0;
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
    dialog.show();                 // sends the opening request
    const double opening = Settle(dialog);
    std::printf("opening request: listed=%d in %.2f s\n", Listed(dialog), opening);

    const int before = dialog.DeviceRepliesSeen();
    dialog.OnDiscover();
    const double discover = Settle(dialog);
    std::printf("Discover: %d replies taken in %.2f s, %d messages\n",
                dialog.DeviceRepliesSeen() - before, discover, notices);
    const int listed = Listed(dialog);
    dialog.OnClose();
    std::printf("devices=%d listed=%d\n", devices, listed);
    return 0;
}
