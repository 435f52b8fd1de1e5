// The device's half of the console's tests: ping, hardware, video and audio output, serial
// loopback and the UDP network test in both directions, each reporting by notification.
#include "tests/devsim/SimCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {
namespace {

// Every test datagram opens with two words, this marker and then a sequence number, and
// OnUdpReadable skips datagrams whose first word differs.
constexpr uint32_t kNetMarker = 0x68B52C5A;
constexpr size_t kNetDatagram = 1000;
// Sequence numbers run from 0 to 9999 and then start again at 0, so both the sender and the loss
// count work modulo this value.
constexpr uint32_t kNetSequences = 10000;
constexpr int kNetPaceMs = 10;
// With 1000-byte datagrams and a step every 10 ms, this caps the sender at about 6400 datagrams a
// second, or 51200 kbit/s.
constexpr uint64_t kNetBurst = 64;  // datagrams per pacing step at most
constexpr int kResultDelayMs = 200; // a one-shot test result follows its start this late

// A positive testResultMs replaces the default of every caller, so one option shortens ping
// intervals, one-shot delays and network reports alike.
int ResultPeriod(const Device& dev, int defaultMs) {
    return dev.opt.timing.testResultMs > 0 ? dev.opt.timing.testResultMs : defaultMs;
}

} // namespace

// Ends the ping and network tests without cancelling timers: a tick already scheduled still fires,
// finds that its generation no longer matches and returns without scheduling another.
void DeviceSimulator::Impl::StopTests(Device& dev) {
    dev.pingRunning = false;
    ++dev.pingGeneration;
    NetTest& net = dev.net;
    if (net.fd >= 0) {
        Unwatch(net.fd);
        close(net.fd);
    }
    // The generation must outlive the reset below. If it fell back to its initial value, a tick
    // left from an earlier test could match a later one.
    uint64_t generation = net.generation + 1;
    net = NetTest{};
    net.generation = generation;
}

