// What the manager suites share: a simulator on loopback, a list of servers pointing at its
// devices, an event sink that records everything, and short timings.
#pragma once

#include "connection/ConnectionManager.h"
#include "tests/devsim/DeviceSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace manager_test {

using namespace std::chrono_literals;

// Generous: the suites also run under ThreadSanitizer and in parallel.
constexpr auto kWait = 60s;

struct RecordedEvent {
    enum Kind { kPosted, kError, kSent } kind;
    uint32_t code;
    ServerRecordPtr record;
    int32_t upgradeState; // the record's upgrade state when the event was posted
    int32_t state;        // the record's connection state when the event was posted
    bool afterStop;       // arrived after the test marked the stop as done
};

class RecordingSink : public IServerEventSink {
  public:
    void Post(ServerEventCode code, const ServerRecordPtr& record) override {
        Add(RecordedEvent::kPosted, static_cast<uint32_t>(code), record);
    }
    void PostError(ServerErrorCode code, const ServerRecordPtr& record) override {
        Add(RecordedEvent::kError, static_cast<uint32_t>(code), record);
    }
    void Send(ServerEventCode code, const ServerRecordPtr& record) override {
        Add(RecordedEvent::kSent, static_cast<uint32_t>(code), record);
    }
    void PostNotice(const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        notices_.push_back(text);
    }
    std::vector<std::string> Notices() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return notices_;
    }

    size_t Count(RecordedEvent::Kind kind, uint32_t code,
                 const ServerRecordPtr& record = nullptr) const;
    std::vector<RecordedEvent> Events(const ServerRecordPtr& record = nullptr) const;
    // Waits until at least `count` such events have arrived.
    bool WaitFor(RecordedEvent::Kind kind, uint32_t code, const ServerRecordPtr& record,
                 size_t count = 1, std::chrono::milliseconds timeout = kWait) const;
    void MarkStopped();
    void Clear();

  private:
    void Add(RecordedEvent::Kind kind, uint32_t code, const ServerRecordPtr& record);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> notices_;
    bool stopped_ = false;
};

// Polls `condition` until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);

class ManagerTest : public ::testing::Test {
  protected:
    ManagerTest();
    ~ManagerTest() override;

    // A server for simulator device `device`, with the simulator's default credentials.
    ServerRecordPtr AddServer(int device, const std::string& password = "9876",
                              bool enabled = true);
    // Adds `count` devices with `options` and a server for each.
    std::vector<ServerRecordPtr> AddServers(int count, const devsim::DeviceOptions& options = {});
    void StartManager();
    bool WaitConnected(const std::vector<ServerRecordPtr>& records);

    devsim::DeviceSimulator sim;
    ServerList servers;
    RecordingSink sink;
    ConnectionTiming timing;
    CConnectionManager manager; // last: stopped before the others go
};

} // namespace manager_test
