// The device HTTP request: its bytes, the judging of replies, and the exchange against the
// simulated device's HTTP interface on loopback.
#include "connection/DeviceHttp.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/SimHttp.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(DeviceHttp, Base64OfEveryTailLength) {
    // Lengths of 0 to 3 bytes cover both kinds of padding and none. The rows with a zero byte give
    // the length to the string constructor, which would otherwise stop at that zero. FF 00 80 also
    // checks that bytes above 127 are not taken as negative.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"admin:", "YWRtaW46"},
        {std::string("\xff\x00\x80", 3), "/wCA"},
        {std::string("\0", 1), "AA=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64(bytes), text) << bytes;
    }
    EXPECT_EQ(MakeBasicAuth("admin", "9876"), "YWRtaW46OTg3Ng==");
    EXPECT_EQ(MakeBasicAuth("admin", ""), "YWRtaW46"); // login ID and colon still sent
    EXPECT_EQ(MakeBasicAuth("", ""), "Og==");
    // The device checks them in its code page (Windows-1252), as the Windows program sent them.
    EXPECT_EQ(MakeBasicAuth("admin", "p\u00e4ssw\u00f6rd"), Base64("admin:p\xE4ssw\xF6rd"));
    // The longest credentials of a record (15 + 1 + 15 bytes) give 44 characters.
    EXPECT_EQ(MakeBasicAuth(std::string(15, 'l'), std::string(15, 'p')).size(), 44u);
}

// The inputs of one request and its exact bytes. The auth member is already Base64 text and goes
// into the header unchanged.
struct RequestCase {
    std::string path;
    std::string host;
    std::string auth;
    std::string bytes;
};

TEST(DeviceHttp, RequestBytes) {
    // In the last row the credentials are empty and the header still ends in "Basic " with its
    // blank, so the line is not dropped.
    const RequestCase cases[] = {
        {MacChangePath("02:5A:3C:12:34:56"), "192.168.0.2", "YWRtaW46OTg3Ng==",
         "GET /httpapi/WriteParam?action=writeparam&NET_MAC=02:5A:3C:12:34:56 HTTP/1.1\r\n"
         "Host: 192.168.0.2\r\nAuthorization: Basic YWRtaW46OTg3Ng==\r\n\r\n"},
        {SoftResetPath(), "127.0.0.1", "YWRtaW46",
         "GET /httpapi/WriteParam?action=writeparam&SYS_RESETSOFT=0 HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\nAuthorization: Basic YWRtaW46\r\n\r\n"},
        {"/", "10.0.0.1", "", "GET / HTTP/1.1\r\nHost: 10.0.0.1\r\nAuthorization: Basic \r\n\r\n"},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(BuildDeviceHttpRequest(c.path, c.host, c.auth), c.bytes);
    }
    // 1023 bytes are sent, 1024 are refused.
    const std::string frame = BuildDeviceHttpRequest("", "h", "a");
    const std::string fits(kMaxDeviceHttpRequest - frame.size(), 'x');
    EXPECT_EQ(BuildDeviceHttpRequest(fits, "h", "a").size(), kMaxDeviceHttpRequest);
    // A request that is too long comes back as an empty string and is never cut, so callers have
    // to test for empty before they send.
    EXPECT_EQ(BuildDeviceHttpRequest(fits + "x", "h", "a"), "");
}

TEST(DeviceHttp, StatusLineCodes) {
    // A code counts only if the reply begins with the HTTP version and has exactly three digits
    // ended by a blank or a line end. Without that end, "200" could still be the start of "2000",
    // so it gives -1.
    const std::pair<std::string, int> cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 401 Unauthorized\r\n", 401},
        {"HTTP/1.1 200\r\n", 200},
        {"HTTP/1.1 200", -1}, // no line end or blank yet
        {"HTTP/1.1 2000 OK\r\n", -1},
        {"<html>200 OK</html>", -1},
        {" HTTP/1.1 200 OK\r\n", -1},
        {"HTTP/1.1 20x OK\r\n", -1},
        {"", -1},
    };
    for (const auto& [reply, code] : cases) {
        EXPECT_EQ(HttpStatusCode(reply), code) << reply;
    }
}

