// The Server Setup apply worker over a running connection manager and simulated devices:
// servers in list order, a cancel before the next server, servers that cannot be served.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "maintenance/ServerSetupApply.h"
#include "tests/connection/manager/ManagerFixture.h"

namespace {

using namespace manager_test;

class SetupApply : public ManagerTest {
  protected:
    void Run(const ApplyPlan& plan, const std::vector<ServerRecordPtr>& records,
             bool cancelAfterFirstWrite = false) {
        Begin(plan, records);
        if (cancelAfterFirstWrite) {
            ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamWrite, kWait));
            apply.Cancel();
        }
        apply.Join();
        EXPECT_FALSE(apply.Running());
    }
    void Begin(const ApplyPlan& plan, const std::vector<ServerRecordPtr>& records) {
        ASSERT_TRUE(apply.Start(
            manager.GetInstance(), plan, records,
            [this](size_t index) {
                std::lock_guard<std::mutex> guard(mutex);
                progress.push_back(index);
            },
            [this](size_t index, const ServerApplyResult&) {
                std::lock_guard<std::mutex> guard(mutex);
                served.push_back(index);
            },
            [this](const std::vector<ServerApplyResult>& done) {
                std::lock_guard<std::mutex> guard(mutex);
                results = done;
            }));
    }

    std::mutex mutex;
    std::vector<size_t> progress;
    std::vector<size_t> served;
    std::vector<ServerApplyResult> results;
    ServerSetupApply apply; // after the manager: joined before it stops
};

// A 16-byte text field as the device keeps it.
std::vector<uint8_t> Field16(const std::string& text) {
    std::vector<uint8_t> field(16, 0);
    std::copy(text.begin(), text.end(), field.begin());
    return field;
}

// One tick gives two requests per server: the HTTP port, and the WS Discovery setting that the
// network page adds without a tick. That is why the tests expect sent to be 2.
ApplyPlan HttpPortPlan() {
    SetupChoices choices;
    choices.page = PageNetwork;
    choices.httpPortTick = true;
    choices.httpPortText = "8080";
    return BuildApplyPlan(choices);
}

TEST_F(SetupApply, ServesEveryServerInOrder) {
    const std::vector<ServerRecordPtr> records = AddServers(3);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    Run(HttpPortPlan(), records);
    EXPECT_EQ(progress, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(served, (std::vector<size_t>{0, 1, 2}));
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)].sent, 2u);
        EXPECT_FALSE(results[static_cast<size_t>(i)].failed);
        EXPECT_TRUE(WaitUntil([&] {
            return sim.Param(i, 0x0413) == std::vector<uint8_t>{0x90, 0x1F};
        }));
        EXPECT_TRUE(WaitUntil([&] { return sim.Param(i, 0x0458) == std::vector<uint8_t>{1, 0}; }));
    }
}

// A server's writes are confirmed by a read on its session before the next server's begin.
TEST_F(SetupApply, EachServersWritesAreConfirmedBeforeTheNextServer) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    sim.ClearReceived(0);
    sim.ClearReceived(1);
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 1500);
    sim.AddReplyRule(0, slow);
    Begin(HttpPortPlan(), records);
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamRead, kWait));
    // The first device holds its answer back; the second has heard nothing yet.
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdParamWrite), 0u);
    apply.Join();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].failed);
    EXPECT_FALSE(results[1].failed);
    // On the first device the read follows both writes.
    const auto received = sim.Received(0);
    std::vector<uint32_t> ids;
    for (const devsim::ReceivedCommand& command : received) {
        if (command.id == devsim::kCmdParamWrite || command.id == devsim::kCmdParamRead) {
            ids.push_back(command.id);
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{devsim::kCmdParamWrite, devsim::kCmdParamWrite,
                                          devsim::kCmdParamRead}));
    EXPECT_TRUE(sim.WaitForCommand(1, devsim::kCmdParamRead, kWait));
}

// A server whose session ends during its writes is not counted as changed, however many of
// them went out before the drop; nor is one that stays connected but ignores a write.
TEST_F(SetupApply, AServerThatDoesNotTakeItsWritesFails) {
    SetupChoices network;
    network.page = PageNetwork;
    network.httpPortTick = true;
    network.httpPortText = "8080";
    network.rtspPortTick = true;
    network.rtspPortText = "8554";
    network.basePortTick = true;
    network.basePortText = "2222";
    network.motionTick = true;
    SetupChoices model;
    model.modelTick = true;
    model.modelName = "RENAMED";
    struct Case {
        const char* name;
        ApplyPlan plan;
        devsim::ReplyRule::Kind fault;
        int passBefore; // writes the device takes before the fault
    };
    const Case cases[] = {
        {"took 1 of 5 writes", BuildApplyPlan(network), devsim::ReplyRule::kDropSession, 1},
        {"never got the model-name write", BuildApplyPlan(model), devsim::ReplyRule::kDropSession,
         0},
        {"ignored the model-name write", BuildApplyPlan(model), devsim::ReplyRule::kNoReply, 0},
    };
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitConnected(records));
        sim.ClearReplyRules(0);
        devsim::ReplyRule fault;
        fault.id = devsim::kCmdParamWrite;
        fault.kind = c.fault;
        fault.skip = c.passBefore;
        fault.times = 1;
        sim.AddReplyRule(0, fault);
        Run(c.plan, records);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[0].failed);
        EXPECT_FALSE(results[0].cancelled);
        EXPECT_FALSE(results[1].failed);
        EXPECT_EQ(results[1].sent, c.plan.requests.size());
        sim.ClearReplyRules(0);
    }
}

