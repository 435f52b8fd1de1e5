// The PC's half of the network test: datagrams, loss counting, the paced sender and the
// counting receiver on one UDP socket.
#include "connection/NetworkTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nettest {
namespace {

// Atomic, so a reader and a setter on different threads need no lock. A change does not move an
// open link, because Open takes its port as an argument.
std::atomic<uint16_t> g_pcPort{kDefaultPcPort};

uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One datagram every 8 kbit: the time between two datagrams at `kbps`.
std::chrono::nanoseconds DatagramInterval(int32_t kbps) {
    // At 1000 kbps the result is 8,000,000 ns, one datagram every 8 ms; rates under kMinBitrate
    // are paced as kMinBitrate.
    const int64_t rate = kbps < kMinBitrate ? kMinBitrate : kbps;
    return std::chrono::nanoseconds(8'000'000'000LL / rate);
}

// A sender that fell this far behind (a stalled machine) starts pacing afresh, so it never
// bursts to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

// Arrivals this many in a row far behind the newest mean the device's numbering jumped
// ahead by more than half the range: the counter follows it.
constexpr int kResyncArrivals = 8;

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

uint16_t PcPort() {
    return g_pcPort.load();
}

void SetPcPort(uint16_t port) {
    g_pcPort.store(port);
}

void BuildDatagram(uint32_t sequence, uint8_t (&datagram)[kDatagramSize]) {
    std::memset(datagram, 0, sizeof datagram);
    PutLe32(datagram, kMarker);
    PutLe32(datagram + 4, sequence);
}

// The size is checked before any byte is read. Only the first 8 bytes count, so longer datagrams
// pass whatever their filling holds.
std::optional<uint32_t> DatagramSequence(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 8 || GetLe32(data) != kMarker) {
        return std::nullopt;
    }
    const uint32_t sequence = GetLe32(data + 4);
    if (sequence >= kSequenceCount) {
        return std::nullopt;
    }
    return sequence;
}

// `newest_` is an unwrapped number that keeps growing past the range, while `waited_` maps each
// skipped number to the second it was missed in. A skipped number is counted once: as received if
// it still comes, as lost when it leaves the window or grows too old.
void SequenceCounter::Add(uint32_t sequence) {
    if (sequence >= kSequenceCount) {
        return;
    }
    // The first arrival sets the base, so joining a running stream counts no loss for the numbers
    // before it.
    if (!started_) {
        started_ = true;
        newest_ = sequence;
        ++received_;
        return;
    }
    constexpr int64_t n = kSequenceCount;
    const int64_t newestNumber = ((newest_ % n) + n) % n;
    // Distance modulo the range: with the newest at n - 1 and 0 arriving, `ahead` is 1, so the
    // wrap is an ordinary step.
    const int64_t ahead = (static_cast<int64_t>(sequence) - newestNumber + n) % n;
    if (ahead == 0) {
        return; // the newest again
    }
    if (ahead < n / 2) {
        const int64_t skipped = ahead - 1;
        // Only the last kWindow skipped numbers are waited for, which bounds the map. With kWindow
        // + 5 skipped, the oldest 5 are lost at once and waiting starts at `newest_` + 6.
        const int64_t waitedFrom = newest_ + 1 + (skipped > kWindow ? skipped - kWindow : 0);
        lost_ += static_cast<int32_t>(waitedFrom - (newest_ + 1));
        for (int64_t number = waitedFrom; number < newest_ + ahead; ++number) {
            waited_.emplace(number, second_);
        }
        newest_ += ahead;
        ++received_;
        while (!waited_.empty() && waited_.begin()->first < newest_ - kWindow) {
            waited_.erase(waited_.begin());
            ++lost_;
        }
        stale_.clear();
        return;
    }
    const int64_t behind = n - ahead;
    // With the newest at 14 and 12 arriving, `behind` is 2 and number 12 is taken off the list. It
    // was not yet counted as lost, so `lost_` needs no correction.
    if (waited_.erase(newest_ - behind) != 0) {
        ++received_; // late, but it came
        stale_.clear();
        return;
    }
    if (behind <= kWindow) {
        return; // a repeat
    }
    // Far behind: a very old repeat, or numbering that jumped ahead. Several in a row are the
    // latter; the counter restarts from the first of them.
    stale_.push_back(sequence);
    if (stale_.size() < kResyncArrivals) {
        return;
    }
    // Emptied before the replay below, because Add itself fills and clears `stale_`.
    const std::vector<uint32_t> arrivals = std::move(stale_);
    stale_.clear();
    const int64_t jump = (static_cast<int64_t>(arrivals.front()) - newestNumber + n) % n;
    // Everything still waited for is given up, plus the numbers jumped over; the arrival that ends
    // the jump is received, hence the - 1.
    lost_ += static_cast<int32_t>(waited_.size() + static_cast<size_t>(jump - 1));
    waited_.clear();
    newest_ += jump;
    ++received_;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        // At most seven arrivals are replayed, too few to reach kResyncArrivals again, so the
        // recursion stays one level deep.
        Add(arrivals[i]);
    }
}

