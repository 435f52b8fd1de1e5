// One run of "Save log all": a thread per Connected server asks its device for the log and
// writes it into its own file in the run folder, and a monitor ends the run when every server is
// counted or the time bound passes. Results reach a listener, which the dialog turns into
// queued calls to its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quevo/include/quevo.h"
#include "registry/ServerRecord.h"

struct LogSaveCounts {
    int total = 0;        // servers of the run
    int saved = 0;        // log fetched and its file written
    int failed = 0;       // the log command failed, or its file could not be written
    int notConnected = 0; // not Connected at the start, or not counted within the bound

    int Done() const { return saved + failed + notConnected; }
};

struct LogSaveSettings {
    uint32_t boundMs = 10000;       // a run ends at the latest this long after its start
    int commandTimeoutSeconds = 10; // the log command's wait for its reply
};

// Progress (finished false) and, once, the run's result (finished true). Called on the run's
// threads, one call at a time, never after Cancel has returned.
using LogSaveListener = std::function<void(const LogSaveCounts& counts, bool finished)>;

class LogSaveRun {
  public:
    // Starts the run over `records` (the Servers pane's rows in their order) on the protocol
    // instance the servers' sessions belong to.
    LogSaveRun(quevo_instance_t* instance, const std::vector<ServerRecordPtr>& records,
               const std::string& folder, const LogSaveSettings& settings,
               LogSaveListener listener);
    ~LogSaveRun(); // cancels
    LogSaveRun(const LogSaveRun&) = delete;
    LogSaveRun& operator=(const LogSaveRun&) = delete;

    // From here on no result is taken, no file written and the listener not called. Threads
    // still waiting for a device end on their own, holding only their own state.
    void Cancel();
    LogSaveCounts Counts() const;
    bool Finished() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Waits until the threads of every run have ended; false after `timeout`. The main window calls
// it once the connection manager has stopped, before the protocol library's peers go.
bool WaitForLogSaveThreads(std::chrono::milliseconds timeout);