// Each server is reported by what is known of it: nothing left the console for it; its writes
// went out but no read confirmed them (the device stores writes and answers nothing), or the
// name read back is another; or the device confirmed them.
TEST_F(SetupApply, EachServerIsReportedByWhatIsKnownOfIt) {
    enum Fault { kNone, kSilent, kOtherName, kSessionGone };
    struct Case {
        const char* what;
        Fault fault;
        const char* outcome;   // its line of the summary; empty: listed as changed
        const char* modelName; // the record's afterwards
    };
    const Case cases[] = {
        {"confirmed", kNone, "", "RENAMED"},
        {"silent", kSilent, " : not confirmed by the device (sent Time Zone, Model Name)",
         "VS-1000"},
        {"presents another name", kOtherName,
         " : not confirmed by the device (sent Time Zone, Model Name)", "KEPT"},
        {"session gone", kSessionGone, " : could not be sent, nothing changed", "VS-1000"},
    };
    const int count = static_cast<int>(std::size(cases));
    std::vector<ServerRecordPtr> records = AddServers(count);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    std::string changed;
    std::string notChanged;
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        devsim::ReplyRule rule;
        rule.id = devsim::kCmdParamRead;
        switch (c.fault) {
        case kNone:
            break;
        case kSilent:
            rule.kind = devsim::ReplyRule::kNoReply;
            sim.AddReplyRule(i, rule);
            break;
        case kOtherName: {
            rule.kind = devsim::ReplyRule::kBody;
            rule.body = {0, 0, 0, 0, 1, 0, 0, 0, 0x18, 0x01}; // one value: 0x0118
            const std::vector<uint8_t> kept = Field16("KEPT");
            rule.body.insert(rule.body.end(), kept.begin(), kept.end());
            sim.AddReplyRule(i, rule);
            break;
        }
        case kSessionGone: {
            // Still marked Connected, its session already closed: the writes find no peer.
            const intptr_t closed = records[i]->session.load();
            records[i]->connectEnabled = 0;
            manager.Disconnect(records[i]);
            ASSERT_TRUE(WaitUntil([&] { return records[i]->session.load() == 0; }));
            auto gone = std::make_shared<ServerRecord>();
            SetUserFields(*gone, GetUserFields(*records[i]));
            gone->modelName = records[i]->modelName;
            gone->state = StateConnected;
            gone->session = closed;
            records[i] = gone;
            break;
        }
        }
        sim.ClearReceived(i);
        const std::string name = GetUserFields(*records[i]).serverName;
        if (*c.outcome == '\0') {
            changed +=
                (changed.empty() ? "Server : " : "           ") + std::string("127.0.0.1 \r\n");
        } else {
            notChanged += "\r\n\t" + name + " (127.0.0.1)" + c.outcome;
        }
    }
    SetupChoices choices;
    choices.zoneTick = true;
    choices.zone = 69;
    choices.modelTick = true;
    choices.modelName = "RENAMED";
    const ApplyPlan plan = BuildApplyPlan(choices);
    Run(plan, records);
    ASSERT_EQ(results.size(), std::size(cases));
    EXPECT_EQ(ApplySummaryText(plan, results),
              changed + "\r\n\tTime Zone\r\n Model Name\r\n\r\n Setting(s) are Changed\r\n\r\n" +
                  "Not changed :" + notChanged);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        {
            std::lock_guard<std::mutex> guard(records[i]->lock);
            EXPECT_EQ(AnsiFieldText(records[i]->modelName), cases[i].modelName);
        }
        // What the device stored: all but the one that was sent nothing took the name.
        if (cases[i].fault == kSessionGone) {
            EXPECT_EQ(sim.CountReceived(i, devsim::kCmdParamWrite), 0u);
        } else {
            EXPECT_TRUE(sim.WaitForCommand(i, devsim::kCmdParamWrite, kWait, 2));
            EXPECT_EQ(sim.Param(i, 0x0118), Field16("RENAMED"));
        }
    }
}

TEST_F(SetupApply, CancelStopsBeforeTheNextServer) {
    const std::vector<ServerRecordPtr> records = AddServers(3);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 1000);
    sim.AddReplyRule(0, slow);
    SetupChoices choices;
    choices.modelTick = true;
    choices.modelName = "RENAMED";
    Run(BuildApplyPlan(choices), records, true);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].sent, 1u);
    EXPECT_TRUE(results[1].cancelled);
    EXPECT_TRUE(results[2].cancelled);
    EXPECT_EQ(progress, (std::vector<size_t>{0}));
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdParamWrite), 0u);
    // The name read back is the record's.
    std::lock_guard<std::mutex> guard(records[0]->lock);
    EXPECT_EQ(AnsiFieldText(records[0]->modelName), "RENAMED");
}

TEST_F(SetupApply, ServersWithoutASessionAreListedAsFailed) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    records[0]->connectEnabled = 0;
    manager.Disconnect(records[0]);
    Run(HttpPortPlan(), records);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].failed);
    EXPECT_TRUE(results[0].notConnected);
    EXPECT_EQ(results[0].sent, 0u);
    EXPECT_FALSE(results[1].failed);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdParamWrite), 0u);
    // Without a protocol instance nothing is sent at all.
    ServerSetupApply idle;
    std::vector<ServerApplyResult> none;
    ASSERT_TRUE(idle.Start(nullptr, HttpPortPlan(), {records[1]}, {}, {},
                           [&](const std::vector<ServerApplyResult>& done) { none = done; }));
    idle.Join();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].notConnected);
}

} // namespace
