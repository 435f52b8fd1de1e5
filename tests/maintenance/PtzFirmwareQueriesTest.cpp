// The PTZ firmware questions against the connection manager and the simulator: answers reach
// the delivery while the set is open, a closed set drops them, and closing never waits.
#include "maintenance/PtzFirmwareQueries.h"
#include "tests/connection/manager/ManagerFixture.h"

#include <chrono>
#include <map>

using namespace manager_test;

namespace {

// The answer bytes of parameter 0xAFFF: byte 5 is the unit's version, byte 0 its revision.
std::vector<uint8_t> PtzAnswer(uint8_t version, uint8_t revision) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = revision;
    bytes[5] = version;
    return bytes;
}

// Answers collected from the query threads.
struct Answers {
    // Runs on query threads while the test thread reads, hence the lock. A second answer for a
    // record replaces the first, so Count gives servers and not deliveries.
    void Add(const ServerRecordPtr& record, const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        texts[record.get()] = text;
    }
    std::string Of(const ServerRecordPtr& record) {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = texts.find(record.get());
        // An empty string means no delivery yet, unlike the "-" of a failed question.
        return found != texts.end() ? found->second : std::string();
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return texts.size();
    }
    std::mutex mutex;
    std::map<const ServerRecord*, std::string> texts;
};

} // namespace

TEST(PtzFirmwareText, AnswerBytes) {
    struct Case {
        int result;
        std::vector<uint8_t> answer;
        const char* text;
    };
    // Version 0 or a result other than 0 gives "-". Revision 0 is printed as it is, and good bytes
    // do not help when the command failed.
    const std::vector<Case> cases = {
        {0, PtzAnswer(2, 14), "2 / 14"}, {0, PtzAnswer(255, 255), "255 / 255"},
        {0, PtzAnswer(1, 0), "1 / 0"},   {0, PtzAnswer(0, 14), "-"},
        {-1, PtzAnswer(2, 14), "-"},     {0x1000, PtzAnswer(2, 14), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PtzFirmwareText(c.result, c.answer.data()), c.text);
    }
}

TEST(PtzFirmwareText, RowsShowDeviceFieldsOnlyWhenConnected) {
    ServerRecord record;
    record.serverName = "lobby";
    record.address = "10.0.0.9";
    // Bytes 64 to 69 are the MAC address. Those not set here show as 00, which gives
    // 00:1C:00:00:00:AB.
    record.deviceInfo[64] = 0x00;
    record.deviceInfo[65] = 0x1C;
    record.deviceInfo[69] = 0xAB;
    SetAnsiField(record.modelName, "VS-2200");
    PtzRowTexts texts = ReadPtzRowTexts(record);
    EXPECT_EQ(texts.state, "Disconnected");
    EXPECT_EQ(texts.name, "lobby");
    EXPECT_EQ(texts.address, "");
    EXPECT_EQ(texts.mac, "");
    EXPECT_EQ(texts.model, "");
    record.state = StateConnected;
    texts = ReadPtzRowTexts(record);
    EXPECT_EQ(texts.state, "Connected");
    EXPECT_EQ(texts.address, "10.0.0.9");
    EXPECT_EQ(texts.mac, "00:1C:00:00:00:AB");
    EXPECT_EQ(texts.model, "VS-2200");
    // The device fields are filled by now, yet state 9 still reads as disconnected.
    record.state = static_cast<ServerState>(9);
    EXPECT_EQ(ReadPtzRowTexts(record).state, "Disconnected");
}

TEST_F(ManagerTest, PtzQueriesDeliverWhileOpenAndDropAfterClose) {
    const std::vector<ServerRecordPtr> records = AddServers(4);
    sim.SetParam(0, 0xAFFF, PtzAnswer(2, 14));
    sim.SetParam(1, 0xAFFF, PtzAnswer(0, 3));
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    devsim::DeviceFaults silent;
    silent.stall = true;
    // Stalled after connecting, so the login succeeds and only the question goes unanswered.
    sim.SetFaults(2, silent);

    Answers answers;
    // The callback holds a reference to `answers`, which is declared first and so outlives the
    // set.
    auto queries = std::make_unique<PtzFirmwareQueries>(
        [&answers](const ServerRecordPtr& record, const std::string& text) {
            answers.Add(record, text);
        },
        2);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queries->Start(manager.GetInstance(), records[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(queries->Count(), 3);
    // The count reaches 3 only because a time-out is delivered too, as "-".
    ASSERT_TRUE(WaitUntil([&] { return answers.Count() == 3; }));
    EXPECT_EQ(answers.Of(records[0]), "2 / 14");
    EXPECT_EQ(answers.Of(records[1]), "-");
    EXPECT_EQ(answers.Of(records[2]), "-"); // no answer within the time-out
    // The last answer is delivered before its thread has ended, so Finished needs its own wait.
    ASSERT_TRUE(WaitUntil([&] { return queries->Finished(); }));

    // A second set over the silent device, closed while its question waits.
    Answers late;
    auto waiting = std::make_unique<PtzFirmwareQueries>(
        [&late](const ServerRecordPtr& record, const std::string& text) { late.Add(record, text); },
        2);
    ASSERT_EQ(records[3]->state.load(), StateConnected);
    sim.SetFaults(3, silent);
    // Record 0 answers and proves that the set delivers while open. Record 3 keeps the set busy
    // for the close.
    ASSERT_TRUE(waiting->Start(manager.GetInstance(), records[0]));
    ASSERT_TRUE(waiting->Start(manager.GetInstance(), records[3]));
    ASSERT_TRUE(WaitUntil([&] { return late.Count() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    waiting->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // Close returned with a question still running, so it has not waited for the query threads.
    EXPECT_FALSE(waiting->Finished());
    // This wait lets the late "-" happen before the count is checked, which shows that the answer
    // was dropped and not just slow.
    ASSERT_TRUE(WaitUntil([&] { return waiting->Finished(); }));
    EXPECT_EQ(late.Count(), 1u); // the silent device's "-" came after the close
    PtzFirmwareQueries::Retire(std::move(waiting));
}

// A retired question still waiting is counted until the manager's stop ends its session.
TEST_F(ManagerTest, WaitForAllSeesRetiredQuestionsEnd) {
    const std::vector<ServerRecordPtr> records = AddServers(1);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim.SetFaults(0, silent);
    auto queries = std::make_unique<PtzFirmwareQueries>(nullptr);
    ASSERT_TRUE(queries->Start(manager.GetInstance(), records[0]));
    PtzFirmwareQueries::Retire(std::move(queries));
    EXPECT_FALSE(PtzFirmwareQueries::WaitForAll(0ms));
    manager.Stop();
    EXPECT_TRUE(PtzFirmwareQueries::WaitForAll(kWait));
}
