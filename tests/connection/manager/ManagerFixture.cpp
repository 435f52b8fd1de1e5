/*
 * Runs a connection manager against simulated devices on loopback and records what it reports, so
 * that tests can wait for events. A test adds devices with matching server records, starts the
 * manager and waits until the records read connected. What the manager reports as events lands in
 * one list in the sink, guarded by a mutex, and the counts and waits search that list by kind,
 * code and record. Timing must be final before the start, and the sink must outlive the running
 * manager.
 */
#include "tests/connection/manager/ManagerFixture.h"

#include <thread>

namespace manager_test {

void RecordingSink::Add(RecordedEvent::Kind kind, uint32_t code, const ServerRecordPtr& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Both states are copied now because the shared record goes on changing after the event; a
    // null record gives zeros.
    events_.push_back({kind, code, record, record ? record->upgradeState.load() : 0,
                       record ? static_cast<int32_t>(record->state.load()) : 0, stopped_});
    changed_.notify_all();
}

size_t RecordingSink::Count(RecordedEvent::Kind kind, uint32_t code,
                            const ServerRecordPtr& record) const {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t count = 0;
    for (const RecordedEvent& event : events_) {
        // A null `record` matches events of any server.
        if (event.kind == kind && event.code == code && (!record || event.record == record)) {
            ++count;
        }
    }
    return count;
}

std::vector<RecordedEvent> RecordingSink::Events(const ServerRecordPtr& record) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<RecordedEvent> events;
    for (const RecordedEvent& event : events_) {
        if (!record || event.record == record) {
            events.push_back(event);
        }
    }
    return events;
}

bool RecordingSink::WaitFor(RecordedEvent::Kind kind, uint32_t code, const ServerRecordPtr& record,
                            size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts from the last Clear, not from this call, so a caller wanting a new event takes Count
    // first and waits for one more. Events already there satisfy it at once.
    return changed_.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const RecordedEvent& event : events_) {
            if (event.kind == kind && event.code == code && (!record || event.record == record)) {
                ++seen;
            }
        }
        return seen >= count;
    });
}

void RecordingSink::MarkStopped() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
}

void RecordingSink::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Notices and the stopped mark survive.
    events_.clear();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

ManagerTest::ManagerTest() {
    timing.connectSpacingMs = 500;
    timing.pollIntervalMs = 200;
    timing.loginTimeoutSeconds = 3;
    timing.commandTimeoutSeconds = 3;
    // Every suite with more than one server runs with several poll workers.
    timing.serversPerPollWorker = 1;
}

ManagerTest::~ManagerTest() {
    // Stops here, while the sink and the list are still alive.
    manager.Stop();
}

ServerRecordPtr ManagerTest::AddServer(int device, const std::string& password, bool enabled) {
    auto record = std::make_shared<ServerRecord>();
    ServerUserFields fields;
    fields.serverName = "server " + std::to_string(device);
    fields.address = "127.0.0.1";
    fields.basePort = std::to_string(sim.Port(device));
    fields.httpPort = "80";
    fields.loginId = "admin";
    fields.password = password;
    fields.connectEnabled = enabled ? 1 : 0;
    SetUserFields(*record, fields);
    // Added only once its fields are set, since a running manager may pick the record up.
    servers.Add(record);
    return record;
}

std::vector<ServerRecordPtr> ManagerTest::AddServers(int count,
                                                     const devsim::DeviceOptions& options) {
    const int first = sim.AddDevices(count, options);
    EXPECT_GE(first, 0);
    std::vector<ServerRecordPtr> records;
    for (int i = 0; i < count; ++i) {
        // Uses the device's own password so that the login matches.
        records.push_back(AddServer(first + i, options.password));
    }
    return records;
}

void ManagerTest::StartManager() {
    manager.SetTiming(timing);
    ASSERT_EQ(manager.Start(&sink, servers, "ddns.example"), 1);
}

bool ManagerTest::WaitConnected(const std::vector<ServerRecordPtr>& records) {
    return WaitUntil([&] {
        for (const ServerRecordPtr& record : records) {
            if (record->state != StateConnected) {
                return false;
            }
        }
        return true;
    });
}

} // namespace manager_test
