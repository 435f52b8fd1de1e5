/*
 * Runs DiscoveryTransport over real UDP sockets on loopback, against simulated devices from
 * DiscoveryResponder or raw Peer sockets. The transport's receive thread hands accepted packets to
 * a callback, mostly an Inbox, while the test thread waits for a condition up to a common
 * deadline. To show that something was not delivered, a test sends a valid discover request last
 * and waits for its test reply, by which time the earlier datagrams were handled. Whatever a
 * callback uses must outlive the receive thread, which decides the order of declarations and of
 * Stop calls. The rest covers port owners, adapters and the process-wide functions.
 */
#include "connection/Discovery.h"
#include "platform/NetAdapters.h"
#include "platform/PortOwner.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An upper bound that a failing wait uses up; a wait that succeeds returns as soon as its
// condition holds.
constexpr auto kWait = 20s; // generous: sanitizer builds under parallel load are slow

// What the transport's callback has seen.
class Inbox {
  public:
    // The callback holds a pointer to this Inbox and runs on the receive thread, so the transport
    // must be stopped before the Inbox goes.
    DiscoveryCallback Callback() {
        return [this](const DiscoveryPacket& packet, const sockaddr_in&) {
            std::lock_guard<std::mutex> guard(lock_);
            packets_.push_back(packet);
            changed_.notify_all();
        };
    }
    // `done` sees every packet since construction, not just new ones. It runs with lock_ held, so
    // it must not call Packets(), which would lock the same mutex again.
    bool WaitFor(const std::function<bool(const std::vector<DiscoveryPacket>&)>& done) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return done(packets_); });
    }
    // Returns a copy, so the caller can walk it while the receive thread goes on adding.
    std::vector<DiscoveryPacket> Packets() {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    // In order of arrival. Nothing here clears it, so counts carry on over a stop and a restart of
    // the transport.
    std::vector<DiscoveryPacket> packets_;
};

// For conditions that nobody signals: looks every 10 ms until `done` holds or kWait has passed.
// `done` is asked first, so a condition that holds already returns at once.
bool PollUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The transport's own test reply has the same magic and type as a device's, so the model name is
// what tells them apart.
bool IsDeviceReply(const DiscoveryPacket& p) {
    return p.magic == kDiscoveryReplyMagic && p.type == kDiscoveryTypeReply &&
           DiscoveryFieldText(p.info.modelName) != kDiscoveryTestModel;
}

bool IsTestReply(const DiscoveryPacket& p) {
    return p.magic == kDiscoveryReplyMagic && DiscoveryFieldText(p.info.modelName) == "RESPTEST";
}

// `last` marks the device in both its MAC and its firmware, so a reply can be traced to its
// sender: 2 gives 02:5A:3C:00:00:02 and "1.0.2".
devsim::DiscoveryDevice Device(uint8_t last, uint32_t ip, const char* model) {
    devsim::DiscoveryDevice d;
    d.mac = {0x02, 0x5A, 0x3C, 0x00, 0x00, last};
    d.ipAddress = ip;
    d.gateway = 0xC0A80A01;
    d.subnetMask = 0xFFFFFF00;
    d.model = model;
    d.firmware = "1.0." + std::to_string(last);
    return d;
}

// A transport and a set of simulated devices on one free port, talking by 127.255.255.255.
class DiscoveryTransportTest : public ::testing::Test {
  protected:
    // Settings are in place before a test calls Start. The port is a free one picked for each
    // test, so runs side by side do not hear each other's broadcasts on a fixed port.
    void SetUp() override {
        port_ = devsim::FreeUdpPort();
        ASSERT_NE(port_, 0);
        DiscoverySettings settings;
        settings.destination = "127.255.255.255";
        settings.port = port_;
        transport_.SetSettings(settings);
    }

    uint16_t port_ = 0;
    Inbox inbox_; // outlives the transport, whose thread writes it
    DiscoveryTransport transport_;
};

