// Connection manager Stop while many servers connect to one device whose connects hang (a
// loopback listener with a full accept queue), with the product's timings: the time Stop
// takes, which bounds how long the window is held when it closes.
//
//   stop_bench [--servers N]
//
// Last line: servers=N stop_s=...
#include "connection/ConnectionManager.h"
#include "tests/devsim/HangingListener.h"
#include "tests/registry/ServerRecordSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

class NullSink : public IServerEventSink {
  public:
    void Post(ServerEventCode, const ServerRecordPtr&) override {}
    void PostError(ServerErrorCode, const ServerRecordPtr&) override {}
    void Send(ServerEventCode, const ServerRecordPtr&) override {}
};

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
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("servers=%d stop_s=%.3f\n", count, seconds);
    return 0;
}