// Runs one simulated device with its HTTP interface on a loopback port and keeps short timeouts,
// so that tests of an unanswered request end soon.
class DeviceHttpExchange : public testing::Test {
  protected:
    void SetUp() override {
        // The device must get index 0, because the tests below use that number directly. A failed
        // assertion here keeps the test body from running.
        ASSERT_EQ(sim.AddDevice(), 0);
        http = std::make_unique<devsim::SimHttp>(sim, 0);
        ASSERT_NE(http->Port(), 0);
        timing.connectTimeoutMs = 2000;
        timing.replyTimeoutMs = 300;
    }
    // The default is the password the device accepts, and a test passes another one to be refused.
    DeviceHttpTarget Target(const std::string& password = "9876") const {
        return {"127.0.0.1", std::to_string(http->Port()), "admin", password};
    }
    devsim::DeviceSimulator sim;
    // Created in SetUp once the device exists. It is declared after the simulator it is built on,
    // so it is destroyed first.
    std::unique_ptr<devsim::SimHttp> http;
    DeviceHttpTiming timing;
};

TEST_F(DeviceHttpExchange, AcceptedRequestIsRecordedWithTheLocalAddressAsHost) {
    EXPECT_EQ(SendDeviceHttpRequest(Target(), MacChangePath("02:5A:3C:12:34:56"), timing),
              DeviceHttpResult::Accepted);
    const std::vector<devsim::HttpRequestRecord> requests = http->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The host is the bare address, without the port, even though the simulated interface does not
    // listen on port 80.
    EXPECT_EQ(requests[0].raw, BuildDeviceHttpRequest(MacChangePath("02:5A:3C:12:34:56"),
                                                      "127.0.0.1", "YWRtaW46OTg3Ng=="));
    EXPECT_EQ(requests[0].host, "127.0.0.1");
    EXPECT_TRUE(requests[0].authorized);
    EXPECT_EQ(requests[0].status, 200);
    // Shows that the device acted on the request and did not merely answer it.
    EXPECT_EQ(sim.Options(0).mac, (std::array<uint8_t, 6>{0x02, 0x5A, 0x3C, 0x12, 0x34, 0x56}));
}

struct ReplyCase {
    const char* label;
    devsim::HttpFaults faults;
    std::string password;
    DeviceHttpResult result;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its label rather
// than a dump of bytes.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.label;
}

devsim::HttpFaults Reply(std::string bytes) {
    devsim::HttpFaults faults;
    faults.reply = std::move(bytes);
    return faults;
}

// Only the start of the reply decides, so 3000 surplus bytes do no harm after a good status line,
// while a status line behind 2000 other bytes is refused. A connection closed with no bytes at all
// has a result of its own, but one closed after part of a status line counts as refused.
const ReplyCase kReplyCases[] = {
    {"device's own 200", {}, "9876", DeviceHttpResult::Accepted},
    {"wrong password gets 401", {}, "1234", DeviceHttpResult::Refused},
    {"HTTP/1.0 200 OK", Reply("HTTP/1.0 200 OK\r\n\r\n"), "9876", DeviceHttpResult::Accepted},
    {"401 status line", Reply("HTTP/1.1 401 Unauthorized\r\n\r\n"), "9876",
     DeviceHttpResult::Refused},
    {"200 OK only inside a body",
     Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\n<p>200 OK</p>"), "9876",
     DeviceHttpResult::Refused},
    {"no status line", Reply("200 OK\r\n\r\n"), "9876", DeviceHttpResult::Refused},
    {"reply over 1024 bytes", Reply("HTTP/1.1 200 OK\r\n" + std::string(3000, 'x')), "9876",
     DeviceHttpResult::Accepted},
    {"status beyond the first 1024 bytes", Reply(std::string(2000, 'x') + "HTTP/1.1 200 OK\r\n"),
     "9876", DeviceHttpResult::Refused},
    {"closed connection",
     [] {
         devsim::HttpFaults f;
         f.closeWithoutReply = true;
         return f;
     }(),
     "9876", DeviceHttpResult::ClosedWithoutReply},
    {"status line cut short, then closed", Reply("HTTP/1.1 20"), "9876", DeviceHttpResult::Refused},
    {"silent device",
     [] {
         devsim::HttpFaults f;
         f.silent = true;
         return f;
     }(),
     "9876", DeviceHttpResult::NoReply},
};