TEST_F(DiscoveryTransportTest, DiscoversEverySimulatedDeviceAndItsOwnTestReply) {
    devsim::DiscoveryResponder devices({Device(1, 0xC0A80A05, "QV-E100"),
                                        Device(2, 0xC0A80A06, "QV-D200"),
                                        Device(3, 0xC0A80A07, "QV-X300")});
    // The devices listen before the request goes out: UDP does not keep a datagram for a socket
    // that is opened later.
    ASSERT_TRUE(devices.Start(port_));
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    EXPECT_EQ(transport_.SendSocketCount(), 1); // the loopback adapter alone holds 127.255.255.255
    ASSERT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 1);

    // Replies can come in any order and the test reply up to a second later, so the wait ends when
    // both are there. Counting distinct MACs keeps a repeated reply from passing for another
    // device.
    ASSERT_TRUE(inbox_.WaitFor([](const auto& packets) {
        std::map<std::string, int> macs;
        bool selfTest = false;
        for (const auto& p : packets) {
            if (IsDeviceReply(p)) {
                ++macs[DiscoveryMacText(p.info.mac)];
            }
            selfTest = selfTest || IsTestReply(p);
        }
        return macs.size() == 3 && selfTest;
    }));
    for (const auto& p : inbox_.Packets()) {
        if (!IsDeviceReply(p)) {
            continue;
        }
        EXPECT_EQ(p.length, 72u);
        const uint8_t last = p.info.mac[5];
        EXPECT_EQ(DiscoveryAddressText(p.info.ipAddress), "192.168.10." + std::to_string(4 + last));
        EXPECT_EQ(DiscoveryFieldText(p.info.firmwareVersion), "1.0." + std::to_string(last));
    }
    // The devices saw the 24-byte request.
    auto received = devices.ReceivedDatagrams();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().bytes.size(), kDiscoveryHeaderSize);
}

TEST_F(DiscoveryTransportTest, SetNetworkRequestChangesOnlyTheDeviceWithItsMac) {
    const std::vector<devsim::DiscoveryDevice> before = {Device(1, 0xC0A80A05, "QV-E100"),
                                                         Device(2, 0xC0A80A06, "QV-E100"),
                                                         Device(3, 0xC0A80A07, "QV-E100")};
    devsim::DiscoveryResponder devices(before);
    ASSERT_TRUE(devices.Start(port_));
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);

    // A MAC that none of them has changes nothing.
    devsim::DiscoveryDevice stranger = before[1];
    stranger.mac[5] = 0x44;
    auto strangerWire = devsim::EncodeDeviceDescription(stranger);
    DiscoveryDeviceInfo strangerInfo{};
    std::memcpy(&strangerInfo, strangerWire.data(), sizeof strangerInfo);
    // Sent before the request that does match, so once the matching change shows up this one has
    // been received too, and the single applied change proves it was ignored.
    ASSERT_EQ(transport_.Send(kDiscoveryTypeSetNetwork, &strangerInfo), 1);

    // Starts from the device's own description, so the MAC still selects it and just the network
    // fields differ.
    DiscoveryDeviceInfo info{};
    auto wire = devsim::EncodeDeviceDescription(before[1]);
    std::memcpy(&info, wire.data(), sizeof info);
    info.ipMode = kDiscoveryIpModeFixed;
    ASSERT_TRUE(DiscoveryAddressFromText("10.20.30.40", info.ipAddress));
    ASSERT_TRUE(DiscoveryAddressFromText("10.20.30.1", info.gateway));
    ASSERT_TRUE(DiscoveryAddressFromText("255.255.0.0", info.subnetMask));
    info.basePort = 3333;
    info.httpPort = 8081;
    ASSERT_EQ(transport_.Send(kDiscoveryTypeSetNetwork, &info), 1);

    // A datagram's sender does not wait for its receiver, so the change is polled for.
    ASSERT_TRUE(PollUntil([&] { return !devices.AppliedChanges().empty(); }));
    auto applied = devices.AppliedChanges();
    ASSERT_EQ(applied.size(), 1u);
    // `device` is an index into the responder's list: 1 is before[1].
    EXPECT_EQ(applied[0].device, 1u);
    auto after = devices.Devices();
    EXPECT_EQ(after[1].ipAddress, 0x0A141E28u);
    EXPECT_EQ(after[1].gateway, 0x0A141E01u);
    EXPECT_EQ(after[1].subnetMask, 0xFFFF0000u);
    EXPECT_EQ(after[1].basePort, 3333u);
    EXPECT_EQ(after[1].httpPort, 8081u);
    EXPECT_EQ(after[1].model, before[1].model);
    // The two devices with other MACs keep their settings, although the broadcast reached them as
    // well.
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(after[i].ipAddress, before[i].ipAddress) << i;
        EXPECT_EQ(after[i].basePort, before[i].basePort) << i;
    }
    auto received = devices.ReceivedDatagrams();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& datagram : received) {
        // A set request is the 24-byte header and the 72-byte description, 96 bytes, even though
        // its length word is 0.
        ASSERT_EQ(datagram.bytes.size(), kDiscoveryPacketSize);
        uint32_t length = ~0u;
        std::memcpy(&length, datagram.bytes.data() + 20, sizeof length);
        EXPECT_EQ(length, 0u); // requests count no description bytes
    }
}

