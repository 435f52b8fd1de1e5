// Connection manager at scale: N simulated devices in a child process, the manager with its
// product timings in this one. Measures the time until every server is Connected, the status
// poll interval per server, and this process's CPU use and peak memory.
//
//   manager_bench [--devices N] [--seconds S]
//
// Last line: devices=N connected_s=... poll_interval_mean_s=... poll_interval_max_s=...
//            cpu_cores=... rss_mb=...
#include "bench/ChildDevices.h"
#include "connection/ConnectionManager.h"
#include "platform/ProcessLimits.h"
#include "tests/registry/ServerRecordSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Records the time of every status event per server, and nothing else.
class PollSink : public IServerEventSink {
  public:
    // Disconnects count from the start of the run, while status events count only once measuring
    // is on, so the connecting phase leaves no intervals. The first event of a server sets its
    // starting point only: events at 1.0, 3.0 and 5.5 s give two intervals, 2.0 and 2.5, with a
    // mean of 2.25.
    void Post(ServerEventCode code, const ServerRecordPtr& record) override {
        if (code == WP_CA_DISCONNECTED) {
            ++disconnects_;
        }
        if (code != WP_CA_STATUS || !measuring_) {
            return;
        }
        // The time is taken before the lock, so waiting for the mutex does not lengthen this
        // event's interval.
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        // A new key gets a default time point, which the next test reads as no earlier event. Keys
        // are plain addresses; main's `records` keeps the records alive, so no address is reused
        // during a run.
        auto& last = last_[record.get()];
        if (last != Clock::time_point{}) {
            const double interval = std::chrono::duration<double>(now - last).count();
            sum_ += interval;
            max_ = std::max(max_, interval);
            ++count_;
        }
        last = now;
    }
    void PostError(ServerErrorCode, const ServerRecordPtr&) override {}
    void Send(ServerEventCode, const ServerRecordPtr&) override {}

    void StartMeasuring() { measuring_ = true; }
    size_t Disconnects() const { return disconnects_; }
    // Takes the lock because main calls this while the manager is still running and may post.
    // Without any interval the mean is 0 and not a division by zero.
    void Result(double& mean, double& max, size_t& count) {
        std::lock_guard<std::mutex> guard(mutex_);
        count = count_;
        mean = count_ > 0 ? sum_ / static_cast<double>(count_) : 0.0;
        max = max_;
    }

  private:
    // Atomic because these two are read and written outside the mutex; the fields below `mutex_`
    // are touched only under it.
    std::atomic<bool> measuring_{false};
    std::atomic<size_t> disconnects_{0};
    std::mutex mutex_;
    std::map<const ServerRecord*, Clock::time_point> last_;
    double sum_ = 0;
    double max_ = 0;
    size_t count_ = 0;
};

// User plus system time of all threads of this process; RUSAGE_SELF leaves out the child with the
// devices.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's threads now, from /proc; 0 when it cannot be read.
int ThreadCount() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    int threads = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) {
            break;
        }
    }
    std::fclose(status);
    return threads;
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark, so memory freed before the call
// still counts.
double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    int devices = 500;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--devices") == 0) {
            devices = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        }
    }
    if (devices < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: manager_bench [--devices N] [--seconds S]\n");
        return 2;
    }
    platform::RaiseOpenFileLimit();

    // The devices run in a child process, forked before this one has any thread, so that the
    // CPU and memory figures are the console's alone.
    devsim::DeviceOptions options;
    options.keepFirmwareBytes = false;
    ChildDevices simulated;
    if (!simulated.Start(devices, options)) {
        return 1;
    }
    const std::vector<uint16_t>& ports = simulated.Ports();

    ServerList servers;
    std::vector<ServerRecordPtr> records;
    for (int i = 0; i < devices; ++i) {
        ServerRecordPtr record =
            MakeServer("server " + std::to_string(i), "127.0.0.1", 1, std::to_string(ports[i]));
        servers.Add(record);
        records.push_back(record);
    }

    PollSink sink;
    CConnectionManager manager;
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    if (manager.Start(&sink, servers, "") != 1) {
        std::fprintf(stderr, "the manager did not start\n");
        return 1;
    }
    // Everything Connected, or give up after a generous limit.
    const auto limit = start + std::chrono::seconds(60 + devices / 10);
    size_t connected = 0;
    while (Clock::now() < limit) {
        connected = static_cast<size_t>(
            std::count_if(records.begin(), records.end(),
                          [](const ServerRecordPtr& r) { return r->state == StateConnected; }));
        if (connected == records.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double connectedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double connectCpu = CpuSeconds() - cpuStart;

    sink.StartMeasuring();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    double mean = 0;
    double max = 0;
    size_t intervals = 0;
    sink.Result(mean, max, intervals);
    const int threads = ThreadCount();

    manager.Stop();
    quevo_peer_pool_destroy();
    simulated.Stop();

    std::printf("servers connected: %zu of %d; poll intervals measured: %zu; sessions lost: %zu; "
                "CPU while connecting: %.2f s, while polling: %.2f cores; threads: %d\n",
                connected, devices, intervals, sink.Disconnects(), connectCpu,
                (cpu - connectCpu) / std::max(wall - connectedSeconds, 1e-3), threads);
    std::printf("devices=%d connected_s=%.2f poll_interval_mean_s=%.3f poll_interval_max_s=%.3f "
                "cpu_cores=%.2f rss_mb=%.1f\n",
                devices, connectedSeconds, mean, max, cpu / wall, PeakRssMb());
    return connected == records.size() ? 0 : 1;
}
