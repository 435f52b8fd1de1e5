/*
 * Runs the DDNS client against a stub server on loopback, which hands back canned replies and
 * keeps the requests it got. For lookups the client is started, a reply is set, and the result
 * code, the address and the posted bytes are compared. The status tests start it with a device
 * record and follow the events its status thread reports through registration, outage and
 * recovery. The client is one per process: a start while it runs is refused, so a test that
 * started it has to stop it before the next one begins.
 */
#include "connection/DdnsClient.h"
#include "tests/connection/discovery/DdnsStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Dotted(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// A TCP port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort() {
    // A stub started without a port gives a number that was free a moment ago, which a later
    // Start(port) can take.
    DdnsStub probe;
    EXPECT_TRUE(probe.Start());
    return probe.Port(); // closed again when the probe goes
}

struct LookupCase {
    const char* name;
    std::string reply;
    int result;
    const char* address;
};

TEST(DdnsLookup, ReplyFieldsGiveTheAddressOrTheError) {
    const std::vector<LookupCase> cases = {
        {"found", "Respond=1\nIP=10.1.2.3\n", DDNS_OK, "10.1.2.3"},
        {"found behind headers, CR LF lines",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nRespond=1\r\nIP=10.1.2.3\r\n", DDNS_OK,
         "10.1.2.3"},
        {"not registered", "Respond=0\nIP=10.1.2.3\n", DDNS_ERR_NOT_FOUND, nullptr},
        {"no respond field", "IP=10.1.2.3\n", DDNS_ERR_NOT_FOUND, nullptr},
        {"empty reply", "", DDNS_ERR_NOT_FOUND, nullptr},
        {"no IP field", "Respond=1\n", DDNS_ERR_PARAM, nullptr},
        {"IP field without line end", "Respond=1\nIP=10.1.2.3", DDNS_ERR_PARAM, nullptr},
        {"IP field not an address", "Respond=1\nIP=not.an.address\n", DDNS_ERR_PARAM, nullptr},
    };
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    // One started client serves every row, so a failed lookup must leave it fit for the next.
    ASSERT_EQ(DdnsLookupStart("127.0.0.1", stub.Port()), DDNS_OK);
    for (const auto& c : cases) {
        stub.SetReply(c.reply);
        uint32_t address = 0;
        EXPECT_EQ(DdnsLookupIP("cam-1.example", &address), c.result) << c.name;
        if (c.address != nullptr) {
            EXPECT_EQ(Dotted(address), c.address) << c.name;
        }
    }
    DdnsLookupStop();

    auto requests = stub.Requests();
    // One request per row, so a bad reply is not followed by a second try.
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].body, "command=getIP&url=cam-1.example");
    const std::string& head = requests[0].head;
    EXPECT_EQ(head.rfind("POST /set HTTP/1.0\r\n", 0), 0u);
    // 31 is the length of the body above: 13 for command=getIP, 1 for &, 4 for url= and 13 for the
    // name.
    EXPECT_NE(head.find("Content-Length: 31\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
}

// The name goes into a form body, where & and = separate fields. Sent raw, this one would add a
// second command; encoded as %26 and %3D it stays a single value.
TEST(DdnsLookup, NameCannotAddFormFields) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    stub.SetReply("Respond=1\nIP=10.0.0.1\n");
    ASSERT_EQ(DdnsLookupStart("127.0.0.1", stub.Port()), DDNS_OK);
    uint32_t address = 0;
    EXPECT_EQ(DdnsGetIP("a&command=updateIP", &address), DDNS_OK);
    DdnsLookupStop();
    ASSERT_EQ(stub.Requests().size(), 1u);
    EXPECT_EQ(stub.Requests()[0].body, "command=getIP&url=a%26command%3DupdateIP");
}

TEST(DdnsLookup, FailedStartLeavesTheClientStoppedSoALaterStartWorks) {
    const uint16_t port = ClosedPort();
    // The failed connect must undo the start, or the later one would get DDNS_ERR_STARTED.
    EXPECT_EQ(DdnsLookupStart("127.0.0.1", port), DDNS_ERR_CONNECT);
    uint32_t address = 0;
    EXPECT_EQ(DdnsGetIP("cam", &address), DDNS_ERR_NOT_STARTED);

    DdnsStub stub;
    ASSERT_TRUE(stub.Start(port));
    stub.SetReply("Respond=1\nIP=10.9.8.7\n");
    ASSERT_EQ(DdnsLookupStart("127.0.0.1", port), DDNS_OK);
    EXPECT_EQ(DdnsLookupStart("127.0.0.1", port), DDNS_ERR_STARTED);
    EXPECT_EQ(DdnsLookupIP("cam", &address), DDNS_OK);
    EXPECT_EQ(Dotted(address), "10.9.8.7");
    DdnsLookupStop();
    EXPECT_EQ(DdnsGetIP("cam", &address), DDNS_ERR_NOT_STARTED);
}

