// What the simulated device answers: login, parameters, firmware checks, disk format, log,
// notifications and the reply faults later suites rely on.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/tests/TestClient.h"

#include "quevo/include/quevo_wire.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;

namespace devsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixed 56-byte body, zero-padded: id at 0, password at 16, the number 1 at 32, a version-like
// text at 40. Lengths are not checked, so an id must fit 16 bytes or the password overwrites its
// end.
Bytes LoginBody(const std::string& id, const std::string& password) {
    Bytes body(56, 0);
    memcpy(body.data(), id.data(), id.size());
    memcpy(body.data() + 16, password.data(), password.size());
    quevo_put_u32(body.data() + 32, 1);
    memcpy(body.data() + 40, "0.0.0", 5);
    return body;
}

// SetUp only fills in options; a test adjusts them and then calls Start, which creates the device
// and connects. Changes to options after Start do not go through this fixture to the device.
class DevsimDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        options.loginId = "admin";
        options.password = "secret";
        options.systemMode = 2;
        options.channelCount = 4;
        options.mac = {0x00, 0x1C, 0x63, 0x12, 0x34, 0x56};
        // Short delays keep the restart, update and format tests quick.
        options.timing.restartDelayMs = 10;
        options.timing.restartRefuseMs = 200;
        options.timing.firmwareUpdateMs = 50;
        options.timing.diskFormatStepMs = 20;
    }
    void Start() {
        dev = sim.AddDevice(options);
        ASSERT_GE(dev, 0);
        ASSERT_TRUE(client.Open(sim.Port(dev)));
    }

    DeviceOptions options;
    DeviceSimulator sim;
    // Declared after sim, so it is destroyed first and closes its connections while the simulator
    // still exists.
    TestClient client;
    int dev = -1;
};

// A forced value of -1 leaves the decision to the id and password; any other value in the cases is
// the status expected back.
struct LoginCase {
    const char* name;
    std::string id;
    std::string password;
    int32_t forced;
    uint32_t status;
};

// Lets GoogleTest print a case by name instead of dumping the struct's bytes.
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimLogin : public DevsimDevice, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(DevsimLogin, AnswersWithStatusAndInfoOnlyWhenAccepted) {
    const LoginCase& c = GetParam();
    Start();
    DeviceFaults faults;
    // Set for every case, since -1 means no forced status.
    faults.loginStatus = c.forced;
    sim.SetFaults(dev, faults);
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdLogin, LoginBody(c.id, c.password), &reply));
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(quevo_get_u32(reply.data()), c.status);
    EXPECT_EQ(sim.LoggedIn(dev), c.status == 0);
    // A refusal consists of the 4-byte status alone and leaves the device not logged in.
    if (c.status != 0) {
        EXPECT_EQ(reply.size(), 4u);
        return;
    }
    // 4 bytes of status and 80 of information. The values 2 and 4 checked below are systemMode and
    // channelCount from SetUp, at offsets 16 and 20 of the information; the MAC is at its offset
    // 64, so at 68 here.
    ASSERT_EQ(reply.size(), 84u);
    EXPECT_EQ(quevo_get_u32(reply.data() + 4 + 16), 2u);
    EXPECT_EQ(quevo_get_u32(reply.data() + 4 + 20), 4u);
    EXPECT_EQ(Bytes(reply.begin() + 68, reply.begin() + 74),
              Bytes({0x00, 0x1C, 0x63, 0x12, 0x34, 0x56}));
}

