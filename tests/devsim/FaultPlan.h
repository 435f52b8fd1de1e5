// The devsim program's fault injection from its command line: faults that hold for the whole
// run, and periodic ones (session drops, restarts, silences) carried out by a thread, with a
// summary of what was done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/devsim/DeviceSimulator.h"

namespace devsim {

struct FaultPlan {
    DeviceFaults faults;    // from the start, on every faulty device
    int dropEveryMs = 0;    // every session of the faulty devices closed this often
    int restartEveryMs = 0; // the faulty devices restart this often
    int silentEveryMs = 0;  // this often, the faulty devices stop answering ...
    int silentForMs = 5000; // ... for this long
    int faultyDevices = -1; // the first this many devices; -1 all
    bool Any() const;
};

// Reads the fault option at argv[0] (its value at argv[1]): the number of words it took, 0
// when argv[0] is no fault option, -1 when its value is missing or wrong.
int ParseFaultOption(int argc, char** argv, FaultPlan& plan);
// The usage lines of the fault options.
const char* FaultOptionsUsage();

class FaultRunner {
  public:
    // Applies the plan's lasting faults to devices [first, first + count) (the faulty share of
    // them) and starts the periodic ones.
    FaultRunner(DeviceSimulator& sim, const FaultPlan& plan, int first, int count);
    ~FaultRunner(); // stops the thread
    FaultRunner(const FaultRunner&) = delete;
    FaultRunner& operator=(const FaultRunner&) = delete;

    // One line of what was done: drops, restarts, silences and the logins refused.
    std::string Summary() const;

  private:
    void Run();
    void ForEachFaulty(const std::function<void(int)>& action);
    void SetSilent(bool silent);

    DeviceSimulator& sim_;
    FaultPlan plan_;
    int first_;
    int count_;
    std::atomic<int> drops_{0};
    std::atomic<int> restarts_{0};
    std::atomic<int> silences_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace devsim
