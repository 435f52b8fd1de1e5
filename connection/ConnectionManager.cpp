// Lifecycle of the connection manager and its workers: the connect scheduler, the poll workers
// and the firmware worker, each serving one record per turn in list order.
#include "connection/ConnectionManager.h"

#include "connection/ManagerJobs.h"
#include "platform/Clock.h"
#include "platform/DebugTrace.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace {
// Channels per device session, as every device of the product offers.
constexpr int kChannelsPerPeer = 16;
// The connect scheduler looks after finished connect threads and removed records this often.
constexpr uint32_t kSweepTurns = 256;

// The poll worker whose share holds the record: fixed for the record's life at a given count,
// spread evenly whatever the records' addresses.
int PollShare(const ServerRecord* record, int count) {
    uint64_t key = reinterpret_cast<uintptr_t>(record);
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    return static_cast<int>(key % static_cast<uint64_t>(count));
}
} // namespace

CConnectionManager::CConnectionManager() = default;

CConnectionManager::~CConnectionManager() {
    Stop();
}

void CConnectionManager::SetTiming(const ConnectionTiming& timing) {
    timingSetting_ = timing;
}

ConnectionTiming CConnectionManager::GetTiming() const {
    return timingSetting_;
}

int CConnectionManager::Start(IServerEventSink* sink, ServerList& servers,
                              const std::string& ddnsAddress) {
    if (running_) {
        return 0;
    }
    timing_ = timingSetting_; // the workers read it; it changes only while they do not run
    ddnsAddress_ = ddnsAddress;
    sink_ = sink;
    servers_ = &servers;
    stopFlag_ = false;
    resourceNoticeGiven_ = false;
    ResetStopEvent();

    quevo_params_t params{};
    params.keepalive = timing_.keepAliveSeconds;
    params.port = timing_.basePort;
    params.reserved = 0;
    params.role = QUEVO_ROLE_CLIENT;
    params.timeout = timing_.protocolTimeoutSeconds;
    // The manager shows no media (the viewer streams on its own instance), but what the device
    // sends on its data connections is read and dropped, or the device's sender stalls; a few
    // shared data-receive threads read every session's, not one thread per session.
    params.data_mode = QUEVO_DATA_SHARED;
    int error = 0;
    instance_ =
        quevo_create(&params, &CConnectionManager::OnQuevoEvent, this, kChannelsPerPeer, &error);
    if (instance_ == nullptr) {
        return 0;
    }
    running_ = true;
    try {
        for (Worker worker : {Worker::ConnectScheduler, Worker::Firmware}) {
            workers_.emplace_back(&CConnectionManager::WorkerLoop, this, worker);
        }
    } catch (const std::system_error&) {
        Stop();
        return 0;
    }
    if (!StartPollWorkers()) {
        Stop();
        return 0;
    }
    return 1;
}

// Starts the poll workers the list's size asks for beyond those running; false when not one
// runs.
bool CConnectionManager::StartPollWorkers() {
    const uint32_t perWorker = std::max<uint32_t>(timing_.serversPerPollWorker, 1);
    const uint32_t wanted = static_cast<uint32_t>((servers_->Size() + perWorker - 1) / perWorker);
    const int count = static_cast<int>(
        std::clamp<uint32_t>(wanted, 1, std::max<uint32_t>(timing_.maxPollWorkers, 1)));
    std::lock_guard<std::mutex> guard(pollWorkersMutex_);
    try {
        while (static_cast<int>(pollWorkers_.size()) < count && !stopFlag_) {
            const int index = static_cast<int>(pollWorkers_.size());
            pollWorkers_.emplace_back(&CConnectionManager::PollWorkerLoop, this, index);
        }
    } catch (const std::system_error&) {
        // Fewer workers share the list; each still serves its share.
    }
    pollWorkerCount_ = static_cast<int>(pollWorkers_.size());
    return !pollWorkers_.empty();
}

void CConnectionManager::BeginStop() {
    if (!running_ || stopBegun_) {
        return;
    }
    stopBegun_ = true;
    stopFlag_ = true;
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopSignalled_ = true;
    }
    stopEvent_.notify_all();
    // Connects waiting for their device's connect lock, or inside a connect, give up now
    // instead of each waiting out its time-out in turn.
    quevo_end_connects(instance_);
    TakeStopRecords();
    // Closing the sessions first ends the waits of workers, connect threads, senders and
    // dialogs inside a device command; sessions they open from now on are refused (stopFlag_).
    // Every record lets go of its session before the first is closed, so a command that fails
    // by the close finds no session on the next server either.
    std::vector<intptr_t> sessions;
    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        for (const ServerRecordPtr& record : stopRecords_) {
            if (const intptr_t session = record->session.exchange(0); session != 0) {
                sessions.push_back(session);
            }
        }
    }
    for (const intptr_t session : sessions) {
        quevo_disconnect(instance_, session);
    }
}