TEST_F(DiscoveryTransportTest, UnicastDestinationReachesTheOneDeviceThere) {
    devsim::DiscoveryDevice device = Device(4, 0xC0A80A08, "QV-E100");
    devsim::DiscoveryResponder devices({device});
    // The third argument gives the responder a loopback address of its own, so it can be reached
    // without a broadcast.
    ASSERT_TRUE(devices.Start(port_, "127.255.255.255", "127.0.0.2"));
    // Starts from the current settings to keep the port chosen in SetUp; the destination must
    // change before Start, which opens the send sockets for it.
    DiscoverySettings settings = transport_.Settings();
    settings.destination = "127.0.0.2";
    transport_.SetSettings(settings);
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    EXPECT_EQ(transport_.SendSocketCount(), 1);

    ASSERT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 1);
    ASSERT_TRUE(inbox_.WaitFor([](const auto& packets) {
        for (const auto& p : packets) {
            if (IsDeviceReply(p) && p.info.mac[5] == 4) {
                return true;
            }
        }
        return false;
    }));

    DiscoveryDeviceInfo info{};
    auto wire = devsim::EncodeDeviceDescription(device);
    std::memcpy(&info, wire.data(), sizeof info);
    info.ipAddress = 0xC0A80A09;
    ASSERT_EQ(transport_.Send(kDiscoveryTypeSetNetwork, &info), 1);
    ASSERT_TRUE(PollUntil([&] { return !devices.AppliedChanges().empty(); }));
    EXPECT_EQ(devices.Devices()[0].ipAddress, 0xC0A80A09u);
}

TEST_F(DiscoveryTransportTest, SecondStartWhileRunningStartsNothing) {
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    DiscoveryError error;
    EXPECT_EQ(transport_.Start(inbox_.Callback(), &error), 0);
    // Unlike a start that fails, a start refused because the transport runs gives no text to show.
    EXPECT_TRUE(error.text.empty());
    EXPECT_TRUE(transport_.IsRunning());
    EXPECT_EQ(transport_.Stop(), 0);
    EXPECT_FALSE(transport_.IsRunning());
    // With no sockets after Stop, Send reports 0 and does not start the transport by itself.
    EXPECT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 0);
}

