// The save-all-logs threads: each owns a share of the run's state, so a run cancelled by a
// closed dialog leaves its late threads nothing of the dialog to touch.
#include "maintenance/LogSaveRun.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection/DeviceRequest.h"
#include "maintenance/LogFileName.h"
#include "maintenance/LogText.h"
#include "platform/LiveThreadCount.h"

namespace {

constexpr uint32_t kCmdGetLog = 276;

// Every save-all thread of the process, so the main window can wait for them at its end.
platform::LiveThreadCount& Live() {
    static auto* live = new platform::LiveThreadCount; // outlives every thread at exit
    return *live;
}

// Runs `body` detached; the thread counts as live until its state is released.
void StartThread(std::function<void()> body) {
    Live().Started();
    std::thread([body = std::move(body)]() mutable {
        body();
        body = nullptr;
        Live().Ended();
    }).detach();
}

} // namespace

struct LogSaveRun::State {
    explicit State(quevo_instance_t* instance) : instance(instance) {}

    // Kept until the last thread lets go of the state, whatever the manager does meanwhile.
    devapi::InstanceHold instance;
    LogSaveSettings settings;

    mutable std::mutex mutex; // counts, flags and the writing of files
    std::condition_variable changed;
    LogSaveCounts counts;
    bool finished = false;
    bool cancelled = false;

    std::mutex listenerMutex;
    LogSaveListener listener;

    bool Closed() const { return finished || cancelled; }

    void Report(bool last) {
        std::lock_guard<std::mutex> guard(listenerMutex);
        if (!listener) {
            return;
        }
        LogSaveCounts now;
        {
            std::lock_guard<std::mutex> state(mutex);
            if (finished && !last) {
                return; // the result has been reported already
            }
            now = counts;
        }
        listener(now, last);
    }
};

namespace {

void SaveLogThread(const std::shared_ptr<LogSaveRun::State>& state, const ServerRecordPtr& record,
                   intptr_t session, const std::string& path) {
    std::array<uint8_t, kLogReplySize> reply{};
    int replySize = static_cast<int>(reply.size());
    const int result =
        quevo_send_command(state->instance.Get(), session, -1, kCmdGetLog, nullptr, 0, reply.data(),
                           &replySize, state->settings.commandTimeoutSeconds);
    std::string text;
    if (result == 0) {
        const size_t size = std::min(reply.size(), static_cast<size_t>(std::max(replySize, 0)));
        text = LogFileText(ReadLogFileIdentity(*record), LogLines(reply.data(), size),
                           LogFileStyle::SaveAll);
    }
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->Closed()) {
            return; // the run has ended: its folder and counts are no longer ours
        }
        if (result == 0 && WriteLogFile(path, text, nullptr)) {
            ++state->counts.saved;
        } else {
            ++state->counts.failed;
        }
        state->changed.notify_all();
    }
    state->Report(false);
}

void MonitorThread(const std::shared_ptr<LogSaveRun::State>& state) {
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(state->settings.boundMs);
        state->changed.wait_until(lock, deadline, [&] {
            return state->cancelled || state->counts.Done() >= state->counts.total;
        });
        if (state->cancelled) {
            return;
        }
        LogSaveCounts& counts = state->counts;
        if (counts.Done() < counts.total) {
            counts.notConnected = counts.total - counts.saved - counts.failed;
        }
        state->finished = true;
    }
    state->Report(true);
}

} // namespace

LogSaveRun::LogSaveRun(quevo_instance_t* instance, const std::vector<ServerRecordPtr>& records,
                       const std::string& folder, const LogSaveSettings& settings,
                       LogSaveListener listener)
    : state_(std::make_shared<State>(instance)) {
    state_->settings = settings;
    state_->listener = std::move(listener);
    state_->counts.total = static_cast<int>(records.size());

    struct Job {
        ServerRecordPtr record;
        intptr_t session;
        std::string path;
    };
    std::vector<Job> jobs;
    LogFileNames names;
    for (const ServerRecordPtr& record : records) {
        const intptr_t session = record->session.load();
        if (record->state.load() != StateConnected || session == 0 ||
            state_->instance.Get() == nullptr) {
            ++state_->counts.notConnected;
            continue;
        }
        jobs.push_back(
            {record, session, LogFilePath(folder, names.Take(GetUserFields(*record).address))});
    }
    StartThread([state = state_] { MonitorThread(state); });
    for (Job& job : jobs) {
        StartThread([state = state_, job = std::move(job)] {
            SaveLogThread(state, job.record, job.session, job.path);
        });
    }
}

LogSaveRun::~LogSaveRun() {
    Cancel();
}

void LogSaveRun::Cancel() {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->cancelled = true;
        state_->changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(state_->listenerMutex);
    state_->listener = nullptr;
}

LogSaveCounts LogSaveRun::Counts() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->counts;
}

bool LogSaveRun::Finished() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->finished;
}

bool WaitForLogSaveThreads(std::chrono::milliseconds timeout) {
    return Live().WaitForNone(timeout);
}