TEST(DdnsLookup, ArgumentsAreChecked) {
    EXPECT_EQ(DdnsStart(nullptr, nullptr, false), DDNS_ERR_PARAM);
    EXPECT_EQ(DdnsLookupStart("ddns.example"), DDNS_ERR_PARAM); // the text must be dotted
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    // Started with a working server, so that the bad arguments are what fails and not a stopped
    // client.
    ASSERT_EQ(DdnsLookupStart("127.0.0.1", stub.Port()), DDNS_OK);
    uint32_t address = 0;
    EXPECT_EQ(DdnsGetIP(nullptr, &address), DDNS_ERR_PARAM);
    EXPECT_EQ(DdnsGetIP("cam", nullptr), DDNS_ERR_PARAM);
    EXPECT_EQ(DdnsUpdateIP(nullptr), DDNS_ERR_PARAM);
    DdnsLookupStop();
    EXPECT_TRUE(stub.Requests().empty());
}

TEST(DdnsLookup, SilentServerFailsTheRequestAfterTheReplyWait) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    stub.SetSilent(true);
    ASSERT_EQ(DdnsLookupStart("127.0.0.1", stub.Port()), DDNS_OK);
    uint32_t address = 0;
    // No reply in time gives the same code as a refused connection, so callers cannot tell the two
    // apart by it.
    EXPECT_EQ(DdnsGetIP("cam", &address), DDNS_ERR_CONNECT);
    DdnsLookupStop();
}

TEST(DdnsLookup, HostNameThatResolvesNeverReachesTheDdnsServer) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    std::string out;
    EXPECT_EQ(ResolveServerAddress("127.0.0.1", "127.0.0.9", out, stub.Port()), 1);
    EXPECT_EQ(out, "127.0.0.9");
    EXPECT_TRUE(stub.Requests().empty());
}

TEST(DdnsField, ValueIsCutAndAlwaysTerminated) {
    const char* reply = "Respond=1\nName=abcdefghijklmnopqrstuvwxyz0123\nTail=x";
    char field[32];
    // The fill makes a missing terminator visible, since the text would run on into Z.
    std::memset(field, 'Z', sizeof field);
    // The value has 30 characters and the buffer has room for 31, yet it is cut at 20: the field
    // limit applies as well as the buffer size. In the six-byte buffer the smaller bound wins,
    // with five characters and the terminator.
    EXPECT_EQ(DdnsGetField(reply, "Name=", field, sizeof field), kDdnsFieldChars);
    EXPECT_STREQ(field, "abcdefghijklmnopqrst");
    char small[6];
    EXPECT_EQ(DdnsGetField(reply, "Name=", small, sizeof small), 5u);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(DdnsGetField(reply, "Tail=", field, sizeof field), 0u); // no line end
    EXPECT_EQ(DdnsGetField(reply, "Missing=", field, sizeof field), 0u);
    // Finding nothing still writes an empty string, so the earlier text is gone from the buffer.
    EXPECT_STREQ(field, "");
}

// Status events as the status thread reports them.
class Events {
  public:
    // The callback holds a pointer to this object, so Events has to outlive the status thread that
    // calls it.
    DdnsStatusCallbackFn Callback() {
        return [this](int event, int) {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
            changed_.notify_all();
            return 0;
        };
    }
    bool WaitCount(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        // The count is tested before the first wait, so events that came earlier are not missed.
        return changed_.wait_for(guard, 30s, [&] { return events_.size() >= count; });
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> events_;
};

DdnsConfig RegistrationConfig(uint16_t port, Events& events) {
    DdnsConfig config{};
    std::strcpy(config.model, "QV-E100");
    std::strcpy(config.firmwareVersion, "2.1.7");
    std::strcpy(config.systemMode, "Encoder");
    const uint8_t mac[6] = {0x02, 0x5A, 0x3C, 0x00, 0x0B, 0xFE};
    std::memcpy(config.mac, mac, sizeof mac);
    const uint8_t booting[8] = {0x07, 0xEA, 12, 18, 9, 5, 0, 1};
    std::memcpy(config.bootingTime, booting, sizeof booting);
    config.serverAddress = htonl(INADDR_LOOPBACK);
    config.serverPort = port;
    config.statusInterval = 1000;
    config.statusCallback = events.Callback();
    return config;
}

TEST(DdnsStatus, RegistersThenReportsOutageAndRecovery) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    const uint16_t port = stub.Port();
    Events events;
    DdnsConfig config = RegistrationConfig(port, events);
    DdnsDeviceInfo info{};
    std::strcpy(info.systemId, "SYS 7");
    inet_pton(AF_INET, "192.168.10.5", &info.ipAddress);
    info.connectionCount = 3;