// Every record that may hold a session, the list's and those removed from it meanwhile, and
// whether each is past Disconnected: whatever still changes its state, each gets its event.
void CConnectionManager::TakeStopRecords() {
    stopRecords_.clear();
    if (servers_ != nullptr) {
        stopRecords_ = servers_->Snapshot();
    }
    {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        for (const auto& [key, record] : served_) {
            if (record->removed) {
                stopRecords_.push_back(record); // the listed ones are in the snapshot already
            }
        }
    }
    stopWasConnected_.clear();
    stopWasConnected_.reserve(stopRecords_.size());
    for (const ServerRecordPtr& record : stopRecords_) {
        stopWasConnected_.push_back(record->state != StateDisconnected);
    }
}

int CConnectionManager::Stop() {
    BeginStop();
    if (!stopBegun_) {
        TakeStopRecords(); // never started: only the records' states to put back
    }
    if (running_) {
        for (std::thread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        {
            // The scheduler, which starts more of them, has ended.
            std::lock_guard<std::mutex> guard(pollWorkersMutex_);
            for (std::thread& worker : pollWorkers_) {
                worker.join();
            }
            pollWorkers_.clear();
            pollWorkerCount_ = 0;
        }
        ReapConnectThreads(true);
        ReapFirmwareSenders(true);
        ReapSettingsReaders(true);
        // Ends every session left and joins the receive threads that run our callbacks.
        quevo_term(instance_);
        instance_ = nullptr;
    }

    for (size_t i = 0; i < stopRecords_.size(); ++i) {
        const ServerRecordPtr& record = stopRecords_[i];
        record->session = 0;
        const ServerState previous = record->state.exchange(StateDisconnected);
        record->diskFormatRequest = 0;
        if ((stopWasConnected_[i] || previous != StateDisconnected) && sink_ != nullptr) {
            sink_->Send(WP_CA_DISCONNECTED, record);
        }
    }
    stopRecords_.clear();
    stopWasConnected_.clear();

    {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        served_.clear();
    }
    running_ = false;
    stopFlag_ = false;
    stopBegun_ = false;
    return 1;
}

int CConnectionManager::IsRunning() const {
    return running_ ? 1 : 0;
}

void CConnectionManager::ResetStopEvent() {
    std::lock_guard<std::mutex> guard(stopMutex_);
    stopSignalled_ = false;
}

void CConnectionManager::SetPause(int value) {
    paused_ = value != 0;
}

void CConnectionManager::SetUpgradeMode(int value) {
    upgradeMode_ = value != 0;
}

int CConnectionManager::Disconnect(const ServerRecordPtr& record) {
    if (!record) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        platform::DebugTrace("==== disconnect %s\r\n", record->address.c_str());
    }
    intptr_t session = 0;
    ServerState previous = StateDisconnected;
    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        session = record->session.exchange(0);
        previous = record->state.exchange(StateDisconnected);
        record->diskFormatRequest = 0; // asked of this session only
    }
    if (session != 0 && instance_ != nullptr) {
        quevo_disconnect(instance_, session);
    }
    // Several threads may disconnect the same record; only the one that closed it reports it,
    // and during Stop the stop itself sends the event.
    if ((session != 0 || previous != StateDisconnected) && !stopFlag_) {
        Post(WP_CA_DISCONNECTED, record);
    }
    return 1;
}

int CConnectionManager::GetSessionLocalAddress(const ServerRecordPtr& record,
                                               uint32_t* address) const {
    const intptr_t session = record ? record->session.load() : 0;
    if (session == 0 || instance_ == nullptr) {
        return 0;
    }
    return quevo_get_local_address(instance_, session, address) == 0 ? 1 : 0;
}

void CConnectionManager::Post(ServerEventCode code, const ServerRecordPtr& record) {
    if (sink_ != nullptr) {
        sink_->Post(code, record);
    }
}

void CConnectionManager::PostError(ServerErrorCode code, const ServerRecordPtr& record) {
    if (sink_ != nullptr) {
        sink_->PostError(code, record);
    }
}

// Waits for the stop event up to `ms`; false once it is set.
bool CConnectionManager::WaitStop(uint32_t ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    if (ms == 0) {
        return !stopSignalled_;
    }
    stopEvent_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopSignalled_; });
    return !stopSignalled_;
}