// A raw socket standing for another PC or a hostile sender; it listens on the discovery port
// itself (sharing it, as programs on one host do) when `listen` is set.
class Peer {
  public:
    // A constructor cannot use gtest's fatal assertions, so the result of bind is kept and each
    // test asks Bound() before it relies on the socket.
    Peer(uint16_t port, bool listen) : port_(port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Must come before bind: on Linux, UDP sockets share a port when each of them has set this
        // option.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Without this option sendto refuses a broadcast address.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        timeval wait{1, 0};
        // Lets recv return after a second without traffic, so WaitTestReply gets back to its
        // deadline.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Port 0 lets the system choose one. The address stays the zero wildcard, so a listening
        // Peer also receives broadcasts.
        local.sin_port = htons(listen ? port : 0);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Peer() { close(fd_); }
    bool Bound() const { return bound_; }
    // A size of 0 sends an empty datagram, which is still delivered. A failed ASSERT_EQ leaves
    // this function, not the calling test.
    void Broadcast(const void* data, size_t size) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
        ASSERT_EQ(sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(size));
    }
    // The next test reply heard before the deadline; false when none comes.
    bool WaitTestReply(DiscoveryPacket& reply) {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Larger than a packet on purpose: recv cuts a datagram to the buffer, and with 96
            // bytes a longer one would look like a whole packet.
            uint8_t buffer[512];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // Passes over timeouts (-1) and other sizes, among them the 24-byte requests that a
            // listening Peer hears itself.
            if (n == static_cast<ssize_t>(kDiscoveryPacketSize)) {
                std::memcpy(&reply, buffer, sizeof reply);
                if (IsTestReply(reply)) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    uint16_t port_;
    int fd_ = -1;
    bool bound_ = false;
};

// The three words tell requests apart, since the test reply repeats them: 0x11 gives 0x11, 0x12
// and 0x13. Callers send the first 24 bytes, the header.
DiscoveryPacket DiscoverRequest(uint32_t word) {
    DiscoveryPacket request{};
    request.magic = kDiscoveryRequestMagic;
    request.type = kDiscoveryTypeDiscover;
    request.words[0] = word;
    request.words[1] = word + 1;
    request.words[2] = word + 2;
    return request;
}

// Broadcasts a discover request after the datagrams `sender` sent before it and waits for its
// test reply, by which time every one of them was handled: the device replies received.
std::vector<DiscoveryPacket> DeviceRepliesBeforeARequest(Peer& sender, Inbox& inbox, uint32_t id) {
    DiscoveryPacket request = DiscoverRequest(id);
    sender.Broadcast(&request, kDiscoveryHeaderSize);
    // Any test reply in the inbox ends the wait, so this works once per inbox and needs that no
    // discover request was sent earlier.
    EXPECT_TRUE(inbox.WaitFor([](const auto& packets) {
        return std::any_of(packets.begin(), packets.end(), IsTestReply);
    }));
    // Keeps the order of arrival, which callers compare with the order of sending.
    std::vector<DiscoveryPacket> replies;
    for (const DiscoveryPacket& p : inbox.Packets()) {
        if (IsDeviceReply(p)) {
            replies.push_back(p);
        }
    }
    return replies;
}

TEST_F(DiscoveryTransportTest, AnswersAnotherPcsDiscoverRequestWithTheTestReply) {
    // Holds the port before the transport starts; Start still succeeds because both sockets allow
    // address reuse, unlike the HeldPort tests below.
    Peer otherPc(port_, true);
    ASSERT_TRUE(otherPc.Bound());
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    DiscoveryPacket request = DiscoverRequest(0x11);
    otherPc.Broadcast(&request, kDiscoveryHeaderSize);

    DiscoveryPacket reply;
    ASSERT_TRUE(otherPc.WaitTestReply(reply));
    DiscoveryPacket expected = MakeDiscoveryTestReply(request);
    // Covers the three echoed words as well as the fixed self-test description.
    EXPECT_EQ(std::memcmp(&reply, &expected, sizeof expected), 0);
}

TEST_F(DiscoveryTransportTest, HostileDatagramsNeverReachTheCallbackNorDrawAReply) {
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    // Shares the discovery port, so it hears whatever the transport broadcasts; the sender has a
    // port of its own.
    Peer listener(port_, true);
    Peer sender(port_, false);
    ASSERT_TRUE(listener.Bound());
    ASSERT_TRUE(sender.Bound());

    DiscoveryPacket lying = DiscoverRequest(0);
    // Claims two gigabytes of description behind a bare header; a discover must count 0.
    lying.length = 0x7FFFFFFF;
    const auto* raw = reinterpret_cast<const uint8_t*>(&lying);
    std::vector<uint8_t> huge(2000, 0);
    std::memcpy(huge.data(), raw, kDiscoveryHeaderSize);
    std::vector<uint8_t> padded(raw, raw + kDiscoveryHeaderSize);
    // Sixteen bytes follow the header here. The length word is cleared below, so the size alone is
    // what makes this datagram invalid.
    padded.resize(40, 0);
    std::memset(&padded[20], 0, 4);
    const std::vector<std::vector<uint8_t>> hostile = {
        {},
        {0x34, 0x52},
        std::vector<uint8_t>(raw, raw + 23),
        std::vector<uint8_t>(raw, raw + 24), // a discover whose length word lies
        huge,
        padded,
        std::vector<uint8_t>(96, 0xFF),
    };
    for (const auto& datagram : hostile) {
        sender.Broadcast(datagram.data(), datagram.size());
    }
    // A well-formed request last: its test reply is the only one, and it comes after every
    // hostile datagram has been handled.
    DiscoveryPacket valid = DiscoverRequest(0x77);
    sender.Broadcast(&valid, kDiscoveryHeaderSize);

    DiscoveryPacket reply;
    ASSERT_TRUE(listener.WaitTestReply(reply));
    // The malformed discovers carry 0 in words[0], so a reply drawn by one of them would show
    // here.
    EXPECT_EQ(reply.words[0], 0x77u);
    ASSERT_TRUE(inbox_.WaitFor(
        [](const auto& packets) { return !packets.empty() && IsTestReply(packets.back()); }));
    auto packets = inbox_.Packets();
    // The valid request, heard by the transport too, and the test reply it drew; any other packet
    // would be a malformed one let through.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(std::memcmp(&packets[0], &valid, kDiscoveryHeaderSize), 0);
}

// A device reply's bytes: header, the description of device `last`, then `padding` bytes.
std::vector<uint8_t> DeviceReplyBytes(uint8_t last, uint32_t lengthWord, size_t size) {
    std::vector<uint8_t> bytes(kDiscoveryHeaderSize, 0);
    const uint32_t words[] = {kDiscoveryReplyMagic, kDiscoveryTypeReply};
    std::memcpy(bytes.data(), words, sizeof words);
    std::memcpy(bytes.data() + 20, &lengthWord, sizeof lengthWord);
    const auto description =
        devsim::EncodeDeviceDescription(Device(last, 0xC0A80A00u + last, "QV-E100"));
    bytes.insert(bytes.end(), description.begin(), description.end());
    // `size` is that of the whole datagram, header included: 200 adds 104 bytes of padding after
    // the first 96, while 64 cuts the description off after 40 bytes.
    bytes.resize(size, 0xEE);
    return bytes;
}

// Each discover request draws a test reply up to a second later: the datagrams behind a
// hundred of them are read at once, not after the hundred waits (about fifty seconds).
TEST_F(DiscoveryTransportTest, RepliesAreReadWhileTestRepliesWait) {
    Peer sender(port_, false);
    ASSERT_TRUE(sender.Bound());
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    for (uint32_t i = 0; i < 100; ++i) {
        DiscoveryPacket request = DiscoverRequest(i);
        sender.Broadcast(&request, kDiscoveryHeaderSize);
    }
    const auto reply = DeviceReplyBytes(7, 72, kDiscoveryPacketSize);
    // Goes out last, so it queues behind all hundred requests.
    sender.Broadcast(reply.data(), reply.size());
    // kWait is 20 seconds, well below the fifty that waiting out each test reply in turn would
    // take, so a blocked reader fails here.
    EXPECT_TRUE(inbox_.WaitFor([](const auto& packets) {
        return std::any_of(packets.begin(), packets.end(),
                           [](const DiscoveryPacket& p) { return IsDeviceReply(p); });
    }));
}

// The design lists any reply up to 256 bytes with the reply magic and type: padding after the
// description and a length word above the bytes sent are read past; a reply too short for the
// description it counts, or longer than 256 bytes, is not.
TEST_F(DiscoveryTransportTest, PaddedRepliesAreReadUpToTheirDescription) {
    Peer sender(port_, false);
    ASSERT_TRUE(sender.Bound());
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    // The temporary vector lives until the end of the whole statement, so its data stays valid
    // during the send.
    sender.Broadcast(DeviceReplyBytes(1, 72, 200).data(), 200);
    sender.Broadcast(DeviceReplyBytes(2, 200, 96).data(), 96);
    sender.Broadcast(DeviceReplyBytes(3, 232, 256).data(), 256);
    sender.Broadcast(DeviceReplyBytes(4, 72, 257).data(), 257);
    sender.Broadcast(DeviceReplyBytes(5, 72, 64).data(), 64);
    std::vector<int> macs;
    for (const DiscoveryPacket& p : DeviceRepliesBeforeARequest(sender, inbox_, 0x55)) {
        macs.push_back(p.info.mac[5]);
        EXPECT_EQ(p.length, 72u);
        EXPECT_EQ(DiscoveryFieldText(p.info.modelName), "QV-E100");
        EXPECT_EQ(DiscoveryAddressText(p.info.ipAddress),
                  "192.168.10." + std::to_string(p.info.mac[5]));
    }
    // Devices 4 (257 bytes) and 5 (64 bytes) are missing, and the others keep the order in which
    // they were sent.
    EXPECT_EQ(macs, (std::vector<int>{1, 2, 3}));
}

// A reply shorter than the 72-byte description never reaches the callback, whatever its length
// word counts; a whole one does, with any length word.
TEST_F(DiscoveryTransportTest, RepliesShorterThanTheDescriptionAreRefused) {
    struct Case {
        size_t size;
        uint32_t lengthWord;
        bool delivered;
    };
    // The first eight rows fall short of 96 bytes and are refused, even where the length word
    // counts just the bytes sent. The last four have the same whole size and differ in the length
    // word alone.
    const std::vector<Case> cases = {
        {kDiscoveryHeaderSize + 1, 0, false},   {kDiscoveryHeaderSize + 16, 16, false},
        {kDiscoveryHeaderSize + 16, 0, false},  {kDiscoveryHeaderSize + 32, 8, false},
        {kDiscoveryHeaderSize + 40, 40, false}, {kDiscoveryHeaderSize + 40, 16, false},
        {kDiscoveryHeaderSize + 71, 71, false}, {kDiscoveryHeaderSize + 71, 72, false},
        {kDiscoveryPacketSize, 0, true},        {kDiscoveryPacketSize, 16, true},
        {kDiscoveryPacketSize, 40, true},       {kDiscoveryPacketSize, 72, true},
    };
    Peer sender(port_, false);
    ASSERT_TRUE(sender.Bound());
    ASSERT_EQ(transport_.Start(inbox_.Callback()), 1);
    std::vector<int> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The row's position plus one becomes the last MAC byte, so the list compared at the end
        // names the rows delivered: 9, 10, 11 and 12.
        const uint8_t mac = static_cast<uint8_t>(i + 1);
        const auto bytes = DeviceReplyBytes(mac, cases[i].lengthWord, cases[i].size);
        sender.Broadcast(bytes.data(), bytes.size());
        if (cases[i].delivered) {
            expected.push_back(mac);
        }
    }
    std::vector<int> macs;
    for (const DiscoveryPacket& p : DeviceRepliesBeforeARequest(sender, inbox_, 0x56)) {
        macs.push_back(p.info.mac[5]);
    }
    EXPECT_EQ(macs, expected);
}

// The kernel drops what does not fit the receive socket: a thousand replies arriving while the
// receive thread is held (a loaded host) must all wait there.
TEST_F(DiscoveryTransportTest, ThousandRepliesWaitWhileTheReaderIsHeld) {
    constexpr int kDevices = 1000;
    std::vector<devsim::DiscoveryDevice> many;
    for (int i = 0; i < kDevices; ++i) {
        devsim::DiscoveryDevice d = Device(static_cast<uint8_t>(i), 0x0A000000u + i, "QV-E100");
        // One byte cannot number a thousand devices: 999 is 0x3E7, so it becomes 3 here and 0xE7
        // in the last byte. Without this, device 256 would have the MAC of device 0 and the set
        // below would stay too small.
        d.mac[4] = static_cast<uint8_t>(i >> 8);
        many.push_back(d);
    }
    devsim::DiscoveryResponder devices(many);
    ASSERT_TRUE(devices.Start(port_));

    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::set<std::string> macs;
    ASSERT_EQ(transport_.Start([&](const DiscoveryPacket& p, const sockaddr_in&) {
        // The request and the test reply, which the transport hears as well, pass without waiting
        // and are not counted.
        if (!IsDeviceReply(p)) {
            return;
        }
        std::unique_lock<std::mutex> guard(lock);
        // The callback runs on the receive thread, so waiting here stops all reading and the
        // remaining replies pile up in the socket's buffer. The wait gives up `lock`, so the test
        // can set `released`.
        changed.wait(guard, [&] { return released; }); // held at the first reply
        macs.insert(DiscoveryMacText(p.info.mac));
        changed.notify_all();
    }),
              1);
    // Allows 1024 bytes for each 96-byte reply, because the kernel charges its own bookkeeping for
    // a datagram against the buffer as well as the payload.
    if (transport_.ReceiveBufferBytes() < kDevices * 1024) {
        // GTEST_SKIP returns from the test, and the callback refers to its locals, so the thread
        // has to end first. No device has been asked yet, so the callback is not held.
        transport_.Stop();
        GTEST_SKIP() << "net.core.rmem_max leaves " << transport_.ReceiveBufferBytes()
                     << " bytes, too few for the burst";
    }
    // No return before the Stop below: the receive thread waits on this test's locals.
    EXPECT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 1);
    EXPECT_TRUE(PollUntil([&] { return devices.RepliesSent() == kDevices; }));
    std::this_thread::sleep_for(200ms); // loopback delivery of the last ones
    std::unique_lock<std::mutex> guard(lock);
    // Set under the lock, so the callback cannot check the old value and then miss the
    // notification.
    released = true;
    changed.notify_all();
    // wait_for gives up the lock while it waits, which lets the callback add the next MAC.
    EXPECT_TRUE(changed.wait_for(guard, kWait, [&] { return macs.size() == kDevices; }))
        << macs.size() << " of " << kDevices;
    // Stop waits for the receive thread, and a callback still trying to take this lock would keep
    // it from ending.
    guard.unlock();
    transport_.Stop();
}

