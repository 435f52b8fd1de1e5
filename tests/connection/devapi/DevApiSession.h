// A protocol session to one simulated device, for the device command API suites.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "quevo/include/quevo.h"
#include "tests/devsim/DeviceSimulator.h"

namespace devapi_test {

using Bytes = std::vector<uint8_t>;

// Generous: a wait that ends early costs nothing, and sanitizer builds are slow.
constexpr auto kWait = std::chrono::seconds(20);
constexpr int kTimeout = 10;

// Request bytes built from pieces: 32-bit words, 16-bit halves and raw bytes.
class Wire {
  public:
    Wire& W(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    Wire& H(uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    Wire& B(std::initializer_list<uint8_t> values) {
        bytes.insert(bytes.end(), values);
        return *this;
    }
    Wire& Text(const std::string& text, size_t size) {
        Bytes field(size, 0);
        std::copy(text.begin(), text.end(), field.begin());
        bytes.insert(bytes.end(), field.begin(), field.end());
        return *this;
    }
    Bytes bytes;
};

inline int IgnoreCommand(void*, intptr_t, int, uint32_t, char*, int, char*, int* replySize) {
    if (replySize != nullptr) {
        *replySize = 0;
    }
    return 0;
}

// Counts the devices' CMD_ACCEPT_ME, which numbers the session's channel 0.
inline int CountJoined(void* user, intptr_t, int, int event, char*, int, int, int) {
    if (event == LN_CLIENTJOINED) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    }
    return 0;
}

class DevApiSession : public ::testing::Test {
  protected:
    void SetUp() override {
        quevo_params_t params{};
        params.port = 2222;
        params.role = QUEVO_ROLE_CLIENT;
        params.timeout = 5;
        params.keepalive = 0; // only the traffic under test reaches the recording
        int error = -1;
        instance = quevo_create(&params, CountJoined, &joined, 16, &error);
        ASSERT_NE(instance, nullptr);
        Open(AddDevice());
    }

    void TearDown() override { quevo_term(instance); }

    int AddDevice(const devsim::DeviceOptions& options = {}) {
        devsim::DeviceOptions quiet = options;
        quiet.timing.keepAliveMs = 3600 * 1000;
        quiet.timing.restartRefuseMs = 200;
        quiet.answerAcceptMe = true; // commands for channel 0 need the numbered channel
        return sim.AddDevice(quiet);
    }

    // Opens a session to `index`, which becomes the device under test.
    void Open(int index) {
        ASSERT_GE(index, 0);
        device = index;
        session = 0;
        const int joinedBefore = joined;
        ASSERT_EQ(quevo_connect_server(instance, "127.0.0.1", sim.Port(device), &session,
                                       IgnoreCommand, nullptr),
                  0);
        ASSERT_TRUE(sim.WaitUntil([&] { return sim.OpenSessions(device) == 1; }, kWait));
        ASSERT_TRUE(sim.WaitUntil([&] { return joined > joinedBefore; }, kWait));
        sim.ClearReceived(device);
    }

    // The body of the last message with `id` once it has arrived.
    Bytes LastBody(uint32_t id) {
        EXPECT_TRUE(sim.WaitForCommand(device, id, kWait));
        const std::vector<devsim::ReceivedCommand> got = sim.Received(device, id);
        return got.empty() ? Bytes{} : got.back().body;
    }

    void Rule(uint32_t id, devsim::ReplyRule::Kind kind, Bytes body = {}, size_t size = 0) {
        devsim::ReplyRule rule;
        rule.id = id;
        rule.kind = kind;
        rule.body = std::move(body);
        rule.size = size;
        sim.AddReplyRule(device, rule);
    }

    devsim::DeviceSimulator sim;
    std::atomic<int> joined{0};
    quevo_instance_t* instance = nullptr;
    int device = -1;
    intptr_t session = 0;
};

} // namespace devapi_test