// Waits the wait owed to `turns` turns (one, but for the scheduler's runs of idle turns).
bool CConnectionManager::WaitTurn(uint32_t turns) {
    // While blocks are being sent the workers go round without waiting.
    if (activeSenders_ > 0) {
        std::this_thread::yield();
        return WaitStop(0);
    }
    return WaitStop(timing_.workerWaitMs * turns);
}

// The connect scheduler takes the turns that find nothing to do in runs of up to idleWaitMs
// worth of turns and then waits what the run owes at once: each server is still visited
// once per pass of the usual length, without a wake-up per connected server.
void CConnectionManager::WorkerLoop(Worker worker) {
    ServerRecordPtr previous;
    uint32_t turns = 0;
    const uint32_t idleRun =
        std::max<uint32_t>(timing_.idleWaitMs / std::max<uint32_t>(timing_.workerWaitMs, 1), 1);
    uint32_t owed = 0;     // scheduler turns since the last wait
    bool lastIdle = false; // the scheduler's last turn did nothing
    for (;;) {
        // Outside an upgrade the firmware worker has nothing to send and rests between turns.
        const bool rest = worker == Worker::Firmware && !upgradeMode_ && activeSenders_ == 0;
        bool go;
        if (rest) {
            go = WaitStop(std::max<uint32_t>(timing_.idleWaitMs, 1));
        } else if (lastIdle && owed < idleRun) {
            go = WaitStop(0);
        } else {
            go = WaitTurn(std::max<uint32_t>(owed, 1));
            owed = 0;
        }
        lastIdle = false;
        if (!go) {
            break;
        }
        if (stopFlag_ || paused_) {
            continue;
        }
        const bool passStart = !previous;
        previous = servers_->GetNext(previous);
        if (worker == Worker::ConnectScheduler && (passStart || ++turns % kSweepTurns == 0)) {
            ReapConnectThreads(false);
            DisconnectRemovedRecords();
            StartPollWorkers();
        }
        if (!previous) {
            if (worker == Worker::ConnectScheduler) {
                WaitStop(timing_.emptyListSleepMs);
            }
            continue;
        }
        if (worker == Worker::ConnectScheduler) {
            lastIdle = !ConnectSchedulerTurn(previous);
            ++owed;
        } else {
            FirmwareTurn(previous);
        }
    }
}

// The records of the poll worker's share, in list order.
std::vector<ServerRecordPtr> CConnectionManager::PollShareRecords(int pollIndex, int count) const {
    std::vector<ServerRecordPtr> share = servers_->Snapshot();
    if (count > 1) {
        std::erase_if(share, [pollIndex, count](const ServerRecordPtr& record) {
            return PollShare(record.get(), count) != pollIndex;
        });
    }
    return share;
}

// 0 when the record's poll turn has something to do at `now`; otherwise how long until its
// next status poll is due, at most `lookMs` (requests that dialogs leave are found on the
// next look). A server being connected is looked at every idle wait, so that its first poll
// follows its connect closely and the polls of servers connected one after another stay
// spread. Follows the branches of PollTurn.
uint32_t CConnectionManager::PollDueInMs(const ServerRecord& record, uint32_t now,
                                         uint32_t lookMs) const {
    if (record.diskInfoRequest || record.diskFormatRequest) {
        return 0;
    }
    const ServerState state = record.state;
    if (!record.connectEnabled) {
        return state != StateDisconnected ? 0 : lookMs;
    }
    if (state == StateDisconnected) {
        return 0;
    }
    if (upgradeMode_) {
        return lookMs;
    }
    if (state != StateConnected) {
        return std::min(lookMs, std::max<uint32_t>(timing_.idleWaitMs, 1));
    }
    if (record.logDialogOpen) {
        return record.logFetchRequest == 1 ? 0 : lookMs;
    }
    if (record.rebootRequest || record.factoryResetRequest) {
        return 0;
    }
    if (record.testDialogOpen && record.requestCode == 0) {
        return lookMs;
    }
    const uint32_t elapsed = now - record.lastPollTick;
    return elapsed >= timing_.pollIntervalMs ? 0
                                             : std::min(lookMs, timing_.pollIntervalMs - elapsed);
}

