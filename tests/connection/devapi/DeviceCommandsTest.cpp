// The fixed device commands: request bytes as the device receives them, and what the functions
// take out of short, oversized and hostile replies.
#include "connection/DeviceCommands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "tests/connection/devapi/DevApiSession.h"

namespace devapi_test {
namespace {

using Call = std::function<int(quevo_instance_t*, intptr_t)>;

// One row is a command together with the exact body the device must receive for it. The same table
// runs twice, once with the open session and once with session 0, which is why the call takes the
// session as an argument.
struct CommandCase {
    const char* name;
    uint32_t id;
    Bytes request;
    Call call;
};

const int32_t kSeven[7] = {1, 2, 3, 4, 5, 6, 7};
// The negative entries show up on the wire as two's complement words: -1 as FFFFFFFF, -3 as
// FFFFFFFD and -5 as FFFFFFFB in the DevCommand368 row.
const int32_t kFive[5] = {-1, 2, -3, 4, -5};
const int32_t kFour[4] = {10, 20, 30, 40};
const uint8_t kAbc[3] = {'a', 'b', 'c'};

// Bytes 1 to 44, all different and none of them zero, so a copy that is shifted, cut short or left
// zeroed cannot equal the expected body.
std::array<uint8_t, 44> Block44() {
    std::array<uint8_t, 44> block{};
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    return block;
}

// Lays out the 56-byte login body by hand, without BuildLoginRequest: login ID at 0, password at
// 16, the words 1 and 0 at 32 and 36, and the text "0.0.0" at 40.
Bytes LoginRequest(const std::string& id, const std::string& password) {
    return Wire().Text(id, 16).Text(password, 16).W(1).W(0).Text("0.0.0", 16).bytes;
}

// Every command except reboot and factory reset (they restart the device).
std::vector<CommandCase> CommandCases() {
    // These have static storage because the lambdas below use them without a capture and run after
    // this function has returned. As plain locals they would have to be captured by value.
    static const std::array<uint8_t, 44> block = Block44();
    static const Bytes login = LoginRequest("admin", "9876");
    // The body of command 296 is one zero word followed by the 44 block bytes, 48 bytes in total.
    Bytes block296 = Wire().W(0).bytes;
    block296.insert(block296.end(), block.begin(), block.end());
    return {
        {"DevLogin", 257, login,
         [](quevo_instance_t* i, intptr_t s) {
             uint32_t status = 0;
             uint8_t info[kDeviceInfoBytes] = {};
             // DevLogin gets the request as a bare pointer with no length, so the caller must hand
             // it a complete 56-byte request.
             return DevLogin(i, s, login.data(), &status, info, kTimeout);
         }},
        {"DevGetSensorState", 264, Wire().W(1).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t state = 0;
             // The -1 never reaches the wire. The expected body is a single word with the 1 that
             // follows it.
             return DevGetSensorState(i, s, -1, 1, &state, kTimeout);
         }},
        {"DevGetOutputState", 263, Wire().W(2).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t state = 0;
             return DevGetOutputState(i, s, 2, &state, kTimeout);
         }},
        {"DevGetChannelInfo",
         320,
         {},
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             return DevGetChannelInfo(i, s, &word, kTimeout);
         }},
        {"DevGetChannelState", 321, Wire().W(5).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t state[6];
             return DevGetChannelState(i, s, 5, state, kTimeout);
         }},
        {"DevGetSerialCounters", 322, Wire().W(1).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             uint32_t counters[2] = {};
             return DevGetSerialCounters(i, s, 1, counters, kTimeout);
         }},
        {"DevCommand258",
         258,
         {},
         [](quevo_instance_t* i, intptr_t s) { return DevCommand258(i, s, 0, kTimeout); }},
        {"DevQuery269", 269, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t status = 0;
             uint8_t out[44];
             return DevQuery269(i, s, 0, &status, out, kTimeout);
         }},
        {"DevQuery270", 270, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t status = 0;
             // This block is 36 bytes where the DevQuery269 row above uses 44, although the two
             // functions have the same signature. The compiler will not notice if they are
             // swapped.
             uint8_t out[36];
             return DevQuery270(i, s, 0, &status, out, kTimeout);
         }},
        {"DevGetValue272", 272, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             return DevGetValue272(i, s, 0, &word, kTimeout);
         }},
        {"DevGetValue273", 273, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             return DevGetValue273(i, s, 0, &word, kTimeout);
         }},
        {"DevGetValue266", 266, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             return DevGetValue266(i, s, 0, &word, kTimeout);
         }},
        {"DevSetValue281", 281, Wire().W(7).W(0xFFFFFFFE).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             // Only 7 and -2 are sent, the latter as FFFFFFFE. The 0 before them is left out of
             // the body, unlike the 0 in the DevSetValue268 row, which is its first word.
             return DevSetValue281(i, s, 0, 7, -2, &word, kTimeout);
         }},
        {"DevSetValue268", 268, Wire().W(0).W(9).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0;
             return DevSetValue268(i, s, 0, 9, &word, kTimeout);
         }},
        {"DevCommand279", 279, Wire().W(0).W(3).W(4).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand279(i, s, 0, 3, 4, kTimeout); }},
        {"DevCommand278", 278, Wire().W(0).W(1).W(2).W(3).W(4).W(5).W(6).W(7).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand278(i, s, 0, kSeven, kTimeout); }},
        {"DevRequestKeyFrame", 294, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevRequestKeyFrame(i, s, 0, kTimeout); }},
        {"DevCommand293", 293, Wire().W(10).W(20).W(30).W(40).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand293(i, s, kFour, kTimeout); }},
        {"DevCommand283", 283, Wire().W(5).W(3).B({'a', 'b', 'c'}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand283(i, s, 5, 3, kAbc, kTimeout); }},
        {"DevQuery282", 282, Wire().W(6).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             uint8_t out[10];
             // The buffer size stays on this side and only the 6 is sent. The size limits how much
             // of the reply is copied.
             return DevQuery282(i, s, 6, sizeof out, out, kTimeout);
         }},
        {"DevCommand526", 526, Wire().W(8).B({'a', 'b'}).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // Two of the three bytes are sent, and the length is not sent with them: the body is
             // the word 8, then 'a' and 'b'. DevCommand283 does put its length into the body, as
             // the second word.
             return DevCommand526(i, s, 0, 8, kAbc, 2, kTimeout);
         }},
        {"DevCommand368", 368,
         Wire().W(0).W(0xFFFFFFFF).W(2).W(0xFFFFFFFD).W(4).W(0xFFFFFFFB).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand368(i, s, 0, kFive, kTimeout); }},
        {"DevQuery369", 369, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t a = 0, b = 0, c = 0, d = 0;
             return DevQuery369(i, s, 0, &a, &b, &c, &d, kTimeout);
         }},
        {"DevQueryList360", 360, Wire().W(0).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             int32_t word = 0, count = 0;
             std::vector<int32_t> values;
             return DevQueryList360(i, s, 0, &word, &count, &values, kTimeout);
         }},
        {"DevCommand355", 355, Wire().W(0).W(11).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevCommand355(i, s, 0, 11, kTimeout); }},
        {"DevCommand296", 296, block296,
         [](quevo_instance_t* i, intptr_t s) {
             return DevCommand296(i, s, 0, block.data(), kTimeout);
         }},
    };
}

