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

// What became of one request. Writes are not answered, so one that went out is Sent; a model
// name write is then read back into the record's modelName, and is Unconfirmed when that read
// fails (modelName stays as it was) or brings another name (which modelName takes).
enum class SetupSendResult { NotSent, Sent, Unconfirmed };
SetupSendResult SendSetupRequest(quevo_instance_t* instance, ServerRecord& record, intptr_t session,
                                 const SetupRequest& request);

class ServerSetupApply {
  public:
    using Progress = std::function<void(size_t index)>; // before the server at index
    // As soon as the requests of the server at index are done (not for one left out).
    using Served = std::function<void(size_t index, const ServerApplyResult& result)>;
    using Done = std::function<void(const std::vector<ServerApplyResult>& results)>;

    ServerSetupApply() = default;
    ~ServerSetupApply(); // cancels and joins
    ServerSetupApply(const ServerSetupApply&) = delete;
    ServerSetupApply& operator=(const ServerSetupApply&) = delete;

    // Starts serving `records`; false while an apply still runs.
    bool Start(quevo_instance_t* instance, ApplyPlan plan, std::vector<ServerRecordPtr> records,
               Progress progress, Served served, Done done);
    // The servers not begun yet are left out (reported as cancelled).
    void Cancel() { cancel_ = true; }
    // Waits for the worker; done has been called when it returns.
    void Join();
    bool Running() const { return running_; }

  private:
    void Run(quevo_instance_t* instance, const ApplyPlan& plan,
             const std::vector<ServerRecordPtr>& records, const Progress& progress,
             const Served& served, const Done& done);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
};
