// Shared by the discovery dialog suites: the transport pointed at the loopback broadcast on a
// port of the test's own, simulated devices answering there, and answers for modal dialogs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "connection/Discovery.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace discoverytest {

inline uint32_t Ip(const char* text) {
    uint32_t value = 0;
    DiscoveryAddressFromText(text, value);
    return value;
}

inline devsim::DiscoveryDevice Device(uint8_t last, const char* ip, const char* model = "VS-2200",
                                      const char* mask = "255.255.255.0",
                                      const char* gateway = "192.168.10.1") {
    devsim::DiscoveryDevice device;
    device.mac = {0x02, 0x5A, 0x3C, 0x00, 0x00, last};
    device.ipAddress = Ip(ip);
    device.subnetMask = Ip(mask);
    device.gateway = Ip(gateway);
    device.model = model;
    device.firmware = "2.4.1";
    return device;
}

// Runs `act` on the first modal widget of type Dialog once it is shown (the caller then runs
// the code that opens it).
template <typename Dialog> void WhenModal(std::function<void(Dialog&)> act) {
    auto* timer = new QTimer(frametest::App());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

// Discovery on a free port with the loopback broadcast as destination; the simulated devices
// listen and answer there.
class DiscoveryFixture {
  public:
    DiscoveryFixture() {
        frametest::App();
        port = devsim::FreeUdpPort();
        DiscoverySettings settings;
        settings.destination = "127.255.255.255";
        settings.port = port;
        SetDiscoverySettings(settings);
    }
    ~DiscoveryFixture() {
        StopDiscovery();
        SetDiscoveryPollFunction({});
        responders.clear();
    }
    devsim::DiscoveryResponder& StartResponder(std::vector<devsim::DiscoveryDevice> devices) {
        responders.push_back(std::make_unique<devsim::DiscoveryResponder>(std::move(devices)));
        EXPECT_TRUE(responders.back()->Start(port));
        return *responders.back();
    }

    uint16_t port = 0;
    std::vector<std::unique_ptr<devsim::DiscoveryResponder>> responders;
};

} // namespace discoverytest