using DeviceCommands = DevApiSession;

// Checks the layout of BuildLoginRequest field by field, including the conversion from UTF-8 to
// one byte per character and the cut at 15 bytes, which leaves a zero at the end of each 16-byte
// field.
TEST(LoginRequest, CarriesTheCredentialsInTheDeviceCodePage) {
    struct Case {
        std::string loginId;
        std::string password;
        std::string idBytes;
        std::string passwordBytes;
    };
    const Case cases[] = {
        {"admin", "9876", "admin", "9876"},
        {"j\u00fcrgen", "p\u00e4ssw\u00f6rd", "j\xFCrgen", "p\xE4ssw\xF6rd"},
        {"admin", "", "admin", ""},
        {"admin", "a\u03a9", "admin", "a?"}, // lacking in the code page: its default character
        {std::string(20, 'i'), std::string(16, 'p'), std::string(15, 'i'), std::string(15, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loginId + "/" + c.password);
        uint8_t request[kLoginRequestBytes];
        // Filled with a value that is not zero, so a padding byte the function fails to write
        // shows up in the comparisons below.
        std::memset(request, 0xAA, sizeof request);
        BuildLoginRequest(request, c.loginId, c.password);
        std::string id(16, '\0');
        std::string password(16, '\0');
        // Overwrites the front of a string of 16 zeros and keeps its length. "admin" becomes five
        // letters and eleven zeros, which is the whole field as sent.
        id.replace(0, c.idBytes.size(), c.idBytes);
        password.replace(0, c.passwordBytes.size(), c.passwordBytes);
        // The explicit length of 16 makes the comparison go on past the first zero byte and cover
        // the padding too.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request), 16), id);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request + 16), 16), password);
        EXPECT_EQ(quevo_get_u32(request + 32), 1u);
        EXPECT_EQ(quevo_get_u32(request + 36), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request + 40), 16),
                  std::string("0.0.0") + std::string(11, '\0'));
    }
}

