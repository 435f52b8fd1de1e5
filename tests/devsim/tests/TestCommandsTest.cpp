// The device's half of the console's tests (ping, serial, network both ways) and the timing
// faults: each command's answer and the notification that reports its result.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/tests/TestClient.h"

#include "quevo/include/quevo_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace devsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests change options before Start, because Start hands them to AddDevice; faults are set after
// it, on the running device. Members are destroyed in reverse order, so the client goes before the
// simulator it is connected to.
class DevsimTests : public ::testing::Test {
  protected:
    void Start() {
        options.timing.testResultMs = 20;
        dev = sim.AddDevice(options);
        ASSERT_GE(dev, 0);
        ASSERT_TRUE(client.Open(sim.Port(dev)));
    }

    DeviceOptions options;
    DeviceSimulator sim;
    TestClient client;
    int dev = -1;
};

struct ReportCase {
    const char* name;
    uint32_t command;
    Bytes body;
    uint32_t notification;
    Bytes result;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing case by its
// name instead of dumping the struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimReport : public DevsimTests, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DevsimReport, StartIsAcceptedAndTheResultIsNotified) {
    const ReportCase& c = GetParam();
    // Both results are set for either case, and before Start, which passes them on. The Ping case
    // then expects the words 100 to 400 and the Serial case 512 and 500.
    options.pingResults = {100, 200, 300, 400};
    options.serialTestResult = {512, 500};
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(c.command, c.body, &reply));
    // The command's own reply is a single zero word; the measured values come separately, as a
    // notification on the device's connection.
    EXPECT_EQ(reply, Words({0}));
    Bytes body;
    ASSERT_TRUE(client.WaitDeviceMessage(c.notification, &body));
    EXPECT_EQ(body, c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevsimReport,
                         ::testing::Values(ReportCase{"Ping", kCmdPingRun, Words({1, 1}),
                                                      kNotifyPingResult,
                                                      Words({100, 200, 300, 400})},
                                           ReportCase{"Serial", kCmdSerialTest, Words({1, 0}),
                                                      kNotifySerialResult, Words({512, 500})}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevsimTests, PingParametersAreStoredAndReadBack) {
    Start();
    Bytes targets = {10, 0, 0, 1, 10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    // Send does not wait for an answer. The Command that follows reads past messages with other
    // ids, so a reply to the set command cannot be mistaken for the stored targets.
    ASSERT_TRUE(client.Send(0, kCmdPingSetParam, targets));
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdPingGetParam, {}, &reply));
    EXPECT_EQ(reply, targets);
}

// Two header words, the marker and at offset 4 the sequence number, then zeros up to 1000 bytes.
// The test of the other direction expects the same layout and size from the device.
Bytes Datagram(uint32_t sequence) {
    Bytes d = Words({0x68B52C5A, sequence});
    d.resize(1000, 0);
    return d;
}

TEST_F(DevsimTests, NetworkTestFromThePcCountsDatagramsAndGaps) {
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdNetTxStart, Words({0, 8, 0x7F000001, 9999}), &reply));
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(quevo_get_u32(reply.data() + 4), 0x7F000001u);
    // The third word of the reply is the UDP port the device listens on. quevo_get_u32 gives it as
    // a plain number, so it goes through htons for the socket address.
    uint16_t port = static_cast<uint16_t>(quevo_get_u32(reply.data() + 8));
    ASSERT_NE(port, 0);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint32_t seq : {0u, 1u, 2u, 5u}) { // 3 and 4 are lost
        Bytes d = Datagram(seq);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    // Counts are per reporting period; sum them until all four datagrams are seen.
    uint32_t received = 0, lost = 0;
    Bytes body;
    // Datagrams 0, 1 and 2 add 3 to received and the gap before 5 adds 2 to lost, so the sum stops
    // the loop at 5. If the reports stop short of that, the wait times out and the checks below
    // fail instead of the loop hanging.
    while (received + lost < 5 && client.WaitDeviceMessage(kNotifyNetResult, &body)) {
        received += quevo_get_u32(body.data());
        lost += quevo_get_u32(body.data() + 4);
    }
    EXPECT_EQ(received, 3u); // the datagram that ends a gap counts only through the gap
    EXPECT_EQ(lost, 2u);
    ASSERT_TRUE(client.Command(kCmdNetTxStop, {}, &reply));
    EXPECT_EQ(reply, Words({0}));
}

TEST_F(DevsimTests, NetworkTestToThePcSendsNumberedDatagrams) {
    Start();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The bind above left the port at zero, so the system picked a free one; it has to be read
    // back before the device can be told where to send.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    Bytes reply;
    ASSERT_TRUE(
        client.Command(kCmdNetRxStart, Words({0, 800, 0x7F000001, ntohs(addr.sin_port)}), &reply));
    for (uint32_t expected = 0; expected < 3; ++expected) {
        // The poll limits the wait to five seconds for each datagram, since recv on this blocking
        // socket would otherwise hang the test when nothing comes.
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        uint8_t buf[1500];
        // The buffer is larger than a datagram should be, so one of, say, 1200 bytes shows up as a
        // wrong length instead of being cut to fit.
        ASSERT_EQ(recv(fd, buf, sizeof buf, 0), 1000);
        EXPECT_EQ(quevo_get_u32(buf), 0x68B52C5Au);
        EXPECT_EQ(quevo_get_u32(buf + 4), expected);
    }
    close(fd);
    ASSERT_TRUE(client.Command(kCmdNetRxStop, {}, &reply));
}

TEST_F(DevsimTests, LateReplyStillArrives) {
    Start();
    DeviceFaults faults;
    // The delay is far below the 5000 ms that Command waits by default, so a reply that is late
    // but sent must still be found.
    faults.replyDelayMs = 200;
    sim.SetFaults(dev, faults);
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdChannelInfo, {}, &reply));
    EXPECT_EQ(reply, Words({0}));
}

TEST_F(DevsimTests, StalledDeviceRecordsButDoesNotAnswer) {
    Start();
    DeviceFaults faults;
    faults.stall = true;
    sim.SetFaults(dev, faults);
    ASSERT_TRUE(client.Send(0, kCmdChannelInfo, {}));
    // Waiting for the record first proves that the request has reached the device. The 300 ms of
    // silence checked next then come from the stall and not from a command still on its way.
    ASSERT_TRUE(sim.WaitForCommand(dev, kCmdChannelInfo, 5s));
    TestClient::Message m;
    EXPECT_FALSE(client.Read(0, &m, 300));
}

TEST_F(DevsimTests, RecordingKeepsOnlyTheNewestWhenCapped) {
    options.maxRecorded = 3;
    Start();
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(client.Send(0, kCmdParamWrite, Words({0, i})));
    // Send returns without an answer, so the test waits until the last of the five writes, the one
    // with value 4, is the newest record. Checking the cap earlier could pass simply because fewer
    // than four commands had arrived.
    ASSERT_TRUE(sim.WaitUntil(
        [&] {
            auto got = sim.Received(dev, kCmdParamWrite);
            return !got.empty() && got.back().body == Words({0, 4});
        },
        5s));
    EXPECT_LE(sim.Received(dev, true).size(), 3u);
}

} // namespace
} // namespace devsim
