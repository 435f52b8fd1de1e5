// The PC's half of the network test: datagram layout, loss counted from the numbers that never
// came, and the paced sender and counting receiver over loopback.
#include "connection/NetworkTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// BuildDatagram must write the whole buffer: four marker bytes, the sequence as a little-endian
// 32-bit number (0x1234 becomes 34 12 00 00), then zeros to the end.
TEST(NetworkTestDatagram, LayoutIsMarkerSequenceAndZeros) {
    uint8_t datagram[nettest::kDatagramSize];
    // Filled with a non-zero pattern first, so a byte that BuildDatagram left untouched would show
    // up in the zero check.
    std::memset(datagram, 0xAA, sizeof datagram);
    nettest::BuildDatagram(0x1234, datagram);
    const uint8_t head[8] = {0x5A, 0x2C, 0xB5, 0x68, 0x34, 0x12, 0, 0};
    EXPECT_EQ(std::memcmp(datagram, head, 8), 0);
    for (size_t i = 8; i < sizeof datagram; ++i) {
        ASSERT_EQ(datagram[i], 0) << i;
    }
    EXPECT_EQ(nettest::DatagramSequence(datagram, sizeof datagram), 0x1234u);
    // The eight header bytes are enough to read the number; with seven the result is empty, as it
    // is for a changed marker.
    EXPECT_EQ(nettest::DatagramSequence(datagram, 8), 0x1234u);
    EXPECT_FALSE(nettest::DatagramSequence(datagram, 7));
    datagram[0] = 0x5B;
    EXPECT_FALSE(nettest::DatagramSequence(datagram, sizeof datagram));
    // Numbers run from 0 to 9999. BuildDatagram writes 10000 as it is told, and the reading side
    // turns it down.
    nettest::BuildDatagram(10000, datagram);
    EXPECT_FALSE(nettest::DatagramSequence(datagram, sizeof datagram));
}

// One arrival order; -1 marks the end of a second.
struct CountCase {
    const char* name;
    std::vector<int> arrivals;
    // Totals over the whole arrival order, including the two seconds the test closes at the end.
    int32_t received;
    int32_t lost;
};

// Both ends are included: Numbers(0, 9) gives ten values. A from above to gives an empty list.
std::vector<int> Numbers(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i <= to; ++i) {
        numbers.push_back(i);
    }
    return numbers;
}

// The first list is taken by value, so appending to it leaves the caller's list alone.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SequenceCounter, CountsOnlyTheNumbersThatNeverCame) {
    // The received total counts distinct numbers and the lost total the holes between them. After
    // 9998 the arrival of 1 leaves 9999 and 0 missing, so two are lost; 0 followed by 4000 leaves
    // 1 to 3999, so 3999 are lost. A number that turns up once it has been declared lost changes
    // neither total: in "late beyond its second" the 1 comes after two closed seconds and the
    // result stays at 2 received, 1 lost.
    const std::vector<CountCase> cases = {
        {"in order", Numbers(0, 9), 10, 0},
        {"two dropped", {0, 1, 2, 5}, 4, 2},
        {"repeated", {0, 1, 1, 2, 2, 2, 3}, 4, 0},
        {"newest repeated", {7, 7}, 1, 0},
        {"reordered", {0, 2, 1, 4, 3, 5}, 6, 0},
        {"reordered across a second", {0, 2, -1, 1, 3}, 4, 0},
        {"late beyond its second", {0, 2, -1, -1, 1}, 2, 1},
        {"wrap after 9999", {9998, 9999, 0, 1}, 4, 0},
        {"dropped across the wrap", {9998, 1}, 2, 2},
        {"first number is the start", {500, 501}, 2, 0},
        {"old repeat far behind", Join(Numbers(0, 3000), {5}), 3001, 0},
        {"gap wider than the window", {0, 4000}, 2, 3999},
        {"numbering jumped ahead", Join({0}, Numbers(6000, 6009)), 11, 5999},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh counter for each case, since the first number it sees becomes its starting
        // point.
        nettest::SequenceCounter counter;
        int32_t received = 0;
        int32_t lost = 0;
        // Closes the current second and adds its counts to the totals. A loss may be reported a
        // second later than the gap appeared, so a single report cannot be compared with the
        // expected values.
        auto take = [&] {
            const nettest::SecondCounts counts = counter.TakeSecond();
            received += counts.received;
            lost += counts.lost;
        };
        for (int arrival : c.arrivals) {
            if (arrival < 0) {
                take();
            } else {
                counter.Add(static_cast<uint32_t>(arrival));
            }
        }
        take();
        take(); // numbers still missing a second later are lost
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(lost, c.lost);
    }
}