// An unknown id gives 2 and a wrong or empty password 4. The last case has valid credentials,
// which shows that a forced status overrides them.
INSTANTIATE_TEST_SUITE_P(Cases, DevsimLogin,
                         ::testing::Values(LoginCase{"Accepted", "admin", "secret", -1, 0},
                                           LoginCase{"WrongId", "root", "secret", -1, 2},
                                           LoginCase{"WrongPassword", "admin", "guess", -1, 4},
                                           LoginCase{"EmptyPassword", "admin", "", -1, 4},
                                           LoginCase{"ForcedOther", "admin", "secret", 7, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevsimDevice, IdentityReadListsValuesAtTheirFixedPlaces) {
    options.firmwareVersion = "2.4.1";
    options.model = "VS-4000";
    Start();
    // Count 5 and the five ids, padded to 16 bytes as the console sends it.
    Bytes request = Words({5});
    // Ids go low byte first, so 0x0118 is sent as 18 01.
    for (uint16_t id : {0x0101, 0x0104, 0x0105, 0x0106, 0x0118}) {
        request.push_back(static_cast<uint8_t>(id));
        request.push_back(static_cast<uint8_t>(id >> 8));
    }
    // The count and ids take 4 + 5 * 2 = 14 bytes, so two zero bytes are added.
    request.resize(16, 0);
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdParamRead, request, &reply));
    // Status and count take 8 bytes, then each value follows its 2-byte id. The first value is
    // thus at 10, and the last, 16 bytes from 59, ends at 75.
    ASSERT_EQ(reply.size(), 75u);
    EXPECT_EQ(reply[10], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[13]), "VELMOOR-SIM");
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[31]), "2.4.1");
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[59]), "VS-4000");
}

TEST_F(DevsimDevice, WrittenParametersAreReadBack) {
    Start();
    // Input format of channel 2 := 256, and the model name through its write id.
    Bytes write = Words({2});
    // Id 0x2223 low byte first, then the value as the bytes 00 01, which is 256 in the same order.
    for (uint8_t b : {0x23, 0x22, 0x00, 0x01})
        write.push_back(b);
    // The model is written under 0x0119 but read back under 0x0118 below.
    write.push_back(0x19);
    write.push_back(0x01);
    Bytes model(16, 0);
    memcpy(model.data(), "NEWMODEL", 8);
    write.insert(write.end(), model.begin(), model.end());
    // Sent without reading a reply, so the test must wait until the simulator has the command
    // before it looks at the parameters.
    ASSERT_TRUE(client.Send(0, kCmdParamWrite, write));
    ASSERT_TRUE(sim.WaitForCommand(dev, kCmdParamWrite, 5s));
    EXPECT_EQ(sim.Param(dev, 0x2223), Bytes({0x00, 0x01}));
    EXPECT_EQ(sim.Param(dev, 0x0118), model);

    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdParamRead, {1, 0, 0, 0, 0x23, 0x22}, &reply));
    // Status 0, count 1, then the id and its two value bytes: 12 bytes in all.
    EXPECT_EQ(reply, Bytes({0, 0, 0, 0, 1, 0, 0, 0, 0x23, 0x22, 0x00, 0x01}));
    EXPECT_EQ(sim.Received(dev, kCmdParamWrite).at(0).body, write);
}

TEST_F(DevsimDevice, LogReplyIsFourKilobytesWithTheText) {
    options.logText = "line one\nline two\n";
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdLog, {}, &reply));
    // The size does not depend on the text, which starts at byte 4 and ends with a zero.
    ASSERT_EQ(reply.size(), 4096u);
    EXPECT_NE(reply[0], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[4]), "line one\nline two\n");
}

// Builds a firmware block: blocks still to come, data bytes in this one, then the data, always
// 4096 bytes long. That leaves room for 4096 - 8 = 4088 data bytes. The copy stops at the end of
// the file, but offset must not lie beyond it, or the unsigned subtraction wraps.
Bytes Block(uint32_t left, uint32_t count, const Bytes& file, size_t offset) {
    Bytes body = Words({left, count});
    body.resize(4096, 0);
    memcpy(body.data() + 8, file.data() + offset, std::min<size_t>(count, file.size() - offset));
    return body;
}

