// The device writes of a Server Setup apply, on a worker thread: the servers are served one
// after the other in list order, each server's writes confirmed by a read before the next
// server's begin, a cancel takes effect before the next server, and every result goes to the
// callbacks (called on the worker; the dialog queues them to its thread).
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "maintenance/ServerSetupTables.h"
#include "quevo/include/quevo.h"
#include "registry/ServerRecord.h"

// Time-outs of the writes, in seconds.
constexpr int kSetupWriteTimeout = 10;
constexpr int kSetupNtpServerTimeout = 64;
constexpr int kSetupModelNameTimeout = 16;

// Sends one request over the session: 0 when it went out, else the failing result. A model
// name write reads the name back into the record's modelName and fails when that read does
// (leaving modelName as it was).
int SendSetupRequest(quevo_instance_t* instance, ServerRecord& record, intptr_t session,
                     const SetupRequest& request);

class ServerSetupApply {
  public:
    using Progress = std::function<void(size_t index)>; // before the server at index
    using Done = std::function<void(const std::vector<ServerApplyResult>& results)>;

    ServerSetupApply() = default;
    ~ServerSetupApply(); // cancels and joins
    ServerSetupApply(const ServerSetupApply&) = delete;
    ServerSetupApply& operator=(const ServerSetupApply&) = delete;

    // Starts serving `records`; false while an apply still runs.
    bool Start(quevo_instance_t* instance, ApplyPlan plan, std::vector<ServerRecordPtr> records,
               Progress progress, Done done);
    // The servers not begun yet are left out (reported as cancelled).
    void Cancel() { cancel_ = true; }
    // Waits for the worker; done has been called when it returns.
    void Join();
    bool Running() const { return running_; }

  private:
    void Run(quevo_instance_t* instance, const ApplyPlan& plan,
             const std::vector<ServerRecordPtr>& records, const Progress& progress,
             const Done& done);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
};