// 0 and 3 leave 1 and 2 missing, yet the first report names no loss. 1 then arrives in time and
// counts as received in the second report, where 2 is given up.
TEST(SequenceCounter, ALateNumberIsLostOnlyAfterTheNextSecond) {
    nettest::SequenceCounter counter;
    counter.Add(0);
    counter.Add(3);
    nettest::SecondCounts first = counter.TakeSecond();
    EXPECT_EQ(first.received, 2);
    EXPECT_EQ(first.lost, 0);
    counter.Add(1);
    nettest::SecondCounts second = counter.TakeSecond();
    EXPECT_EQ(second.received, 1);
    EXPECT_EQ(second.lost, 1); // 2 never came
}

// Counts of the receiver's reports, taken on its thread.
struct Reports {
    // Runs on the receiver's worker thread while the test thread reads, which is why access to the
    // list goes through the mutex.
    void Add(const nettest::SecondCounts& counts) {
        std::lock_guard<std::mutex> guard(mutex);
        seconds.push_back(counts);
    }
    nettest::SecondCounts Total() {
        std::lock_guard<std::mutex> guard(mutex);
        nettest::SecondCounts total;
        for (const auto& s : seconds) {
            total.received += s.received;
            total.lost += s.lost;
        }
        return total;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return seconds.size();
    }
    std::mutex mutex;
    std::vector<nettest::SecondCounts> seconds;
};

// Polls on the calling thread every 5 ms. The condition is tested before the clock, so one that
// already holds succeeds even with a zero timeout. The long default costs time only when a test is
// about to fail.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The parameter is the bitrate in kbit/s.
class NetworkTestLinkTest : public testing::TestWithParam<int32_t> {};

// The sender keeps within a tenth of the asked rate, and the receiver counts every datagram.
TEST_P(NetworkTestLinkTest, SenderPacesAndReceiverCounts) {
    const int32_t kbps = GetParam();
    nettest::NetworkTestLink receiver;
    std::string error;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // LocalPort then tells the sender where to aim.
    ASSERT_TRUE(receiver.Open(0, &error)) << error;
    Reports reports;
    ASSERT_TRUE(receiver.StartReceiver([&](const nettest::SecondCounts& c) { reports.Add(c); }));

    nettest::NetworkTestLink sender;
    ASSERT_TRUE(sender.Open(0, &error)) << error;
    const auto start = Clock::now();
    ASSERT_TRUE(sender.StartSender(INADDR_LOOPBACK, receiver.LocalPort(), kbps));
    std::this_thread::sleep_for(2s);
    sender.Stop();
    // The clock is read after Stop, so the span covers the time in which the counted datagrams
    // could go out.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // One datagram counts as 8 kbit, so 512 kbit/s means 64 a second, or about 128 in the two
    // seconds.
    const double rate = static_cast<double>(sender.DatagramsSent()) * 8 / seconds; // kbit/s
    EXPECT_NEAR(rate, kbps, kbps * 0.1) << sender.DatagramsSent() << " in " << seconds << " s";

    // Two reports after the last datagram every number has been counted one way or the other.
    const size_t before = reports.Count();
    ASSERT_TRUE(WaitFor([&] { return reports.Count() >= before + 2; }));
    receiver.Stop();
    const nettest::SecondCounts total = reports.Total();
    EXPECT_EQ(static_cast<uint64_t>(total.received), sender.DatagramsSent());
    EXPECT_EQ(total.lost, 0);
}

// From 8 to 500 datagrams a second. At the slowest rate the tolerance is 6.4 kbit/s, less than one
// datagram a second.
INSTANTIATE_TEST_SUITE_P(Bitrates, NetworkTestLinkTest, testing::Values(64, 512, 2000, 4000));

TEST(NetworkTestLink, NewBitrateTakesEffectAtOnce) {
    nettest::NetworkTestLink receiver;
    ASSERT_TRUE(receiver.Open(0, nullptr));
    nettest::NetworkTestLink sender;
    ASSERT_TRUE(sender.Open(0, nullptr));
    // 8 kbit/s is one datagram a second, so the second one is due a full second after the first.
    ASSERT_TRUE(sender.StartSender(INADDR_LOOPBACK, receiver.LocalPort(), 8));
    ASSERT_TRUE(WaitFor([&] { return sender.DatagramsSent() == 1; })); // the first goes at once
    sender.SetBitrate(800);                                            // 100 a second
    // Taken after the change of rate. Of the 1.5 s that follow, about one second passes waiting
    // for the datagram already due; the remaining half second at 100 a second gives about 50, and
    // 50 * 8 / 0.5 is 800.
    const uint64_t before = sender.DatagramsSent();
    const auto start = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const uint64_t sent = sender.DatagramsSent() - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.Stop();
    // The datagram due a second after the first waits its turn; the new rate runs from there.
    EXPECT_NEAR(static_cast<double>(sent) * 8 / (seconds - 1.0), 800, 80);
}