// A receive thread whose wait fails does not leave a transport that says it runs and refuses
// to start: it reports why, once, and the next Start serves replies again.
TEST_F(DiscoveryTransportTest, FailedWaitStopsTheTransportAndStartRunsItAgain) {
    devsim::DiscoveryResponder devices({Device(6, 0xC0A80A06, "QV-E100")});
    ASSERT_TRUE(devices.Start(port_));
    std::atomic<bool> failing{false};
    // Replaces the transport's wait before it starts. While `failing` is false it passes on to the
    // real poll.
    transport_.SetPollFunction([&failing](pollfd* fds, nfds_t count, int timeoutMs) {
        if (failing) {
            // The transport reports this error as text, which is the "Invalid argument" expected
            // at the end.
            errno = EINVAL;
            return -1;
        }
        return poll(fds, count, std::min(timeoutMs, 20)); // soon back to look at `failing`
    });
    std::mutex lock;
    std::vector<std::string> reasons;
    auto stopped = [&](const std::string& reason) {
        std::lock_guard<std::mutex> guard(lock);
        reasons.push_back(reason);
    };
    // The inbox keeps its packets over the restart, so the count goes to 1 in the first run and 2
    // in the second.
    auto deviceReplies = [this] {
        auto packets = inbox_.Packets();
        return std::count_if(packets.begin(), packets.end(), IsDeviceReply);
    };
    // The thread ends before the locals it uses, however the test ends.
    struct StopFirst {
        // Locals are destroyed in reverse order. This guard is declared after `failing`, `lock`
        // and `reasons`, so its Stop runs before any of them goes, also when an ASSERT returns
        // early.
        DiscoveryTransport& transport;
        ~StopFirst() { transport.Stop(); }
    } stopFirst{transport_};
    ASSERT_EQ(transport_.Start(inbox_.Callback(), nullptr, stopped), 1);
    ASSERT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 1);
    ASSERT_TRUE(PollUntil([&] { return deviceReplies() == 1; }));

    failing = true;
    EXPECT_TRUE(PollUntil([&] { return !transport_.IsRunning(); }));
    // Cleared before the restart, or the new receive thread would fail at its first wait.
    failing = false;
    ASSERT_EQ(transport_.Start(inbox_.Callback(), nullptr, stopped), 1);
    EXPECT_TRUE(transport_.IsRunning());
    ASSERT_EQ(transport_.Send(kDiscoveryTypeDiscover, nullptr), 1);
    EXPECT_TRUE(PollUntil([&] { return deviceReplies() == 2; }));
    transport_.Stop(); // a plain stop is no failure
    // Taken after Stop has returned, so a `stopped` call on the receive thread cannot be left
    // waiting for the lock.
    std::lock_guard<std::mutex> guard(lock);
    // One entry for the failed wait; neither the restart nor the plain Stop adds another.
    EXPECT_EQ(reasons, (std::vector<std::string>{"Invalid argument"}));
}