TEST_F(DeviceCommands, EveryCommandSendsItsRequestBytes) {
    for (const CommandCase& c : CommandCases()) {
        SCOPED_TRACE(c.name);
        // Empties the record, so the count of one below belongs to this row alone.
        sim.ClearReceived(device);
        EXPECT_EQ(c.call(instance, session), 0);
        // The record is read only after this wait, so a command whose call returns before the
        // device has noted it is still found.
        ASSERT_TRUE(sim.WaitForCommand(device, c.id, kWait));
        const std::vector<devsim::ReceivedCommand> got = sim.Received(device, c.id);
        // Stops the test on a mismatch, because the lines below index the first entry.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, c.request);
        EXPECT_EQ(got[0].connection, 0);
        EXPECT_EQ(got[0].start, QUEVO_CMD_START);
    }
}

TEST_F(DeviceCommands, SessionZeroSendsNothing) {
    for (const CommandCase& c : CommandCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(instance, 0), -1);
    }
    // These two are not in the table because they restart the device. With session 0 there is
    // nothing to restart, so they can be called here.
    EXPECT_EQ(DevReboot(instance, 0, kTimeout), -1);
    EXPECT_EQ(DevFactoryReset(instance, 0, kTimeout), -1);
    // The out-arguments that every failure sets are set for session 0 as well.
    int32_t word = 5;
    EXPECT_EQ(DevGetChannelInfo(instance, 0, &word, kTimeout), -1);
    EXPECT_EQ(word, -1);
    const struct {
        const char* name;
        // Both queries fit one pointer type, so a single loop covers them. The 44-byte block below
        // is large enough for either.
        int (*call)(quevo_instance_t*, intptr_t, int, int32_t*, uint8_t*, int);
    } statusQueries[] = {{"DevQuery269", DevQuery269}, {"DevQuery270", DevQuery270}};
    for (const auto& q : statusQueries) {
        SCOPED_TRACE(q.name);
        // Starts at a value other than -1, so the check shows that the failing call really wrote
        // the -1. The block's 0xEE shows the opposite, that it was left alone.
        int32_t status = 7;
        uint8_t block[44];
        std::memset(block, 0xEE, sizeof block);
        EXPECT_EQ(q.call(instance, 0, 0, &status, block, kTimeout), -1);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(block[0], 0xEE);
    }
    // Others write nothing.
    int32_t state[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(DevGetChannelState(instance, 0, 0, state, kTimeout), -1);
    EXPECT_EQ(state[0], 9);
    // A marker command proves the session works and that nothing went before it.
    EXPECT_EQ(DevCommand355(instance, session, 0, 1, kTimeout), 0);
    ASSERT_TRUE(sim.WaitForCommand(device, 355, kWait));
    const std::vector<devsim::ReceivedCommand> got = sim.Received(device);
    // Counts the commands of every id, not just 355, so a single request leaked by any call above
    // would make this two.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 355u);
}

TEST_F(DeviceCommands, RebootAndFactoryResetSendEmptyRequests) {
    const struct {
        uint32_t id;
        int (*call)(quevo_instance_t*, intptr_t, int);
    } cases[] = {{290, DevReboot}, {300, DevFactoryReset}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Each row gets a device and a session of its own. The first command restarts its device,
        // and the restart count checked below has to be exactly 1 for this row.
        Open(AddDevice());
        EXPECT_EQ(c.call(instance, session, 0), 0);
        EXPECT_TRUE(LastBody(c.id).empty());
        // The restart is polled for, since the call may return before the device has carried it
        // out.
        EXPECT_TRUE(sim.WaitUntil([&] { return sim.Restarts(device) == 1; }, kWait));
    }
}