TEST(NetworkTestLink, BoundPortIsRefusedWithItsReason) {
    nettest::NetworkTestLink first;
    ASSERT_TRUE(first.Open(0, nullptr));
    nettest::NetworkTestLink second;
    std::string error;
    // The first link still holds the port. A failed Open leaves the second link closed, and both
    // start calls must then return false.
    EXPECT_FALSE(second.Open(first.LocalPort(), &error));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
    EXPECT_FALSE(second.StartReceiver([](const nettest::SecondCounts&) {}));
    EXPECT_FALSE(second.StartSender(INADDR_LOOPBACK, first.LocalPort(), 8));
}

TEST(NetworkTestLink, StopEndsTheWorkerAndNoReportFollows) {
    nettest::NetworkTestLink receiver;
    ASSERT_TRUE(receiver.Open(0, nullptr));
    Reports reports;
    ASSERT_TRUE(receiver.StartReceiver([&](const nettest::SecondCounts& c) { reports.Add(c); }));
    EXPECT_FALSE(receiver.StartReceiver([](const nettest::SecondCounts&) {})); // one worker
    // Waiting for a first report proves that the worker was reporting, so the silence after Stop
    // means something.
    ASSERT_TRUE(WaitFor([&] { return reports.Count() >= 1; }));
    receiver.Stop();
    EXPECT_FALSE(receiver.WorkerRunning());
    EXPECT_FALSE(receiver.IsOpen());
    const size_t count = reports.Count();
    // Longer than the one-second report interval, so a worker still alive would have added a
    // report by now.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(reports.Count(), count);
    receiver.Stop(); // again: nothing to do
}

// A link that goes while its sender and its receiver run joins them first.
TEST(NetworkTestLink, DestroyedWhileRunningJoinsItsWorker) {
    // Held by pointer so the test can choose the moment of destruction, while reports lives on to
    // show whether anything is still added.
    auto receiver = std::make_unique<nettest::NetworkTestLink>();
    ASSERT_TRUE(receiver->Open(0, nullptr));
    Reports reports;
    ASSERT_TRUE(receiver->StartReceiver([&](const nettest::SecondCounts& c) { reports.Add(c); }));
    auto sender = std::make_unique<nettest::NetworkTestLink>();
    ASSERT_TRUE(sender->Open(0, nullptr));
    ASSERT_TRUE(sender->StartSender(INADDR_LOOPBACK, receiver->LocalPort(), 4000));
    // A received datagram shows that both workers are busy before the links are destroyed.
    ASSERT_TRUE(WaitFor([&] { return reports.Total().received > 0; }));
    sender.reset();
    receiver.reset();
    const size_t count = reports.Count();
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(reports.Count(), count);
}

// Dropped, repeated and reordered datagrams as they arrive; other datagrams are not counted.
TEST(NetworkTestLink, ReceiverCountsWhatCameAndIgnoresForeignDatagrams) {
    nettest::NetworkTestLink receiver;
    ASSERT_TRUE(receiver.Open(0, nullptr));
    Reports reports;
    ASSERT_TRUE(receiver.StartReceiver([&](const nettest::SecondCounts& c) { reports.Add(c); }));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver.LocalPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t datagram[nettest::kDatagramSize];
    // ASSERT_EQ returns from the function it stands in, so the lambda has to return void and a
    // failure leaves the lambda, not the test.
    auto send = [&](const void* data, size_t size) {
        ASSERT_EQ(sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(size));
    };
    // 3 never comes, 5 twice, 4 after 5.
    for (uint32_t sequence : {0u, 1u, 2u, 5u, 5u, 4u, 6u}) {
        nettest::BuildDatagram(sequence, datagram);
        send(datagram, sizeof datagram);
    }
    // Five bytes are too short to hold a marker and a number.
    send("hello", 5);
    nettest::BuildDatagram(7, datagram);
    datagram[1] = 0; // another marker
    send(datagram, sizeof datagram);
    // The valid 7 goes last. With it the distinct numbers are 0, 1, 2, 4, 5, 6 and 7, seven in
    // all, and 3 is the single loss.
    nettest::BuildDatagram(7, datagram);
    send(datagram, sizeof datagram);
    close(fd);
    ASSERT_TRUE(WaitFor([&] { return reports.Total().received == 7; }));
    // The hole at 3 is not reported as lost until a later second closes, so two more reports are
    // awaited before the totals are compared.
    const size_t before = reports.Count();
    ASSERT_TRUE(WaitFor([&] { return reports.Count() >= before + 2; }));
    receiver.Stop();
    EXPECT_EQ(reports.Total().received, 7);
    EXPECT_EQ(reports.Total().lost, 1);
}

} // namespace