TEST_F(DevsimDevice, FirmwareTransferEndsWithNotificationAndRestart) {
    Start();
    // One byte more than a block holds, so the transfer needs a full block and a second one with a
    // single byte.
    Bytes file(4089);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7);
    quevo_put_u32(file.data(), 0x20120315);
    quevo_put_u32(file.data() + 4, 59);
    // The literal is split because \0 directly before the 3 would be read as the octal escape \03.
    // The 10 bytes are four zeros, the version text at offset 12 and its terminator.
    memcpy(file.data() + 8,
           "\0\0\0\0"
           "3.0.0",
           10);
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdFirmwareStart, Words({4089}), &reply));
    EXPECT_EQ(reply, Words({0}));
    // The first word counts down: 1 while another block follows, 0 on the last.
    ASSERT_TRUE(client.Command(kCmdFirmwareBlock, Block(1, 4088, file, 0), &reply));
    EXPECT_EQ(reply, Words({0}));
    ASSERT_TRUE(client.Command(kCmdFirmwareBlock, Block(0, 1, file, 4088), &reply));
    EXPECT_EQ(reply, Words({0}));

    Bytes note;
    // The notification is read from connection 1 while WaitClosed watches connection 0, so neither
    // wait consumes what the other needs.
    ASSERT_TRUE(client.WaitDeviceMessage(kNotifyUpgradeDone, &note));
    EXPECT_TRUE(client.WaitClosed());
    // The closed connection can be seen before the restart is counted, hence the wait.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.Restarts(dev) == 1; }, 5s));
    FirmwareStatus fw = sim.Firmware(dev);
    EXPECT_EQ(fw.state, FirmwareState::kDone);
    EXPECT_EQ(fw.bytes, file);
    EXPECT_EQ(fw.hash, FirmwareHash(file.data(), file.size()));
    EXPECT_EQ(fw.upgrades, 1);
    // The new version comes from the text inside the transferred file.
    EXPECT_EQ(sim.Options(dev).firmwareVersion, "3.0.0");
}

// Here size is the length of the whole body, including the two leading words.
struct BadBlockCase {
    const char* name;
    uint32_t left;
    uint32_t count;
    size_t size;
};

void PrintTo(const BadBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class DevsimBadBlock : public DevsimDevice, public ::testing::WithParamInterface<BadBlockCase> {};

TEST_P(DevsimBadBlock, IsRefusedAndEndsTheTransfer) {
    const BadBlockCase& c = GetParam();
    Start();
    Bytes reply;
    // 8176 is 2 * 4088, so a valid first block would have left 1, count 4088 and size 4096.
    ASSERT_TRUE(client.Command(kCmdFirmwareStart, Words({8176}), &reply)); // two full blocks
    Bytes body = Words({c.left, c.count});
    body.resize(c.size, 0);
    ASSERT_TRUE(client.Command(kCmdFirmwareBlock, body, &reply));
    EXPECT_EQ(reply, Words({1}));
    FirmwareStatus fw = sim.Firmware(dev);
    EXPECT_EQ(fw.state, FirmwareState::kFailed);
    EXPECT_FALSE(fw.error.empty());
    // A refused block adds nothing to the bytes received.
    EXPECT_EQ(fw.received, 0u);
}

// Each case departs from the valid first block in one value: the countdown says last too early,
// the count is below or above 4088, or the body is cut short.
INSTANTIATE_TEST_SUITE_P(Cases, DevsimBadBlock,
                         ::testing::Values(BadBlockCase{"WrongCountDown", 0, 4088, 4096},
                                           BadBlockCase{"ShortByteCount", 1, 100, 4096},
                                           BadBlockCase{"OverlongByteCount", 1, 4089, 4096},
                                           BadBlockCase{"ShortBlock", 1, 4088, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevsimDevice, FirmwareStartWithoutSizeIsRefused) {
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdFirmwareStart, Words({0}), &reply));
    EXPECT_EQ(reply, Words({1}));
    // The refused start opened no transfer, so even a well-formed last block gets status 1.
    ASSERT_TRUE(client.Command(kCmdFirmwareBlock, Block(0, 1, Bytes(1), 0), &reply));
    EXPECT_EQ(reply, Words({1}));
}

TEST_F(DevsimDevice, DiskFormatRunsThroughItsPhasesAndRestarts) {
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdDiskFormat, {}, &reply));
    EXPECT_EQ(reply, Words({0}));
    ASSERT_TRUE(client.Command(kCmdDiskInfo, {}, &reply));
    ASSERT_EQ(reply.size(), 24u);
    int32_t state = static_cast<int32_t>(quevo_get_u32(reply.data()));
    // The format is already advancing in 20 ms steps, so the query may meet either phase.
    EXPECT_TRUE(state == 4 || state == 5) << state;
    // The restart marks the end of the format; the disk values are final only after it.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.Restarts(dev) == 1; }, 10s));
    std::array<int32_t, 6> disk = sim.DiskInfo(dev);
    EXPECT_EQ(disk[0], 3);
    EXPECT_EQ(disk[5], disk[4]); // all free after the format
}