// Serves the worker's share in list order, pass after pass. A record takes its turn when the
// turn has something to do, and two turns that talk to devices are at least the usual wait
// apart. Every look interval a pass reads every record of the share (requests that dialogs
// leave are found then); the passes between read only the records whose status poll has
// come due, by the times kept from the last look. After a pass the worker sleeps until the
// next of those (the wait owed to the last turn is taken within that sleep), so it neither
// spins over idle servers nor lets a poll come late.
void CConnectionManager::PollWorkerLoop(int pollIndex) {
    using Clock = std::chrono::steady_clock;
    std::vector<ServerRecordPtr> share; // the share as of the pass's start
    std::vector<uint32_t> pollAt;       // per share entry, when its status poll comes due
    uint64_t shareGeneration = 0;
    int shareCount = 0;
    uint32_t lookMs = 1; // how long a request left in a record of the share may wait
    size_t next = 0;
    uint32_t now = platform::TickCount();
    uint32_t nextLook = now;       // the next pass that reads every record
    bool lookPass = true;          // this pass reads every record
    uint32_t soonest = now;        // when the pass after this one is due
    Clock::time_point paceUntil{}; // the last turn that talked asks for no other before this
    while (!stopFlag_) {
        if (paused_) {
            if (!WaitTurn()) {
                break;
            }
            continue;
        }
        if (next >= share.size()) {
            const int32_t nap = static_cast<int32_t>(soonest - platform::TickCount());
            if (nap > 0 && !WaitStop(static_cast<uint32_t>(nap))) {
                break;
            }
            now = platform::TickCount();
            const uint64_t generation = servers_->Generation();
            const int count = pollWorkerCount_;
            if (generation != shareGeneration || count != shareCount || share.empty()) {
                share = PollShareRecords(pollIndex, count);
                pollAt.assign(share.size(), now);
                shareGeneration = generation;
                shareCount = count;
                lookMs = PollLookMs(share.size());
                nextLook = now;
            }
            lookPass = static_cast<int32_t>(now - nextLook) >= 0;
            if (lookPass) {
                nextLook = now + lookMs;
            }
            next = 0;
            soonest = nextLook;
            continue;
        }
        const size_t index = next++;
        if (!lookPass && static_cast<int32_t>(pollAt[index] - now) > 0) {
            if (static_cast<int32_t>(pollAt[index] - soonest) < 0) {
                soonest = pollAt[index];
            }
            continue;
        }
        const ServerRecordPtr& record = share[index];
        if (record->removed) {
            pollAt[index] = nextLook;
            continue;
        }
        uint32_t dueInMs = PollDueInMs(*record, now, lookMs);
        // While the worker count changes, two shares may name one record for a moment.
        if (dueInMs == 0 && !record->pollTurnBusy.exchange(true)) {
            if (!WaitPace(paceUntil)) {
                record->pollTurnBusy = false;
                break;
            }
            if (PollTurn(record)) {
                paceUntil = Clock::now() + std::chrono::milliseconds(timing_.workerWaitMs);
            }
            record->pollTurnBusy = false;
            now = platform::TickCount();
            dueInMs = PollDueInMs(*record, now, lookMs);
        }
        // A record with nothing due before the next look waits for that look.
        pollAt[index] = now + std::max<uint32_t>(dueInMs, 1);
        if (static_cast<int32_t>(pollAt[index] - soonest) < 0) {
            soonest = pollAt[index];
        }
    }
}

// The look interval for requests in a share of `shareSize` records: the idle wait, or when
// longer a pass over the share at one record per wait, at most the poll interval.
uint32_t CConnectionManager::PollLookMs(size_t shareSize) const {
    const uint64_t pass = static_cast<uint64_t>(shareSize) * timing_.workerWaitMs;
    return static_cast<uint32_t>(
        std::max<uint64_t>(std::max<uint32_t>(timing_.idleWaitMs, 1),
                           std::min<uint64_t>(pass, timing_.pollIntervalMs)));
}