// A number missed in second 4 survives the call that closes second 4 and is lost in the one that
// closes second 5, so a late datagram has at least a full second to come. Only the two counts are
// reset; the numbering carries on.
SecondCounts SequenceCounter::TakeSecond() {
    for (auto it = waited_.begin(); it != waited_.end();) {
        if (it->second < second_) {
            it = waited_.erase(it);
            ++lost_;
        } else {
            ++it;
        }
    }
    ++second_;
    const SecondCounts counts{received_, lost_};
    received_ = 0;
    lost_ = 0;
    return counts;
}

NetworkTestLink::~NetworkTestLink() {
    Stop();
}

bool NetworkTestLink::Open(uint16_t port, std::string* error) {
    Stop();
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        if (error != nullptr) {
            *error = ErrnoText("socket");
        }
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof local;
    // getsockname overwrites `local` with the bound address, so port 0 ends up as the port the
    // system picked.
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (error != nullptr) {
            *error = ErrnoText("bind");
        }
        Stop();
        return false;
    }
    // Wakes the receiver out of poll, which the condition variable cannot do.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        if (error != nullptr) {
            *error = ErrnoText("eventfd");
        }
        Stop();
        return false;
    }
    localPort_ = ntohs(local.sin_port);
    return true;
}

bool NetworkTestLink::StartSender(uint32_t address, uint16_t port, int32_t kbps) {
    if (!IsOpen() || WorkerRunning()) {
        return false;
    }
    // Stop, which Open also runs, leaves the flag set; a new worker would end at once without
    // this.
    stop_ = false;
    bitrate_ = kbps;
    sent_ = 0;
    worker_ = std::thread([this, address, port] { SenderLoop(address, port); });
    return true;
}

void NetworkTestLink::SetBitrate(int32_t kbps) {
    bitrate_ = kbps;
}

bool NetworkTestLink::StartReceiver(SecondReport report) {
    if (!IsOpen() || WorkerRunning()) {
        return false;
    }
    stop_ = false;
    worker_ = std::thread([this, report = std::move(report)] { ReceiverLoop(report); });
    return true;
}

// Joins the worker, so it must not be called from the report callback, which runs on that thread.
// The link is closed afterwards and needs Open before another start.
void NetworkTestLink::Stop() {
    {
        // Under the mutex the flag cannot change between SleepUntil's check and its wait, where
        // the notification would be missed.
        std::lock_guard<std::mutex> guard(sleepMutex_);
        stop_ = true;
    }
    sleepWake_.notify_all();
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
    // The worker must be gone before the descriptors close, or it could use a number the system
    // has given to another file.
    if (worker_.joinable()) {
        worker_.join();
    }
    for (int* fd : {&socket_, &wakeFd_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    localPort_ = 0;
}

bool NetworkTestLink::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    return !sleepWake_.wait_until(lock, deadline, [this] { return stop_.load(); });
}

void NetworkTestLink::SenderLoop(uint32_t address, uint16_t port) {
    using Clock = std::chrono::steady_clock;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    uint8_t datagram[kDatagramSize];
    uint32_t sequence = 0;
    int32_t rate = bitrate_.load();
    Clock::time_point next = Clock::now(); // the first datagram goes at once
    while (SleepUntil(next)) {
        BuildDatagram(sequence, datagram);
        // The number advances only after a full send, so a failed send leaves no gap that the
        // receiver would count as loss.
        if (sendto(socket_, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(sizeof datagram)) {
            sequence = (sequence + 1) % kSequenceCount;
            sent_.fetch_add(1);
        }
        // A new rate spaces the datagrams from the last one on.
        rate = bitrate_.load();
        // Added to the planned time, not to the present one, so late wake-ups do not slow the
        // average rate.
        next += DatagramInterval(rate);
        const Clock::time_point now = Clock::now();
        if (now - next > kMaxLag) {
            next = now;
        }
    }
}

void NetworkTestLink::ReceiverLoop(SecondReport report) {
    using Clock = std::chrono::steady_clock;
    SequenceCounter counter;
    Clock::time_point nextSecond = Clock::now() + std::chrono::seconds(1);
    uint8_t buffer[kDatagramSize];
    while (!stop_.load()) {
        const Clock::time_point now = Clock::now();
        if (now >= nextSecond) {
            nextSecond += std::chrono::seconds(1);
            // After a stall of over a second, one report covers the whole gap instead of several
            // in a row.
            if (nextSecond <= now) {
                nextSecond = now + std::chrono::seconds(1);
            }
            report(counter.TakeSecond());
            continue;
        }
        // The cast rounds down: with 0.4 ms left it gives 0, and poll would spin without the extra
        // millisecond.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextSecond - now).count() + 1;
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait)) <= 0 || (fds[1].revents & POLLIN) != 0) {
            continue; // time-out, interruption or Stop: the loop looks again
        }
        // The limit lets the loop get back to the second's report and the stop flag under a steady
        // flood; what is left makes the next poll return at once.
        for (int i = 0; i < 256; ++i) {
            const ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
            if (size < 0) {
                break; // drained, or an error the next datagram may not have
            }
            if (const auto sequence = DatagramSequence(buffer, static_cast<size_t>(size))) {
                counter.Add(*sequence);
            }
        }
    }
}

} // namespace nettest
