// Host names resolved on a thread of their own: numeric addresses at once, names through the
// lookup, and a caller that stops waiting leaves the lookup behind.
#include "platform/NameResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A stand-in lookup: "cam.test" is 10.1.2.3, "slow.test" waits until released, others fail.
struct StandIn {
    static bool Lookup(const std::string& host, std::string& numeric) {
        ++calls;
        if (host == "slow.test") {
            std::unique_lock<std::mutex> guard(lock);
            ++waiting;
            changed.notify_all();
            changed.wait(guard, [] { return released; });
            --waiting;
            changed.notify_all();
            numeric = "10.9.9.9";
            return true;
        }
        if (host == "cam.test") {
            numeric = "10.1.2.3";
            return true;
        }
        return false;
    }
    static inline std::atomic<int> calls{0};
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline int waiting = 0;
    static inline bool released = false;
};

class NameResolver : public testing::Test {
  protected:
    void SetUp() override { system_ = platform::SetNameLookup(&StandIn::Lookup); }
    void TearDown() override { platform::SetNameLookup(system_); }

    platform::NameLookup system_ = nullptr;
};

TEST_F(NameResolver, NumericAddressesNeedNoLookup) {
    const int before = StandIn::calls;
    for (const char* address : {"127.0.0.1", "10.0.0.255", "::1", "fe80::1"}) {
        std::string numeric;
        EXPECT_EQ(platform::ResolveHostName(address, numeric, [] { return true; }),
                  platform::ResolveResult::kResolved);
        EXPECT_EQ(numeric, address);
    }
    EXPECT_EQ(StandIn::calls, before);
}

TEST_F(NameResolver, NamesGoThroughTheLookup) {
    std::string numeric;
    EXPECT_EQ(platform::ResolveHostName("cam.test", numeric, [] { return true; }),
              platform::ResolveResult::kResolved);
    EXPECT_EQ(numeric, "10.1.2.3");
    numeric.clear();
    EXPECT_EQ(platform::ResolveHostName("nowhere.test", numeric, [] { return true; }),
              platform::ResolveResult::kFailed);
    EXPECT_EQ(platform::ResolveHostName("", numeric, [] { return true; }),
              platform::ResolveResult::kFailed);
    EXPECT_EQ(numeric, "");
}

TEST_F(NameResolver, AStoppedWaitLeavesTheLookupBehindAndDropsItsResult) {
    std::atomic<bool> wanted{true};
    std::string numeric = "unchanged";
    platform::ResolveResult result = platform::ResolveResult::kResolved;
    std::thread caller([&] {
        result = platform::ResolveHostName(
            "slow.test", numeric, [&] { return wanted.load(); }, 10);
    });
    {
        std::unique_lock<std::mutex> guard(StandIn::lock);
        StandIn::changed.wait(guard, [] { return StandIn::waiting == 1; });
    }
    wanted = false;
    caller.join(); // returns while the lookup still hangs
    EXPECT_EQ(result, platform::ResolveResult::kAbandoned);
    EXPECT_EQ(numeric, "unchanged");

    std::unique_lock<std::mutex> guard(StandIn::lock);
    EXPECT_EQ(StandIn::waiting, 1);
    StandIn::released = true;
    StandIn::changed.notify_all();
    StandIn::changed.wait(guard, [] { return StandIn::waiting == 0; });
}

TEST(SystemNameLookup, ResolvesLocalhostToIpv4) {
    std::string numeric;
    EXPECT_EQ(platform::ResolveHostName("localhost", numeric, [] { return true; }),
              platform::ResolveResult::kResolved);
    EXPECT_EQ(numeric, "127.0.0.1");
}

} // namespace