TEST_F(DevsimDevice, DiskFormatWithoutDiskFails) {
    // All zeros describe a device without a disk, which refuses the format at once with status 1.
    options.diskInfo = {0, 0, 0, 0, 0, 0};
    Start();
    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdDiskFormat, {}, &reply));
    EXPECT_EQ(reply, Words({1}));
}

TEST_F(DevsimDevice, NotificationOnDemandChangesTheReportedState) {
    Start();
    // Open returns once its message is sent, perhaps before the device has handled it. Without
    // this wait the notification might find no session.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.OpenSessions(dev) == 1; }, 5s));
    ASSERT_TRUE(sim.NotifySensor(dev, 1, 1));
    Bytes body;
    ASSERT_TRUE(client.WaitDeviceMessage(kNotifySensor, &body));
    EXPECT_EQ(body, Words({1, 1}));
    Bytes reply;
    // The notified state must persist: a later query for sensor 1 returns 1 as well.
    ASSERT_TRUE(client.Command(kCmdSensorState, Words({1}), &reply));
    EXPECT_EQ(reply, Words({1}));
}

TEST_F(DevsimDevice, HardwareTestReportsItsText) {
    options.hwTestResult = "ALL OK";
    Start();
    Bytes reply;
    // The reply only acknowledges the command; the result comes separately on connection 1.
    ASSERT_TRUE(client.Command(kCmdHwTest, {}, &reply));
    Bytes body;
    ASSERT_TRUE(client.WaitDeviceMessage(kNotifyHwResult, &body));
    // The text is preceded by its length, 6, and has no terminator.
    Bytes expected = Words({6});
    expected.insert(expected.end(), {'A', 'L', 'L', ' ', 'O', 'K'});
    EXPECT_EQ(body, expected);
}

TEST_F(DevsimDevice, WrongIdComesBeforeTheRealReply) {
    Start();
    DeviceFaults faults;
    faults.wrongIdFirst = true;
    sim.SetFaults(dev, faults);
    ASSERT_TRUE(client.Send(0, kCmdSensorState, Words({0})));
    TestClient::Message first, second;
    // Uses Read because Command silently skips messages with other ids and would hide the wrong
    // one.
    ASSERT_TRUE(client.Read(0, &first));
    ASSERT_TRUE(client.Read(0, &second));
    EXPECT_NE(first.id, kCmdSensorState);
    EXPECT_EQ(second.id, kCmdSensorState);
    EXPECT_EQ(second.body, Words({0}));
}

TEST_F(DevsimDevice, ReplyRulesShapeTheAnswerForTheirTurnsOnly) {
    Start();
    ReplyRule cut;
    cut.id = kCmdChannelState;
    cut.kind = ReplyRule::kResize;
    cut.size = 8;
    // Applies to one reply only: the first is cut to 8 bytes, the second has its full 24 again.
    cut.times = 1;
    sim.AddReplyRule(dev, cut);
    ReplyRule big;
    big.id = kCmdDiskInfo;
    big.kind = ReplyRule::kBody;
    big.body = Bytes(300, 0xEE);
    sim.AddReplyRule(dev, big);

    Bytes reply;
    ASSERT_TRUE(client.Command(kCmdChannelState, Words({0}), &reply));
    EXPECT_EQ(reply, Words({0, 0}));
    ASSERT_TRUE(client.Command(kCmdChannelState, Words({0}), &reply));
    EXPECT_EQ(reply.size(), 24u);
    ASSERT_TRUE(client.Command(kCmdDiskInfo, {}, &reply));
    EXPECT_EQ(reply, Bytes(300, 0xEE));
}

TEST_F(DevsimDevice, DropRuleClosesTheSessionInsteadOfAnswering) {
    Start();
    ReplyRule drop;
    drop.id = kCmdLog;
    drop.kind = ReplyRule::kDropSession;
    sim.AddReplyRule(dev, drop);
    // Uses Send because no reply will come for Command to wait on.
    ASSERT_TRUE(client.Send(0, kCmdLog, {}));
    EXPECT_TRUE(client.WaitClosed());
}

} // namespace
} // namespace devsim
