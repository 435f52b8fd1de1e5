// The viewer component playing simulated cameras on loopback: decoded pictures a second of one
// 1920x1080 stream at 30 fps, the median delay from the camera's send to the decoded picture,
// the processor cores that 16 streams of 720x480 at 30 fps take (the whole process, the
// simulated cameras included), and the pictures a second of a 720x480 stream at 30 fps over
// the last 30 s of 120 s beside the connection manager's session to the same device. Last line:
// fps_1080=<x> latency_ms=<y> cores_16xd1=<z> fps_beside_manager=<w>
#include "connection/ConnectionManager.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/registry/ServerRecordSupport.h"
#include "viewer/ViewerCtrl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both measurements in main sleep this long, then divide by the elapsed time they clocked, so a
// late wake-up does not distort the rates.
constexpr auto kMeasure = std::chrono::seconds(10);

// The atomic count can be polled without the lock; delaysMs may be touched only while holding it,
// since pictures can arrive while main reads.
struct Counter : viewer::IPictureSink {
    std::atomic<uint64_t> pictures{0};
    std::mutex lock;
    std::vector<double> delaysMs;
    void OnPicture(const viewer::PicturePtr& picture) override {
        const auto now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count());
        const uint32_t sent = picture->opaque2; // the camera's send time, same clock
        {
            std::lock_guard<std::mutex> guard(lock);
            // The 32-bit microsecond clock wraps about every 71.6 minutes. Unsigned subtraction
            // survives one wrap: sent 4294967000 and now 704 give 1000, so 1.0 ms.
            delaysMs.push_back(static_cast<uint32_t>(now - sent) / 1000.0);
        }
        pictures.fetch_add(1);
    }
};

struct Viewer {
    viewer::CViewerCtrl ctrl;
    Counter counter;
    int32_t stream = 0;
    bool Open(uint16_t port) {
        viewer::CViewerView* view = nullptr;
        ctrl.GetViewObject(&view);
        // The sink is set before the stream opens, so the first picture already has a receiver.
        view->SetPictureSink(&counter);
        const std::string address = "quevo://127.0.0.1:" + std::to_string(port) + "//video1+audio1";
        if (ctrl.OpenStream(address, "admin", "9876", &stream) != viewer::kViewerOk) {
            return false;
        }
        view->AttachStream(0, 0, stream);
        return true;
    }
};

// User plus system time of all threads so far; only the difference of two calls is meaningful.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The 60 seconds are one deadline shared by all viewers. Waiting on them in turn works because
// counts only grow.
bool WaitPictures(const std::vector<std::unique_ptr<Viewer>>& viewers, uint64_t count) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (const auto& v : viewers) {
        while (v->counter.pictures.load() < count) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

// Cameras of `count` devices at resolution `code`, 30 fps, each watched by its own viewer.
struct Scene {
    // Declared before the viewers, so it is destroyed after them.
    devsim::DeviceSimulator sim;
    std::vector<std::unique_ptr<Viewer>> viewers;
    bool Start(int count, uint8_t code) {
        devsim::DeviceOptions options;
        options.params[0x0202] = {code};
        const int first = sim.AddDevices(count, options);
        if (first < 0) {
            return false;
        }
        for (int d = first; d < first + count; ++d) {
            sim.StartCamera(d);
            // Held by pointer, so the counter address given to the view stays valid when the
            // vector grows.
            viewers.push_back(std::make_unique<Viewer>());
            if (!viewers.back()->Open(sim.Port(d))) {
                return false;
            }
        }
        // About one second of pictures per viewer keeps connecting and start-up out of the
        // measurement.
        return WaitPictures(viewers, 30);
    }
};

// The manager's events are not looked at.
struct QuietSink : IServerEventSink {
    void Post(ServerEventCode, const ServerRecordPtr&) override {}
    void PostError(ServerErrorCode, const ServerRecordPtr&) override {}
    void Send(ServerEventCode, const ServerRecordPtr&) override {}
};

// A popup's stream and a connected manager session to one camera device for 120 s: the
// stream's pictures a second over the last 30 s. -1 when nothing connects.
double FpsBesideManager() {
    devsim::DeviceSimulator sim;
    const int device = sim.AddDevice();
    if (device < 0) {
        return -1;
    }
    sim.StartCamera(device);
    ServerList servers;
    ServerRecordPtr record = MakeServer("camera", "127.0.0.1", 1, std::to_string(sim.Port(device)));
    servers.Add(record);
    QuietSink sink;
    CConnectionManager manager;
    if (manager.Start(&sink, servers, "") != 1) {
        return -1;
    }
    const auto start = Clock::now();
    while (record->state != StateConnected && Clock::now() < start + std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double fps = -1;
    if (record->state == StateConnected) {
        Viewer viewer;
        if (viewer.Open(sim.Port(device))) {
            std::this_thread::sleep_for(std::chrono::seconds(90));
            const uint64_t before = viewer.counter.pictures.load();
            const auto from = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(30));
            fps = (viewer.counter.pictures.load() - before) /
                  std::chrono::duration<double>(Clock::now() - from).count();
        }
    }
    manager.Stop();
    return fps;
}

} // namespace

int main() {
    double fps1080 = 0;
    double latency = 0;
    {
        Scene scene;
        if (!scene.Start(1, 17)) {
            std::printf("viewer_bench: no 1080p pictures\n");
            return 1;
        }
        Counter& c = scene.viewers[0]->counter;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            c.delaysMs.clear();
        }
        const uint64_t before = c.pictures.load();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasure);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fps1080 = (c.pictures.load() - before) / seconds;
        std::lock_guard<std::mutex> guard(c.lock);
        std::vector<double> d = c.delaysMs;
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        latency = d.empty() ? 0 : d[d.size() / 2];
    }
    double cores = 0;
    {
        Scene scene;
        if (!scene.Start(16, 0)) {
            std::printf("viewer_bench: no pictures on 16 streams\n");
            return 1;
        }
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasure);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cores = (CpuSeconds() - cpu) / seconds;
    }
    const double besideManager = FpsBesideManager();
    if (besideManager < 0) {
        std::printf("viewer_bench: no stream beside the manager's session\n");
        return 1;
    }
    std::printf("fps_1080=%.1f latency_ms=%.1f cores_16xd1=%.2f fps_beside_manager=%.1f\n", fps1080,
                latency, cores, besideManager);
    return 0;
}