// A socket bound without address reuse, as another program would hold the port.
class HeldPort {
  public:
    // Binds port 0, so the system picks a free port, and reads its number back. If either call
    // fails port_ stays 0, which the tests check first.
    HeldPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t size = sizeof local;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            port_ = ntohs(local.sin_port);
        }
    }
    ~HeldPort() { close(fd_); }
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(DiscoveryPortOwner, NamesThisProcessWhenItHoldsThePort) {
    HeldPort held;
    ASSERT_NE(held.Port(), 0);
    EXPECT_EQ(platform::FindUdpPortOwner(held.Port()), getpid());

    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string path;
    ASSERT_TRUE(platform::ReadProcessPath(getpid(), path));
    EXPECT_EQ(path, self);

    DiscoveryTransport transport;
    DiscoverySettings settings;
    settings.destination = "127.255.255.255";
    settings.port = held.Port();
    transport.SetSettings(settings);
    DiscoveryError error;
    // The held socket does not allow address reuse, so the transport's bind fails although its own
    // socket may share. The error then names the holder, here this very process.
    EXPECT_EQ(transport.Start([](const DiscoveryPacket&, const sockaddr_in&) {}, &error), 0);
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(error.caption, "Orvane manager");
    EXPECT_EQ(error.text, "Port for IP discovery is already used by other application.\n"
                          "Process ID : " +
                              std::to_string(getpid()) + "\nProcess path : " + self);
}

