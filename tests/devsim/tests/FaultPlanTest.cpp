// The devsim program's fault options and the periodic faults they start.
#include "tests/devsim/FaultPlan.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace devsim {
namespace {

// Takes the words by value, so the pointers in argv refer to writable strings that live until the
// call returns. The result is the number of words used, 0 for an option that is not a fault
// option, or -1 for a bad or missing value.
int Parse(std::vector<std::string> words, FaultPlan& plan) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return ParseFaultOption(static_cast<int>(argv.size()), argv.data(), plan);
}

TEST(FaultPlan, OptionsAndTheirValues) {
    // Switches use one word even when another follows, as with --wrong-id-first and 3. Options
    // with a value use two.
    const struct {
        std::vector<std::string> words;
        int used;
    } cases[] = {
        {{"--drop-every", "1500"}, 2},  {{"--restart-every", "60000"}, 2},
        {{"--silent-every", "0"}, -1},  {{"--silent-for", "x"}, -1},
        {{"--refuse-login", "2"}, 2},   {{"--refuse-login", "-1"}, -1},
        {{"--reply-delay"}, -1},        {{"--accept-connections", "5"}, -1},
        {{"--wrong-id-first", "3"}, 1}, {{"--silent"}, 1},
        {{"--no-keepalives"}, 1},       {{"--faulty-devices", "2"}, 2},
        {{"--count", "5"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh plan for each case, so no earlier option affects it.
        FaultPlan plan;
        EXPECT_EQ(Parse(c.words, plan), c.used) << c.words[0];
    }
    // Here one plan goes through two calls, which shows that options accumulate.
    FaultPlan plan;
    EXPECT_FALSE(plan.Any());
    ASSERT_EQ(Parse({"--refuse-login", "2"}, plan), 2);
    ASSERT_EQ(Parse({"--drop-every", "1500"}, plan), 2);
    EXPECT_EQ(plan.faults.loginStatus, 2);
    EXPECT_EQ(plan.dropEveryMs, 1500);
    EXPECT_TRUE(plan.Any());
}

TEST(FaultPlan, RunnerRestartsAndSilencesOnlyTheFaultyDevices) {
    DeviceSimulator sim;
    DeviceOptions options;
    options.timing.restartDelayMs = 1;
    options.timing.restartRefuseMs = 10;
    ASSERT_EQ(sim.AddDevices(3, options), 0);
    FaultPlan plan;
    plan.restartEveryMs = 20;
    plan.silentEveryMs = 15;
    plan.silentForMs = 5;
    plan.faults.loginStatus = 4;
    // Of the three devices only 0 and 1 are faulty; device 2 must keep login status -1 and never
    // restart.
    plan.faultyDevices = 2;
    std::string summary;
    {
        // Lives in its own scope so that the checks after it see the state its destructor leaves.
        FaultRunner runner(sim, plan, 0, 3);
        EXPECT_EQ(sim.Faults(0).loginStatus, 4);
        EXPECT_EQ(sim.Faults(2).loginStatus, -1);
        // Two restarts prove that the fault repeats.
        ASSERT_TRUE(sim.WaitUntil([&] { return sim.Restarts(1) >= 2; }, 10s));
        summary = runner.Summary();
    }
    EXPECT_EQ(sim.Restarts(2), 0);
    EXPECT_FALSE(sim.Faults(0).stall); // a silence never outlives the runner's plan
    EXPECT_NE(summary.find("on 2 device(s)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("restart(s)"), std::string::npos) << summary;
}

} // namespace
} // namespace devsim