class DeviceHttpReplies : public DeviceHttpExchange,
                          public testing::WithParamInterface<ReplyCase> {};

TEST_P(DeviceHttpReplies, JudgedByTheStatusLine) {
    http->SetFaults(GetParam().faults);
    EXPECT_EQ(SendDeviceHttpRequest(Target(GetParam().password), SoftResetPath(), timing),
              GetParam().result);
    // The request has to arrive in every row, also where the result is a refusal or no reply. The
    // wait precedes the indexing below, which needs an entry.
    ASSERT_TRUE(http->WaitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(http->Requests()[0].path, SoftResetPath());
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceHttpReplies, testing::ValuesIn(kReplyCases));

TEST_F(DeviceHttpExchange, TargetsThatCannotBeReached) {
    // A port bound but not listening, held while it is tried, so no other program takes it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one, and getsockname reads back which. A
    // connection to a bound port that does not listen is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string closedPort = std::to_string(ntohs(address.sin_port));
    EXPECT_EQ(SendDeviceHttpRequest({"127.0.0.1", closedPort, "admin", "9876"}, "/", timing),
              DeviceHttpResult::ConnectFailed);
    ::close(probe);
    // Names are not looked up: the address has to be numeric, and "localhost" is rejected before
    // any connection is tried.
    EXPECT_EQ(SendDeviceHttpRequest({"localhost", "80", "admin", "9876"}, "/", timing),
              DeviceHttpResult::BadTarget);
    EXPECT_EQ(SendDeviceHttpRequest({"127.0.0.1", "0", "admin", "9876"}, "/", timing),
              DeviceHttpResult::BadTarget);
    EXPECT_EQ(SendDeviceHttpRequest({"127.0.0.1", "80x", "admin", "9876"}, "/", timing),
              DeviceHttpResult::BadTarget);
    // The target itself is valid and listening. The path alone exceeds the 1023-byte limit, so
    // nothing may be sent, which the empty record below confirms.
    EXPECT_EQ(SendDeviceHttpRequest(Target(), std::string(2000, '/'), timing),
              DeviceHttpResult::BadTarget);
    EXPECT_TRUE(http->Requests().empty());
}

TEST_F(DeviceHttpExchange, CancelEndsTheWaitForASilentDevice) {
    devsim::HttpFaults faults;
    faults.silent = true;
    http->SetFaults(faults);
    // Far longer than the test should take, so the wait can end early only through the flag and
    // not through a timeout.
    timing.replyTimeoutMs = 60000;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // The flag is set once the request has arrived, so the cancel falls into the wait for the
        // reply and not into the connect. If no request comes, the wait gives up after 10 seconds
        // and cancels anyway.
        http->WaitForRequests(1, std::chrono::seconds(10));
        cancel = true;
    });
    EXPECT_EQ(SendDeviceHttpRequest(Target(), SoftResetPath(), timing, &cancel),
              DeviceHttpResult::Cancelled);
    // The thread uses the flag and the HTTP object by reference, and destroying a thread that was
    // not joined ends the program. The check above is an EXPECT so that this line is reached even
    // when it fails.
    canceller.join();
}

TEST(DeviceHttpTiming, IsASetting) {
    // The setting is shared by the whole process, so the old values are kept and put back at the
    // end for the tests that follow.
    const DeviceHttpTiming saved = GetDeviceHttpTiming();
    EXPECT_GT(saved.connectTimeoutMs, 0);
    EXPECT_GT(saved.replyTimeoutMs, 0);
    SetDeviceHttpTiming({100, 200});
    EXPECT_EQ(GetDeviceHttpTiming().connectTimeoutMs, 100);
    EXPECT_EQ(GetDeviceHttpTiming().replyTimeoutMs, 200);
    SetDeviceHttpTiming(saved);
}

} // namespace