TEST(DiscoveryPortOwner, IPv4HolderCountsBeforeAnIPv6OnlySocketOnThePort) {
    HeldPort held;
    ASSERT_NE(held.Port(), 0);
    // Another process takes the same port number for IPv6 alone, which IPv4 does not see.
    int ready[2], release[2];
    // `ready` carries the child's result to the parent; `release` keeps the child, and with it the
    // IPv6 socket, alive until the parent has looked up the owner.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]); // so the parent's close ends the wait below
        char result = 0;
        int fd = socket(AF_INET6, SOCK_DGRAM, 0);
        int on = 1;
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(held.Port());
        // IPV6_V6ONLY has to be set before bind; a dual-stack socket would also claim the IPv4
        // port and collide with `held`.
        if (fd >= 0 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0 &&
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            result = 1;
        }
        [[maybe_unused]] ssize_t n = write(ready[1], &result, 1);
        // Nothing is ever written to this pipe: read returns when the parent closes the last write
        // end.
        n = read(release[0], &result, 1);
        // Leaves at once, without running the exit handlers and buffered output that the child
        // copied from the test program.
        _exit(0);
    }
    // With the parent's write end closed, the read below ends even if the child dies before it
    // reports.
    close(ready[1]);
    close(release[0]);
    char bound = 0;
    const bool heard = read(ready[0], &bound, 1) == 1;
    // Looked up while the child still holds its socket, so this must come before `release` is
    // closed.
    int owner = bound == 1 ? platform::FindUdpPortOwner(held.Port()) : 0;
    close(release[1]);
    close(ready[0]);
    int status = 0;
    // Works because `release` was closed above; the child would otherwise still be waiting. The
    // assertions come after it, so a failing one leaves no child behind.
    waitpid(child, &status, 0);
    ASSERT_TRUE(heard);
    if (bound != 1) {
        GTEST_SKIP() << "no IPv6 here";
    }
    EXPECT_EQ(owner, getpid());
}