// Pins the largest lengths: 104 data bytes for command 283, which make a body of 112, and 508 for
// command 526, which make 512. One byte more is refused with -1, and so is a negative length.
TEST_F(DeviceCommands, CallerBoundLengthsFailWithoutSending) {
    // Longer than any length passed below, so even a call that wrongly accepted 509 bytes would
    // read inside the array.
    uint8_t data[600] = {};
    EXPECT_EQ(DevCommand283(instance, session, 0, 105, data, kTimeout), -1);
    EXPECT_EQ(DevCommand283(instance, session, 0, -1, data, kTimeout), -1);
    EXPECT_EQ(DevQuery282(instance, session, 0, 501, data, kTimeout), -1);
    EXPECT_EQ(DevCommand526(instance, session, 0, 0, data, 509, kTimeout), -1);
    EXPECT_EQ(DevCommand283(instance, session, 0, 104, data, kTimeout), 0);
    EXPECT_EQ(LastBody(283).size(), 8u + 104u);
    EXPECT_EQ(DevCommand526(instance, session, 0, 0, data, 508, kTimeout), 0);
    EXPECT_EQ(LastBody(526).size(), 4u + 508u);
    // The two accepted calls are the only ones on record, which shows that the four refused ones
    // sent nothing.
    EXPECT_EQ(sim.Received(device).size(), 2u);
}

TEST_F(DeviceCommands, LoginAcceptedCopiesTheDeviceInformation) {
    const Bytes request = LoginRequest("admin", "9876");
    uint32_t status = 99;
    uint8_t info[kDeviceInfoBytes] = {};
    ASSERT_EQ(DevLogin(instance, session, request.data(), &status, info, kTimeout), 0);
    EXPECT_EQ(status, 0u);
    const std::array<uint8_t, 6> mac = sim.Options(device).mac;
    // The information block starts after the reply's 4-byte status, so offset 64 here is byte 68
    // of the reply.
    EXPECT_EQ(0, std::memcmp(info + 64, mac.data(), mac.size()));
    EXPECT_EQ(quevo_get_u32(info + 20), 1u); // channel count
}

