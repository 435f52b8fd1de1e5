// devsim's command-line faults and the thread that carries out the periodic ones.
#include "tests/devsim/FaultPlan.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace devsim {
namespace {

// Turns command-line words into a FaultPlan and carries that plan out on a range of simulated
// devices. ParseFaultOption fills the plan option by option. FaultRunner then sets the lasting
// faults in its constructor and starts a thread only if a periodic fault is asked for. That
// thread, Run, sleeps on a condition variable until the earliest due time, acts on the simulator
// and counts the round in atomics that Summary can read meanwhile. The simulator is held by
// reference, so it must outlive the runner, whose destructor joins the thread.
bool Number(const char* text, long low, long high, long* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // strtol stops at the first character it cannot use, so "500ms" leaves end at the m and is
    // refused.
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// One day, 86400000 ms, which fits an int, so the cast in ParseFaultOption loses nothing.
constexpr long kMaxMs = 24L * 3600 * 1000;

} // namespace

// Fields whose neutral value is not plainly off are compared with a default DeviceFaults.
// silentForMs and faultyDevices do not count, since they only shape other faults.
bool FaultPlan::Any() const {
    const DeviceFaults none;
    return dropEveryMs > 0 || restartEveryMs > 0 || silentEveryMs > 0 || faults.stall ||
           faults.refuseConnections || faults.wrongIdFirst || faults.stopKeepAlives ||
           faults.replyDelayMs != none.replyDelayMs || faults.loginStatus != none.loginStatus ||
           faults.acceptConnections != none.acceptConnections;
}

// Switches return at once, while options with a value only choose a target and a range and share
// one check at the end. The plan is left untouched when the result is 0 or -1.
int ParseFaultOption(int argc, char** argv, FaultPlan& plan) {
    if (argc < 1) {
        return 0;
    }
    const std::string arg = argv[0];
    // Flags without a value.
    if (arg == "--wrong-id-first") {
        plan.faults.wrongIdFirst = true;
        return 1;
    }
    if (arg == "--no-keepalives") {
        plan.faults.stopKeepAlives = true;
        return 1;
    }
    if (arg == "--silent") {
        plan.faults.stall = true;
        return 1;
    }
    // A missing value stays null, which Number refuses, so the option gives -1.
    const char* value = argc > 1 ? argv[1] : nullptr;
    long number = 0;
    int* target = nullptr;
    long low = 1;
    long high = kMaxMs;
    if (arg == "--drop-every") {
        target = &plan.dropEveryMs;
    } else if (arg == "--restart-every") {
        target = &plan.restartEveryMs;
    } else if (arg == "--silent-every") {
        target = &plan.silentEveryMs;
    } else if (arg == "--silent-for") {
        target = &plan.silentForMs;
    } else if (arg == "--reply-delay") {
        target = &plan.faults.replyDelayMs;
    } else if (arg == "--refuse-login") {
        target = &plan.faults.loginStatus;
        // 0 is a usable status here, because the fault is on from 0 upwards and -1 means off.
        low = 0;
        high = 0x7FFFFFFF;
    } else if (arg == "--accept-connections") {
        target = &plan.faults.acceptConnections;
        high = 4;
    } else if (arg == "--faulty-devices") {
        target = &plan.faultyDevices;
        high = 20000;
    } else {
        // Returned before the value is looked at, so the caller can still try the word as
        // something else.
        return 0;
    }
    if (!Number(value, low, high, &number)) {
        return -1;
    }
    *target = static_cast<int>(number);
    return 2;
}

const char* FaultOptionsUsage() {
    return "faults (every device, or the first N with --faulty-devices N):\n"
           "  --drop-every MS       close every session this often\n"
           "  --restart-every MS    restart (sessions drop, connections refused a while)\n"
           "  --silent-every MS     stop answering this often, for --silent-for MS (5000)\n"
           "  --silent              never answer a command\n"
           "  --refuse-login STATUS answer every login with STATUS (2: ID/password mismatch)\n"
           "  --reply-delay MS      send every reply this much later\n"
           "  --wrong-id-first      send a reply with another id before every reply\n"
           "  --accept-connections N  complete only N (1-3) of a session's four connections\n"
           "  --no-keepalives       send no keep-alives\n";
}

// With count 10, a faultyDevices of 3 gives 3 devices, 20 gives 10 and -1 gives 10. The lasting
// faults are set before the thread starts, so Run never competes with this first SetFaults.
FaultRunner::FaultRunner(DeviceSimulator& sim, const FaultPlan& plan, int first, int count)
    : sim_(sim), plan_(plan), first_(first),
      count_(plan.faultyDevices >= 0 ? std::min(count, plan.faultyDevices) : count) {
    ForEachFaulty([this](int device) { sim_.SetFaults(device, plan_.faults); });
    if (plan_.dropEveryMs > 0 || plan_.restartEveryMs > 0 || plan_.silentEveryMs > 0) {
        thread_ = std::thread(&FaultRunner::Run, this);
    }
}

FaultRunner::~FaultRunner() {
    {
        // Setting the flag under the lock keeps Run from missing the wake-up between testing stop_
        // and going to sleep.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FaultRunner::ForEachFaulty(const std::function<void(int)>& action) {
    for (int device = first_; device < first_ + count_; ++device) {
        action(device);
    }
}

// Reads the current faults and changes only stall, so a reply delay or login status set earlier
// survives a silence.
void FaultRunner::SetSilent(bool silent) {
    ForEachFaulty([this, silent](int device) {
        DeviceFaults faults = sim_.Faults(device);
        faults.stall = silent;
        sim_.SetFaults(device, faults);
    });
}

// One loop of due times: each periodic fault fires when its time has come.
void FaultRunner::Run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A fault that is off gets the largest time point, so it never becomes the earliest due time.
    auto due = [start](int everyMs) {
        return everyMs > 0 ? start + std::chrono::milliseconds(everyMs) : Clock::time_point::max();
    };
    Clock::time_point nextDrop = due(plan_.dropEveryMs);
    Clock::time_point nextRestart = due(plan_.restartEveryMs);
    Clock::time_point nextSilence = due(plan_.silentEveryMs);
    // The largest time point also means that no silence is running.
    Clock::time_point silenceEnd = Clock::time_point::max();
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
        const auto next = std::min({nextDrop, nextRestart, nextSilence, silenceEnd});
        if (wake_.wait_until(guard, next, [this] { return stop_; })) {
            break;
        }
        const auto now = Clock::now();
        // The next time counts from now rather than from the missed due time, so a late wake-up
        // causes no burst of drops.
        if (now >= nextDrop) {
            ForEachFaulty([this](int device) { sim_.DropSessions(device); });
            ++drops_;
            nextDrop = now + std::chrono::milliseconds(plan_.dropEveryMs);
        }
        if (now >= nextRestart) {
            ForEachFaulty([this](int device) { sim_.Restart(device); });
            ++restarts_;
            nextRestart = now + std::chrono::milliseconds(plan_.restartEveryMs);
        }
        // Ending comes before starting: with both periods at 5000 ms, the silence begun at 5000
        // ends at 10000 and a new one starts in the same pass.
        if (now >= silenceEnd) {
            // Returns to the plan's own setting, so devices started with --silent stay silent.
            SetSilent(plan_.faults.stall);
            silenceEnd = Clock::time_point::max();
        }
        if (now >= nextSilence) {
            // A silence falling due during another is skipped. Every 3000 ms for 5000 ms, one runs
            // from 3000 to 8000, 6000 is passed over and the next starts at 9000.
            if (silenceEnd == Clock::time_point::max()) {
                SetSilent(true);
                ++silences_;
                silenceEnd = now + std::chrono::milliseconds(plan_.silentForMs);
            }
            nextSilence = now + std::chrono::milliseconds(plan_.silentEveryMs);
        }
    }
    // Stopped in mid-silence, the devices must not be left mute after the runner is gone.
    if (silenceEnd != Clock::time_point::max()) {
        SetSilent(plan_.faults.stall);
    }
}

// Drops, restarts and silences count rounds, not devices: three rounds over ten devices read as 3.
// Login attempts are summed only when a login status is set.
std::string FaultRunner::Summary() const {
    int loginsRefused = 0;
    if (plan_.faults.loginStatus >= 0) {
        for (int device = first_; device < first_ + count_; ++device) {
            loginsRefused += sim_.LoginAttempts(device);
        }
    }
    return "devsim: faults on " + std::to_string(count_) +
           " device(s): " + std::to_string(drops_.load()) + " session drop(s), " +
           std::to_string(restarts_.load()) + " restart(s), " + std::to_string(silences_.load()) +
           " silence(s), " + std::to_string(loginsRefused) + " login(s) refused";
}

} // namespace devsim