    ASSERT_EQ(DdnsStart(&config, &info, true), DDNS_OK);
    ASSERT_TRUE(events.WaitCount(2)); // registered, then the first status post answered
    auto requests = stub.Requests();
    // At least three, because the status post may have been repeated by now.
    ASSERT_GE(requests.size(), 3u);
    // MAC and boot time bytes are printed in hex without leading zeros: 0x0B becomes b, 12 becomes
    // c and 18 becomes 12.
    EXPECT_EQ(requests[0].body, "command=updateInfo&mac=2:5a:3c:0:b:fe&model=QV-E100"
                                "&version=2.1.7&system_mode=Encoder"
                                "&booting_time=7:ea:c:12:9:5:0:1");
    EXPECT_EQ(requests[1].body, "command=updateIP&mac=2:5a:3c:0:b:fe&systemID=SYS%207"
                                "&ip=192.168.10.5&numofconnection=3");
    EXPECT_EQ(requests[2].body, "command=updateInfo&mac=2:5a:3c:0:b:fe&status=1");

    stub.Stop();
    ASSERT_TRUE(events.WaitCount(3));
    ASSERT_TRUE(stub.Start(port));
    ASSERT_TRUE(events.WaitCount(4));
    DdnsStop();
    EXPECT_EQ(events.Seen(), (std::vector<int>{DDNS_EVENT_REGISTERED, DDNS_EVENT_ONLINE,
                                               DDNS_EVENT_UNREACHABLE, DDNS_EVENT_ONLINE}));
}

TEST(DdnsStatus, StopWaitsForACallbackThatUsesTheClient) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    Events unused;
    DdnsConfig config = RegistrationConfig(stub.Port(), unused);
    std::mutex lock;
    std::condition_variable changed;
    bool inCallback = false, stopping = false;
    int callbackResult = -1;
    config.statusCallback = [&](int event, int) {
        if (event != DDNS_EVENT_REGISTERED) {
            return 0;
        }
        std::unique_lock<std::mutex> guard(lock);
        inCallback = true;
        changed.notify_all();
        // Holds the callback open until the main thread is about to stop the client. stopping has
        // to be set before DdnsStop, which waits for this thread, or neither would go on.
        changed.wait(guard, [&] { return stopping; });
        guard.unlock();
        std::this_thread::sleep_for(200ms); // lets the stop reach its wait for this thread
        // This would deadlock if DdnsStop held a lock that the call needs during its wait.
        callbackResult = DdnsUpdateInfo();
        return 0;
    };
    DdnsDeviceInfo info{};
    ASSERT_EQ(DdnsStart(&config, &info, true), DDNS_OK);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return inCallback; }));
        stopping = true;
        changed.notify_all();
    }
    // Once this returns the callback has finished, so its result can be read without the lock.
    DdnsStop();
    EXPECT_EQ(callbackResult, DDNS_OK); // still started while the stop waits for its thread
    EXPECT_EQ(DdnsUpdateInfo(), DDNS_ERR_NOT_STARTED);
}

TEST(DdnsStatus, RefusedUpdatesAreReportedAndNotRegistered) {
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    stub.SetReply("Respond=0\n");
    Events events;
    DdnsConfig config = RegistrationConfig(stub.Port(), events);
    DdnsDeviceInfo info{};
    ASSERT_EQ(DdnsStart(&config, &info, false), DDNS_OK);
    // Respond=0 means refused for an update, while a lookup reports the same reply as
    // DDNS_ERR_NOT_FOUND.
    EXPECT_EQ(DdnsUpdateInfo(), DDNS_ERR_REFUSED);
    EXPECT_EQ(DdnsUpdateIP(&info), DDNS_ERR_REFUSED);
    stub.SetReply("HTTP/1.0 200 OK\r\n\r\n"); // no Respond field: accepted
    EXPECT_EQ(DdnsUpdateIP(&info), DDNS_OK);
    DdnsStop();
    EXPECT_TRUE(events.Seen().empty()); // no status thread without registration
}

TEST(DdnsStatus, FailedStartWithRegistrationStopsItsThread) {
    Events events;
    DdnsConfig config = RegistrationConfig(ClosedPort(), events);
    DdnsDeviceInfo info{};
    EXPECT_EQ(DdnsStart(&config, &info, true), DDNS_ERR_CONNECT);
    EXPECT_EQ(DdnsUpdateInfo(), DDNS_ERR_NOT_STARTED);
    DdnsStub stub;
    ASSERT_TRUE(stub.Start());
    config.serverPort = stub.Port();
    EXPECT_EQ(DdnsStart(&config, &info, true), DDNS_OK);
    // An event proves that the new start has a running status thread, and makes front() below
    // valid.
    ASSERT_TRUE(events.WaitCount(1));
    DdnsStop();
    EXPECT_EQ(events.Seen().front(), DDNS_EVENT_REGISTERED);
}

} // namespace