// A refused login is still a completed exchange: DevLogin returns 0 and the refusal is found only
// in the status, 2 for an unknown login ID and 4 for a wrong password. Callers have to check both.
TEST_F(DeviceCommands, LoginRefusedLeavesTheInformationUntouched) {
    const struct {
        const char* id;
        const char* password;
        uint32_t status;
    } cases[] = {{"someone", "9876", 2}, {"admin", "wrong", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Bytes request = LoginRequest(c.id, c.password);
        // Starts at 0, the value that means accepted, so a status that was never written would
        // fail the check.
        uint32_t status = 0;
        uint8_t info[kDeviceInfoBytes];
        std::memset(info, 0xAA, sizeof info);
        ASSERT_EQ(DevLogin(instance, session, request.data(), &status, info, kTimeout), 0);
        EXPECT_EQ(status, c.status);
        for (uint8_t byte : info) {
            ASSERT_EQ(byte, 0xAA);
        }
    }
}

// Every text the protocol library logs, from whichever thread. Never destroyed, so a receive
// thread that logs late still finds it.
struct LogTexts {
    std::mutex lock;
    std::vector<std::string> texts;
    // Static, so that it fits the library's plain function pointer. The object travels through the
    // user pointer, and the text is copied because the library owns the buffer.
    static void Sink(void* user, int, const char* text) {
        auto* self = static_cast<LogTexts*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->texts.emplace_back(text);
    }
};

TEST_F(DeviceCommands, CredentialsNeverReachALogLine) {
    static LogTexts* const logged = new LogTexts;
    // Uses distinctive credentials in place of the usual ones, since a short common word could
    // turn up in a log line by chance and fail the search.
    sim.Configure(device, [](devsim::DeviceOptions& o) {
        o.loginId = "opaqueUser";
        o.password = "s3cr3tPw";
    });
    quevo_set_log_sink(LogTexts::Sink, logged);
    const Bytes accepted = LoginRequest("opaqueUser", "s3cr3tPw");
    const Bytes refused = LoginRequest("opaqueUser", "n0tThePw");
    uint32_t status = 9;
    uint8_t info[kDeviceInfoBytes] = {};
    // The refused login goes first and the accepted one follows on the same session, so both
    // passwords pass through the library while the sink listens.
    EXPECT_EQ(DevLogin(instance, session, refused.data(), &status, info, kTimeout), 0);
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(DevLogin(instance, session, accepted.data(), &status, info, kTimeout), 0);
    EXPECT_EQ(status, 0u);
    // The sink is taken out before the texts are read, and so that later tests do not log into it.
    // The lock is still needed below, as a receive thread may be inside the sink at this moment.
    quevo_set_log_sink(nullptr, nullptr);
    std::lock_guard<std::mutex> guard(logged->lock);
    EXPECT_FALSE(logged->texts.empty()); // the sink did see the exchanges
    for (const std::string& text : logged->texts) {
        EXPECT_EQ(text.find("opaqueUser"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cr3tPw"), std::string::npos) << text;
        EXPECT_EQ(text.find("n0tThePw"), std::string::npos) << text;
    }
}

TEST_F(DeviceCommands, LoginReplyOfOtherSizesCopiesOnlyWhatArrived) {
    const Bytes request = LoginRequest("admin", "9876");
    // A 24-byte reply is 4 bytes of status and 20 of information. A 4-byte reply is the status
    // alone. At 90 bytes the reply exceeds what the call accepts, and none of the information is
    // copied.
    const struct {
        size_t size;
        int result;
        size_t copied; // bytes of the information block overwritten
    } cases[] = {{24, 0, 20}, {4, 0, 0}, {90, QUEVO_ERR_BUFFER, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Removes the rule of the previous row, so that only the size set next applies.
        sim.ClearReplyRules(device);
        Rule(257, devsim::ReplyRule::kResize, {}, c.size);
        uint32_t status = 7;
        uint8_t info[kDeviceInfoBytes];
        std::memset(info, 0xAA, sizeof info);
        EXPECT_EQ(DevLogin(instance, session, request.data(), &status, info, kTimeout), c.result);
        // The status becomes 0 even in the 90-byte row, where the call fails. A status of 0
        // therefore means a login only if the result is 0 as well.
        EXPECT_EQ(status, 0u);
        for (size_t i = c.copied; i < sizeof info; ++i) {
            ASSERT_EQ(info[i], 0xAA) << i;
        }
        // Only the 24-byte row gets here: its 20 copied bytes include the word at 16 to 19, which
        // must be the device's system mode.
        if (c.copied > 16) {
            EXPECT_EQ(quevo_get_u32(info + 16), sim.Options(device).systemMode);
        }
    }
}

// Two bytes cannot hold the 4-byte status, so the call returns -1. The caller's status started at
// 0, which reads as accepted, and only the result tells the two apart.
TEST_F(DeviceCommands, LoginReplyWithoutStatusIsNoLogin) {
    Rule(257, devsim::ReplyRule::kBody, Bytes{0, 0});
    const Bytes request = LoginRequest("admin", "9876");
    uint32_t status = 0;
    uint8_t info[kDeviceInfoBytes] = {};
    EXPECT_EQ(DevLogin(instance, session, request.data(), &status, info, kTimeout), -1);
}

TEST_F(DeviceCommands, ChannelStateShortReplyLeavesTheRestZero) {
    sim.Configure(device, [](devsim::DeviceOptions& o) {
        o.defaultChannelState = {11, 22, 0x33333333, 44, 55, 66};
    });
    // The 10-byte reply fills two words and the low half of the third, giving 0x3333. The 40-byte
    // reply is longer than the six words, yet it succeeds and its tail is ignored.
    const struct {
        size_t size;
        std::array<int32_t, 6> expected;
    } cases[] = {
        {8, {11, 22, 0, 0, 0, 0}},
        {10, {11, 22, 0x3333, 0, 0, 0}}, // the bytes of a cut word are copied as well
        {0, {0, 0, 0, 0, 0, 0}},
        {40, {11, 22, 0x33333333, 44, 55, 66}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sim.ClearReplyRules(device);
        Rule(321, devsim::ReplyRule::kResize, {}, c.size);
        // Starts at 9, so a zero in the result was written by the call. An empty reply thus
        // succeeds with six zeros, which a caller cannot tell from a real state of zeros.
        int32_t state[6] = {9, 9, 9, 9, 9, 9};
        ASSERT_EQ(DevGetChannelState(instance, session, 0, state, kTimeout), 0);
        EXPECT_EQ(0, std::memcmp(state, c.expected.data(), sizeof state));
    }
}

// A reply that is too long must fail only the call that was waiting for it. The second call on the
// same session has to read its own value, 3, which differs from both the initial 5 and the -1 set
// on failure.
TEST_F(DeviceCommands, OversizedReplyFailsAndKeepsTheSession) {
    Rule(320, devsim::ReplyRule::kResize, {}, 300);
    int32_t word = 5;
    EXPECT_EQ(DevGetChannelInfo(instance, session, &word, kTimeout), QUEVO_ERR_BUFFER);
    EXPECT_EQ(word, -1);
    sim.ClearReplyRules(device);
    sim.Configure(device, [](devsim::DeviceOptions& o) { o.channelInfo = 3; });
    EXPECT_EQ(DevGetChannelInfo(instance, session, &word, kTimeout), 0);
    EXPECT_EQ(word, 3);
}

TEST_F(DeviceCommands, ShortWordRepliesLeaveOutArgumentsUnchanged) {
    // Two bytes do not make a word, so the sensor call returns 0 and leaves its argument alone. A
    // caller must preset the variable to recognise this.
    Rule(264, devsim::ReplyRule::kBody, Bytes{1, 2});
    Rule(322, devsim::ReplyRule::kBody, Wire().W(77).B({1}).bytes);
    // The first value comes from the word at 0 and the second from the word at 16. This reply ends
    // at 20, so the third and fourth have nothing to read.
    Rule(369, devsim::ReplyRule::kBody, Wire().W(1).W(0).W(0).W(0).W(2).bytes);
    int32_t state = 42;
    EXPECT_EQ(DevGetSensorState(instance, session, -1, 0, &state, kTimeout), 0);
    EXPECT_EQ(state, 42);
    // The counters take the reply's bytes as far as they go: one byte of the receive count.
    uint32_t counters[2] = {5, 0x0A0B0C06};
    EXPECT_EQ(DevGetSerialCounters(instance, session, 0, counters, kTimeout), 0);
    EXPECT_EQ(counters[0], 77u);
    EXPECT_EQ(counters[1], 0x0A0B0C01u);
    int32_t a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(DevQuery369(instance, session, 0, &a, &b, &c, &d, kTimeout), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -1);
}

TEST_F(DeviceCommands, StatusBlockQueries) {
    // A zero status followed by the bytes 0x40 to 0x6B. The range leaves out 0xEE, the fill value,
    // so copied and untouched bytes cannot be confused.
    Bytes full = Wire().W(0).bytes;
    for (uint8_t i = 0; i < 44; ++i) {
        full.push_back(static_cast<uint8_t>(0x40 + i));
    }
    // The 10-byte reply yields the status and 6 block bytes. In the refused row 4 more bytes do
    // arrive after the status, but a status other than 0 keeps them from being copied.
    const struct {
        const char* name;
        Bytes reply;
        int result;
        int32_t status;
        size_t copied;
    } cases[] = {
        {"full", full, 0, 0, 44},
        {"cut block", Bytes(full.begin(), full.begin() + 10), 0, 0, 6},
        {"refused", Wire().W(3).W(0x01010101).bytes, 0, 3, 0},
        {"no status", Bytes{0, 0, 0}, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearReplyRules(device);
        Rule(269, devsim::ReplyRule::kBody, c.reply);
        int32_t status = 77;
        uint8_t block[44];
        std::memset(block, 0xEE, sizeof block);
        EXPECT_EQ(DevQuery269(instance, session, 0, &status, block, kTimeout), c.result);
        EXPECT_EQ(status, c.status);
        for (size_t i = 0; i < sizeof block; ++i) {
            ASSERT_EQ(block[i], i < c.copied ? full[4 + i] : 0xEE) << i;
        }
    }
}

TEST_F(DeviceCommands, Query282CopiesNoMoreThanTheReply) {
    Rule(282, devsim::ReplyRule::kBody, Bytes{1, 2, 3});
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    // The result is 0 although only 3 of the 16 bytes arrived, and no argument reports the number.
    // Callers that need it have to prefill the buffer, as this test does.
    ASSERT_EQ(DevQuery282(instance, session, 0, sizeof buffer, buffer, kTimeout), 0);
    const uint8_t expected[6] = {1, 2, 3, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
    // Nothing asked for: nothing copied, no buffer needed (UBSan checks the copy).
    EXPECT_EQ(DevQuery282(instance, session, 0, 0, nullptr, kTimeout), 0);
}

TEST_F(DeviceCommands, List360WalksOnlyTheReplysBytes) {
    // After the word and the count, each entry is a value, a length and that many bytes. In the
    // first row the entries start at 8, 16 and 26, so they need not be aligned. A value is kept
    // only if its data fits in the reply. Read as signed, FFFFFFF8 is -8, which would cancel the
    // 8-byte header and return to the same entry.
    const struct {
        const char* name;
        Bytes reply;
        int32_t word;
        std::vector<int32_t> values;
    } cases[] = {
        {"honest",
         Wire().W(9).W(3).W(5).W(0).W(6).W(2).B({1, 2}).W(7).W(1).B({3}).bytes,
         9,
         {5, 6, 7}},
        {"count beyond the entries", Wire().W(1).W(1000).W(5).W(0).W(6).W(0).bytes, 1, {5, 6}},
        {"length past the end", Wire().W(1).W(2).W(5).W(0).W(6).W(0x7FFFFFFF).bytes, 1, {5}},
        {"huge length", Wire().W(1).W(2).W(5).W(0xFFFFFFF8).W(6).W(0).bytes, 1, {}},
        {"negative count", Wire().W(1).W(0xFFFFFFFF).W(5).W(0).bytes, 1, {}},
        {"cut entry header", Wire().W(1).W(2).W(5).B({0, 0}).bytes, 1, {}},
        {"word only", Wire().W(4).bytes, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearReplyRules(device);
        Rule(360, devsim::ReplyRule::kBody, c.reply);
        int32_t word = -1, count = -1;
        // Starts with a leftover element, which shows that the call replaces the contents and does
        // not append to them.
        std::vector<int32_t> values = {99};
        ASSERT_EQ(DevQueryList360(instance, session, 0, &word, &count, &values, kTimeout), 0);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(values, c.values);
        // The count reported is the number of entries taken, not the device's figure: the row that
        // claims 1000 must give 2.
        EXPECT_EQ(count, static_cast<int32_t>(c.values.size()));
    }
}

TEST_F(DeviceCommands, DeviceAnswersReachTheCaller) {
    // Neighbouring entries differ, so an index that is off by one shows up: sensor 1 is 1 while
    // sensor 0 is 0, and output 0 is 1 while output 1 is 0.
    sim.Configure(device, [](devsim::DeviceOptions& o) {
        o.sensorState = {0, 1};
        o.outputState = {1, 0, 1};
        o.serialCounters = {{{10, 20}, {30, 40}}};
        o.channelState[2] = {1, 2, 3, 4, 5, 6};
    });
    int32_t sensor = -1, output = -1;
    EXPECT_EQ(DevGetSensorState(instance, session, -1, 1, &sensor, kTimeout), 0);
    EXPECT_EQ(sensor, 1);
    EXPECT_EQ(DevGetOutputState(instance, session, 0, &output, kTimeout), 0);
    EXPECT_EQ(output, 1);
    uint32_t counters[2] = {};
    EXPECT_EQ(DevGetSerialCounters(instance, session, 1, counters, kTimeout), 0);
    EXPECT_EQ(counters[0], 30u);
    EXPECT_EQ(counters[1], 40u);
    int32_t state[6] = {};
    EXPECT_EQ(DevGetChannelState(instance, session, 2, state, kTimeout), 0);
    EXPECT_EQ(state[5], 6);
}

} // namespace
} // namespace devapi_test