TEST(DiscoveryPortOwner, FreePortHasNoOwner) {
    uint16_t port = devsim::FreeUdpPort();
    ASSERT_NE(port, 0);
    // 0 stands for no owner, as no process that can hold a socket has that id.
    EXPECT_EQ(platform::FindUdpPortOwner(port), 0);
}

TEST(DiscoveryAdapters, ListHoldsTheLoopbackAdapter) {
    std::vector<platform::NetAdapter> adapters;
    ASSERT_EQ(platform::ListNetAdapters(adapters), 0);
    bool loopback = false;
    for (const auto& a : adapters) {
        loopback = loopback || (a.loopback && a.address == 0x7F000001 && a.netmask == 0xFF000000);
    }
    EXPECT_TRUE(loopback);
}

TEST(DiscoveryAdapters, DestinationNoAdapterReachesFailsTheStart) {
    DiscoveryTransport transport;
    DiscoverySettings settings;
    // Address 0 selects no send address at all, not even the routing table's choice, so Start has
    // nothing to send from.
    settings.destination = "0.0.0.0";
    settings.port = devsim::FreeUdpPort();
    transport.SetSettings(settings);
    DiscoveryError error;
    EXPECT_EQ(transport.Start([](const DiscoveryPacket&, const sockaddr_in&) {}, &error), 0);
    EXPECT_EQ(error.text, "There are no network adapters with IPv4 enabled on the local system");
    EXPECT_FALSE(transport.IsRunning());
}

TEST(DiscoveryProcessTransport, StartSendStopThroughTheProcessFunctions) {
    const uint16_t port = devsim::FreeUdpPort();
    devsim::DiscoveryResponder devices({Device(9, 0x0A000009, "QV-E100")});
    ASSERT_TRUE(devices.Start(port));
    DiscoverySettings settings;
    settings.destination = "127.255.255.255";
    settings.port = port;
    // Set before StartDiscovery, so the process-wide transport opens the free port the responder
    // listens on.
    SetDiscoverySettings(settings);
    static Inbox inbox; // the process's transport may outlive this test's frame
    ASSERT_EQ(StartDiscovery(inbox.Callback()), 1);
    // The process has one transport behind these functions, so a second start is refused like one
    // on the object itself.
    EXPECT_EQ(StartDiscovery(inbox.Callback()), 0);
    EXPECT_EQ(SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr), 1);
    EXPECT_TRUE(inbox.WaitFor([](const auto& packets) {
        for (const auto& p : packets) {
            if (IsDeviceReply(p) && p.info.mac[5] == 9) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(StopDiscovery(), 0);
}

} // namespace