// Waits out what is left of the wait owed to the last turn that talked (nothing while blocks
// are being sent, as for the other workers); false once the stop event is set.
bool CConnectionManager::WaitPace(std::chrono::steady_clock::time_point until) {
    if (activeSenders_ > 0) {
        return WaitStop(0);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? WaitStop(static_cast<uint32_t>(left.count())) : !stopFlag_;
}

bool CConnectionManager::SetTryingConnection(const ServerRecordPtr& record) {
    ServerState expected = StateDisconnected;
    // Read first: most turns find the record past Disconnected and need not claim its line.
    if (record->state != expected ||
        !record->state.compare_exchange_strong(expected, StateTryingConnection)) {
        return false;
    }
    Post(WP_CA_CONNECTING, record);
    return true;
}

// Returns whether the turn did anything: a state change, a connect thread, a disconnect.
bool CConnectionManager::ConnectSchedulerTurn(const ServerRecordPtr& record) {
    if (record->connectEnabled) {
        bool acted = SetTryingConnection(record);
        const ServerState state = record->state;
        if (state == StateTryingConnection || state == StateIdPasswordMismatch) {
            acted = StartConnectThread(record) || acted;
        }
        return acted;
    }
    if (record->state != StateDisconnected) {
        Disconnect(record);
        return true;
    }
    return false;
}

// Returns whether the turn sent anything to the device.
bool CConnectionManager::PollTurn(const ServerRecordPtr& record) {
    if (!record->connectEnabled) {
        if (record->state != StateDisconnected) {
            Disconnect(record);
            return true;
        }
        return false;
    }
    SetTryingConnection(record);
    if (record->state != StateConnected) {
        return false;
    }
    bool worked = false;
    if (!upgradeMode_) {
        if (record->logDialogOpen) {
            worked = record->logFetchRequest == 1;
            RunLogFetch(record);
        } else if (record->rebootRequest) {
            worked = true;
            RunReboot(record);
        } else if (record->factoryResetRequest) {
            worked = true;
            RunFactoryReset(record);
        } else if (record->testDialogOpen) {
            worked = record->requestCode != 0 &&
                     platform::TicksSince(record->lastPollTick) >= timing_.pollIntervalMs;
            RunQueuedRequest(record);
        } else {
            worked = PollStatus(record) != 0;
        }
    }
    if (record->diskInfoRequest) {
        worked = true;
        ReadDiskInfo(record);
    }
    if (record->diskFormatRequest) {
        worked = true;
        FormatDisk(record);
    }
    return worked;
}

void CConnectionManager::FirmwareTurn(const ServerRecordPtr& record) {
    ReapFirmwareSenders(false);
    if (record->connectEnabled) {
        if (upgradeMode_ && record->upgradeSelected) {
            RunFirmwareUpgrade(record);
        }
    } else if (record->state != StateDisconnected) {
        Disconnect(record);
    }
}

// Starts a connect thread unless one still works on the record or the last attempt is
// younger than the connect spacing (checked here, so an unreachable server does not get a
// thread at every turn). Returns whether it started one.
bool CConnectionManager::StartConnectThread(const ServerRecordPtr& record) {
    std::unique_ptr<ConnectJob> done;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        auto it = connectJobs_.find(record.get());
        if (it != connectJobs_.end()) {
            if (!it->second->finished) {
                return false;
            }
            done = std::move(it->second);
            connectJobs_.erase(it);
        }
        if (platform::TicksSince(record->lastConnectTick) >= timing_.connectSpacingMs) {
            auto job = std::make_unique<ConnectJob>();
            job->record = record;
            record->connectThreadRunning = 1;
            served_[record.get()] = record;
            try {
                job->thread = std::thread(&CConnectionManager::ConnectThreadProc, this, job.get());
                connectJobs_.emplace(record.get(), std::move(job));
                started = true;
            } catch (const std::system_error&) {
                record->connectThreadRunning = 0;
            }
        }
    }
    if (done) {
        done->thread.join();
    }
    return started;
}

void CConnectionManager::ConnectThreadProc(ConnectJob* job) {
    ConnectAndLogin(job->record);
    job->record->connectThreadRunning = 0;
    job->finished = true;
}

void CConnectionManager::ReapConnectThreads(bool all) {
    std::vector<std::unique_ptr<ConnectJob>> done;
    {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        for (auto it = connectJobs_.begin(); it != connectJobs_.end();) {
            if (all || it->second->finished) {
                done.push_back(std::move(it->second));
                it = connectJobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& job : done) {
        job->thread.join();
    }
}

// A record taken out of the list is no longer visited by the workers: close its session here
// (no event: nobody shows a removed record) and forget it once no connect thread uses it.
void CConnectionManager::DisconnectRemovedRecords() {
    std::vector<ServerRecordPtr> removed;
    {
        std::lock_guard<std::mutex> guard(jobsMutex_);
        for (auto it = served_.begin(); it != served_.end();) {
            if (it->second->removed && connectJobs_.count(it->first) == 0) {
                removed.push_back(std::move(it->second));
                it = served_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const ServerRecordPtr& record : removed) {
        intptr_t session = 0;
        {
            std::lock_guard<std::mutex> guard(sessionMutex_);
            session = record->session.exchange(0);
            record->state = StateDisconnected;
        }
        if (session != 0) {
            quevo_disconnect(instance_, session);
        }
    }
}