std::optional<Bytes> DeviceSimulator::Impl::AnswerTest(Device& dev, uint32_t id,
                                                       const Bytes& body) {
    const DeviceOptions& o = dev.opt;
    int index = dev.index;
    switch (id) {
    case kCmdPingGetParam:
        return Words({o.pingTargets[0], o.pingTargets[1], o.pingTargets[2], o.pingTargets[3]});
    case kCmdPingSetParam:
        // Four words are needed; a shorter body leaves the targets as they were.
        if (body.size() >= 16) {
            for (size_t i = 0; i < 4; ++i)
                dev.opt.pingTargets[i] = GetU32(body, 4 * i);
        }
        return std::nullopt; // the console reads no answer
    case kCmdPingRun: {
        // Raised on a start as well as on a stop, so a second start replaces the running chain of
        // ticks and does not add one beside it.
        ++dev.pingGeneration;
        dev.pingRunning = GetU32(body, 0) == 1;
        if (!dev.pingRunning)
            return Words({0});
        // The interval is in seconds and at least 1: a request for 0 ticks every 1000 ms, one for
        // 5 every 5000 ms.
        dev.pingInterval = std::max<uint32_t>(1, GetU32(body, 4));
        uint64_t generation = dev.pingGeneration;
        After(ResultPeriod(dev, static_cast<int>(dev.pingInterval) * 1000),
              [this, index, generation] { PingTick(index, generation); });
        return Words({0});
    }
    case kCmdHwTest: {
        // The callback captures the index and the generation, looks the device up again when it
        // fires, and sends nothing if the generation has changed meanwhile.
        uint64_t generation = dev.generation;
        After(ResultPeriod(dev, kResultDelayMs), [this, index, generation] {
            Device& d = *devices[index];
            if (d.generation != generation)
                return;
            Bytes msg;
            // The text follows its own length, so an empty result is sent as a single zero word.
            PutU32(msg, static_cast<uint32_t>(d.opt.hwTestResult.size()));
            msg.insert(msg.end(), d.opt.hwTestResult.begin(), d.opt.hwTestResult.end());
            NotifyAll(d, kNotifyHwResult, msg);
        });
        return Words({0});
    }
    case kCmdVideoOutTest:
    case kCmdAudioOutTest:
        return Words({0});
    case kCmdSerialTest: {
        if (GetU32(body, 0) != 1)
            return Words({0});
        uint64_t generation = dev.generation;
        After(ResultPeriod(dev, kResultDelayMs), [this, index, generation] {
            Device& d = *devices[index];
            if (d.generation == generation)
                NotifyAll(d, kNotifySerialResult,
                          Words({d.opt.serialTestResult[0], d.opt.serialTestResult[1]}));
        });
        return Words({0});
    }
    case kCmdNetTxStart:
    case kCmdNetRxStart: {
        // A device runs one network test at a time. Starting one closes the previous socket, gives
        // the test a new generation and also ends a running ping.
        StopTests(dev);
        NetTest& net = dev.net;
        net.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The address carries port 0, so the kernel picks a free one and getsockname reads it back
        // for the answer. If a step fails, the answer starts with 1 and the socket is closed.
        if (net.fd < 0 || bind(net.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(net.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            StopTests(dev);
            return Words({1, 0, 0});
        }
        net.running = true;
        // The command ids take the console's point of view: when it receives, the device sends.
        net.deviceSends = id == kCmdNetRxStart;
        net.localPort = ntohs(addr.sin_port);
        net.bitrate = GetU32(body, 4);
        // The simulator shares the console's host: datagrams go to loopback whatever
        // address the console names, so a test never leaves the machine.
        uint32_t pc = GetU32(body, 8);
        net.pcAddress = (pc >> 24) == 127 ? pc : INADDR_LOOPBACK;
        net.pcPort = static_cast<uint16_t>(GetU32(body, 12));
        net.paceStartMs = NowMs();
        Watch(net.fd, EPOLLIN, FdRef{FdKind::kUdp, index, 0, 0});
        uint64_t generation = net.generation;
        if (net.deviceSends)
            After(0, [this, index, generation] { NetSendTick(index, generation); });
        else
            After(ResultPeriod(dev, 1000),
                  [this, index, generation] { NetReportTick(index, generation); });
        return Words({0, INADDR_LOOPBACK, net.localPort});
    }
    case kCmdNetTxStop:
    case kCmdNetRxStop:
        StopTests(dev);
        return Words({0});
    case kCmdNetRxSetBand:
        // The rate, the start time and the count change together, because the datagrams due are
        // computed from the start time at a single rate. The sequence runs on, so the receiver
        // sees no gap.
        dev.net.bitrate = GetU32(body, 0);
        dev.net.paceStartMs = NowMs();
        dev.net.sent = 0;
        return Words({0});
    default:
        return std::nullopt;
    }
}

void DeviceSimulator::Impl::PingTick(int device, uint64_t generation) {
    Device& d = *devices[device];
    if (d.pingGeneration != generation || !d.pingRunning)
        return;
    const auto& r = d.opt.pingResults;
    NotifyAll(d, kNotifyPingResult, Words({r[0], r[1], r[2], r[3]}));
    After(ResultPeriod(d, static_cast<int>(d.pingInterval) * 1000),
          [this, device, generation] { PingTick(device, generation); });
}

// Paces 1000-byte datagrams to the console at the asked bit rate.
void DeviceSimulator::Impl::NetSendTick(int device, uint64_t generation) {
    NetTest& n = devices[device]->net;
    if (n.generation != generation || !n.running)
        return;
    // Milliseconds times kbit/s gives bits; dividing by 8 and by 1000 gives whole datagrams. At
    // 8000 kbit/s, 10 ms after the start, 10 are due. The cast makes the product 64 bits wide.
    uint64_t due = static_cast<uint64_t>(NowMs() - n.paceStartMs) * n.bitrate / 8 / 1000;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(n.pcAddress);
    to.sin_port = htons(n.pcPort);
    uint8_t datagram[kNetDatagram] = {};
    for (uint64_t k = 0; n.sent < due && k < kNetBurst; ++k) {
        Bytes head = Words({kNetMarker, n.sequence});
        memcpy(datagram, head.data(), head.size());
        // A failed send ends this step without advancing the sequence, so the receiver does not
        // count that datagram as lost.
        if (sendto(n.fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0)
            break;
        ++n.sent;
        n.sequence = (n.sequence + 1) % kNetSequences;
    }
    // With 100 due and 64 sent, the other 36 are written off. They lower the rate but leave no
    // hole in the sequence.
    if (n.sent < due)
        n.sent = due; // a slow loop does not burst to catch up
    After(kNetPaceMs, [this, device, generation] { NetSendTick(device, generation); });
}

void DeviceSimulator::Impl::NetReportTick(int device, uint64_t generation) {
    Device& d = *devices[device];
    NetTest& n = d.net;
    if (n.generation != generation || !n.running)
        return;
    NotifyAll(d, kNotifyNetResult, Words({n.received, n.lost}));
    // Each report covers just the time since the previous one.
    n.received = 0;
    n.lost = 0;
    After(ResultPeriod(d, 1000), [this, device, generation] { NetReportTick(device, generation); });
}

// Counts the console's test datagrams the way its own receiver does: a gap counts as lost.
void DeviceSimulator::Impl::OnUdpReadable(Device& dev) {
    NetTest& net = dev.net;
    uint8_t buf[kNetDatagram];
    // The limit returns control to the event loop even when datagrams arrive faster than they are
    // read.
    for (int i = 0; i < 256 && net.fd >= 0; ++i) {
        ssize_t n = recv(net.fd, buf, sizeof buf, 0);
        if (n < 0)
            return;
        // While the device is the sender, arrivals are still read, to empty the socket, but not
        // counted.
        if (net.deviceSends || n < 8)
            continue;
        Bytes head(buf, buf + 8);
        if (GetU32(head, 0) != kNetMarker)
            continue;
        uint32_t seq = GetU32(head, 4);
        uint32_t expected = (net.previous + 1) % kNetSequences;
        // After 5, an 8 adds 2 lost (6 and 7). After 9998, a 1 is taken as wrapped and adds 1 +
        // 10000 - 9999 = 2 (9999 and 0). The datagram that reveals a gap is not added to received.
        if (seq == expected)
            ++net.received;
        else if (seq > net.previous)
            net.lost += seq - (net.previous + 1);
        else
            net.lost += seq + kNetSequences - (net.previous + 1);
        net.previous = seq;
    }
}

} // namespace devsim
