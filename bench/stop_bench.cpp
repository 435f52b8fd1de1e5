// Connection manager Stop with the product's timings, the time it takes bounding how long the
// window is held when it closes: first while many servers connect to one device whose connects
// hang (a loopback listener with a full accept queue), then while a settings read of the
// manager's (10 s per read) waits on a connected device that has fallen silent.
//
//   stop_bench [--servers N]
//
// Last line: servers=N stop_s=... silent_command_stop_s=...
#include "connection/ConnectionManager.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/HangingListener.h"
#include "tests/registry/ServerRecordSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

class NullSink : public IServerEventSink {
  public:
    void Post(ServerEventCode, const ServerRecordPtr&) override {}
    void PostError(ServerErrorCode, const ServerRecordPtr&) override {}
    void Send(ServerEventCode, const ServerRecordPtr&) override {}
};

double SecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Stop while the manager's settings read of a silent device waits for its reply; -1 when the
// scene could not be set up.
double SilentCommandStop() {
    devsim::DeviceSimulator sim;
    sim.AddDevices(1);
    ServerList servers;
    ServerRecordPtr record = MakeServer("silent", "127.0.0.1", 1, std::to_string(sim.Port(0)));
    servers.Add(record);
    NullSink sink;
    CConnectionManager manager;
    if (manager.Start(&sink, servers, "") != 1) {
        return -1;
    }
    auto waitFor = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    if (!waitFor([&] { return record->state.load() == StateConnected; })) {
        manager.Stop();
        return -1;
    }
    devsim::DeviceFaults silent;
    silent.stall = true;
    silent.stopKeepAlives = true;
    sim.SetFaults(0, silent);
    const size_t asked = sim.CountReceived(0, devsim::kCmdParamRead);
    std::atomic<int> read{-1};
    if (manager.ReadSettingsInBackground(record, [&read](int result) { read = result; }) != 1 ||
        !waitFor([&] { return sim.CountReceived(0, devsim::kCmdParamRead) > asked; })) {
        manager.Stop();
        return -1;
    }
    const auto started = std::chrono::steady_clock::now();
    manager.Stop();
    const double seconds = SecondsSince(started);
    return read == 0 ? seconds : -1; // the read was waiting, and Stop failed it
}

} // namespace

int main(int argc, char** argv) {
    int count = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--servers") == 0) {
            count = std::atoi(argv[i + 1]);
        }
    }
    devsim::HangingListener device;
    ServerList servers;
    std::vector<ServerRecordPtr> records;
    for (int i = 0; i < count; ++i) {
        ServerRecordPtr record = MakeServer("server " + std::to_string(i), "127.0.0.1", 1,
                                            std::to_string(device.Port()));
        servers.Add(record);
        records.push_back(record);
    }
    NullSink sink;
    CConnectionManager manager;
    if (manager.Start(&sink, servers, "") != 1) {
        std::fprintf(stderr, "stop_bench: the manager does not start\n");
        return 1;
    }
    // Every server's connect thread is waiting: one connecting, the others queued behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int waiting = 0;
        for (const ServerRecordPtr& record : records) {
            waiting += record->connectThreadRunning.load() != 0 ? 1 : 0;
        }
        if (waiting == count || std::chrono::steady_clock::now() > deadline) {
            std::printf("connect threads waiting: %d of %d\n", waiting, count);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto started = std::chrono::steady_clock::now();
    manager.Stop();
    const double seconds = SecondsSince(started);
    const double silentSeconds = SilentCommandStop();
    std::printf("servers=%d stop_s=%.3f silent_command_stop_s=%.3f\n", count, seconds,
                silentSeconds);
    return silentSeconds < 0 ? 1 : 0;
}
