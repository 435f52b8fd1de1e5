// The PC's half of the network test: the test datagram, a sequence counter that counts as lost
// only the numbers that never came, and one UDP link that either sends paced datagrams to the
// device or counts the device's datagrams second by second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

constexpr uint32_t kMarker = 0x68B52C5A;
constexpr size_t kDatagramSize = 1000;
constexpr uint32_t kSequenceCount = 10000; // sequence numbers run 0 to 9999, then 0 again
constexpr uint16_t kDefaultPcPort = 9999;
constexpr int32_t kMinBitrate = 8; // kbit/s: one datagram a second
constexpr int32_t kMaxBitrate = 4000;

// The UDP port the PC's side binds (kDefaultPcPort until a setting changes it; 0 picks a free
// port, which tests use).
uint16_t PcPort();
void SetPcPort(uint16_t port);

// The 1000-byte datagram: marker and sequence number little-endian, then zero bytes.
void BuildDatagram(uint32_t sequence, uint8_t (&datagram)[kDatagramSize]);
// The sequence number of a test datagram; none for a short datagram, another marker or a
// number outside 0 to 9999.
std::optional<uint32_t> DatagramSequence(const uint8_t* data, size_t size);

// Datagrams received and lost over one second.
struct SecondCounts {
    int32_t received = 0;
    int32_t lost = 0;
};

// Counts test datagrams by their sequence numbers. A number counts once when it first
// arrives, late or not; a repeated one counts nothing. A missing number is lost when it has
// still not come by the end of the next second, or when it falls too far behind the newest.
class SequenceCounter {
  public:
    // Most numbers waited for at once; numbers further behind the newest count as lost.
    static constexpr uint32_t kWindow = 2048;

    void Add(uint32_t sequence);
    // The counts since the last call; numbers missing since before that call become lost.
    SecondCounts TakeSecond();

  private:
    bool started_ = false;
    int64_t newest_ = 0;                 // unwrapped sequence of the newest number
    std::map<int64_t, uint64_t> waited_; // missing numbers (unwrapped) and the second they went
    uint64_t second_ = 0;
    int32_t received_ = 0;
    int32_t lost_ = 0;
    std::vector<uint32_t> stale_; // arrivals in a row far behind the newest
};

// One UDP socket bound on every local address, with at most one worker: the sender (PC to
// device) or the receiver (device to PC). Every method is for one controlling thread; the
// receiver's report runs on the receiver thread.
class NetworkTestLink {
  public:
    using SecondReport = std::function<void(const SecondCounts&)>;

    NetworkTestLink() = default;
    ~NetworkTestLink(); // stops and joins the worker
    NetworkTestLink(const NetworkTestLink&) = delete;
    NetworkTestLink& operator=(const NetworkTestLink&) = delete;

    // Binds the socket to `port` (0: a free one). False, with the reason, when it cannot.
    bool Open(uint16_t port, std::string* error);
    bool IsOpen() const { return socket_ >= 0; }
    uint16_t LocalPort() const { return localPort_; }
    bool WorkerRunning() const { return worker_.joinable(); }

    // Sends test datagrams to address:port (host byte order) at `kbps`, paced evenly by the
    // monotonic clock. False when the socket is not open or a worker already runs.
    bool StartSender(uint32_t address, uint16_t port, int32_t kbps);
    // A new rate for the sender, from the next datagram on.
    void SetBitrate(int32_t kbps);
    // Counts the datagrams that arrive and reports each second's counts. False as above.
    bool StartReceiver(SecondReport report);
    // Stops and joins the worker and closes the socket; safe to call again.
    void Stop();

    uint64_t DatagramsSent() const { return sent_.load(); }

  private:
    void SenderLoop(uint32_t address, uint16_t port);
    void ReceiverLoop(SecondReport report);
    // Waits until `deadline` or Stop; false when stopped.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);

    int socket_ = -1;
    int wakeFd_ = -1; // eventfd: wakes the receiver's wait at Stop
    uint16_t localPort_ = 0;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> bitrate_{kMinBitrate};
    std::atomic<uint64_t> sent_{0};
    std::mutex sleepMutex_;
    std::condition_variable sleepWake_;
};

} // namespace nettest
