// The connection manager: keeps a protocol session to every enabled server, polls its status
// and carries out the requests that dialogs leave in the records, reporting through the sink.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/EventSink.h"
#include "connection/ServerEvents.h"
#include "quevo/include/quevo.h"
#include "registry/ServerList.h"
#include "registry/ServerRecord.h"

// Timing of the manager and of the protocol instance it creates. The defaults are the
// product's values; tests shorten them to keep runs short.
struct ConnectionTiming {
    uint32_t workerWaitMs = 1;             // wait on the stop event between two turns of a worker
    uint32_t emptyListSleepMs = 50;        // the connect scheduler's nap when the list is empty
    uint32_t connectSpacingMs = 4500;      // at most one connect attempt per server in this time
    uint32_t pollIntervalMs = 1000;        // status poll, queued requests, upgrade progress
    uint32_t keepAliveSeconds = 10;        // a session silent this long counts as lost
    uint32_t protocolTimeoutSeconds = 1;   // connects and keep-alive sends of the instance
    uint32_t loginTimeoutSeconds = 10;     // login and identity read at connect
    uint32_t commandTimeoutSeconds = 10;   // most device commands, firmware blocks included
    uint32_t upgradeEndTimeoutMs = 420000; // updating state without the device's end notice
    uint32_t basePort = 2222;              // the instance's default device port
    // Status polling is shared by one poll worker per this many servers (the design's single
    // worker for small lists), at most maxPollWorkers.
    uint32_t serversPerPollWorker = 100;
    uint32_t maxPollWorkers = 16;
    // The longest sleep of a worker with nothing to send: a poll worker's after each pass over
    // its share (until the share's soonest poll is due), the firmware worker's between turns
    // while no upgrade runs, the connect scheduler's after a run of turns that did nothing.
    // A request a dialog leaves in a record waits at most this, or in a poll worker's share
    // of S servers S x workerWaitMs when that is longer (a pass over the share at one record
    // per wait), at most pollIntervalMs.
    uint32_t idleWaitMs = 20;
    // Descriptors kept free for the window, its dialogs and files: no connect is started while
    // fewer would stay free (it fails as a failed connect does), and no popup viewer or other
    // session or socket a dialog opens (connection/DescriptorReserve.h).
    uint32_t descriptorReserve = 128;
};

class CConnectionManager {
  public:
    CConnectionManager();
    ~CConnectionManager(); // stops the manager first
    CConnectionManager(const CConnectionManager&) = delete;
    CConnectionManager& operator=(const CConnectionManager&) = delete;

    // Creates the protocol instance and starts the workers over `servers`: the connect
    // scheduler, the firmware worker and the poll workers (more as the list grows).
    // 1 started; 0 already running or the protocol instance could not be created.
    int Start(IServerEventSink* sink, ServerList& servers, const std::string& ddnsAddress);
    // Ends every worker, connect thread and firmware sender, closes every session (sending
    // WP_CA_DISCONNECTED synchronously through the sink for each) and ends the instance.
    // Nothing of the manager runs once it returns. Safe when not running; returns 1.
    int Stop();
    // The first part of Stop, for a close that must let a dialog's commands end before it
    // stops the manager: from here on no worker takes a turn and no connect starts, and every
    // session is closed, so each command in flight on one (a worker's, a connect's, a
    // dialog's) fails at once. Stop does the rest. Safe when not running, and when begun.
    void BeginStop();
    int IsRunning() const;
    void ResetStopEvent();
    void SetPause(int value);       // 1: no worker takes a turn until 0
    void SetUpgradeMode(int value); // 1 while the firmware upgrade dialog runs

    // Closes the record's session, state Disconnected, posts WP_CA_DISCONNECTED. Returns 1.
    int Disconnect(const ServerRecordPtr& record);
    // The PC's IPv4 address (host byte order) on the record's session, as its socket names
    // it. 1 and *address set; 0 without a session or when the socket names none.
    int GetSessionLocalAddress(const ServerRecordPtr& record, uint32_t* address) const;
    // What a failed settings read does to the record's session.
    enum class OnReadFailure { Disconnect, KeepSession };
    // Re-read the record's device and second-stream settings (also from the UI thread).
    // 1 all read; 0 a read failed (and, by default, the record has been disconnected).
    // timeoutSeconds > 0 caps the time-out of each read of the call (a UI-thread refresh of
    // many servers stays short when some are silent); 0 keeps the usual time-outs.
    int ReadDeviceSettings(const ServerRecordPtr& record, int timeoutSeconds = 0,
                           OnReadFailure failure = OnReadFailure::Disconnect);
    int ReadStreamSettings(const ServerRecordPtr& record, int timeoutSeconds = 0,
                           OnReadFailure failure = OnReadFailure::Disconnect);
    // Both reads on a thread of the manager's, with the usual time-outs; a failed read keeps
    // the session. `done` runs on that thread with 1 (all read) or 0. Stop waits for the
    // thread, whose reads end once the sessions are closed. 0 without a thread when the
    // manager is not running (or stopping) or the thread cannot be started.
    int ReadSettingsInBackground(const ServerRecordPtr& record, std::function<void(int)> done);

    // The upgrade dialog's way to end a record's firmware transfer: the sender stops before
    // its next block and closes the file it owns; a file not yet taken by a transfer is
    // closed here. Does not wait for a block in flight.
    void StopFirmwareTransfer(const ServerRecordPtr& record);

    // Takes effect at the next Start.
    void SetTiming(const ConnectionTiming& timing);
    ConnectionTiming GetTiming() const;

    // The protocol instance while running (first argument of every device command), else null.
    quevo_instance_t* GetInstance() const { return instance_; }
    const std::string& GetDdnsAddress() const { return ddnsAddress_; }

  private:
    struct ConnectJob;
    struct FirmwareTransfer;
    enum class Worker { ConnectScheduler, Firmware };

    // Workers and their per-record turns. Poll worker `pollIndex` serves the records of its
    // share, one at a time, in list order.
    void WorkerLoop(Worker worker);
    void PollWorkerLoop(int pollIndex);
    std::vector<ServerRecordPtr> PollShareRecords(int pollIndex, int count) const;
    uint32_t PollDueInMs(const ServerRecord& record, uint32_t now, uint32_t lookMs) const;
    uint32_t PollLookMs(size_t shareSize) const;
    bool StartPollWorkers();
    bool WaitTurn(uint32_t turns = 1);
    bool WaitPace(std::chrono::steady_clock::time_point until);
    bool WaitStop(uint32_t ms);
    bool ConnectSchedulerTurn(const ServerRecordPtr& record);
    bool PollTurn(const ServerRecordPtr& record);
    void FirmwareTurn(const ServerRecordPtr& record);
    bool SetTryingConnection(const ServerRecordPtr& record);
    bool StartConnectThread(const ServerRecordPtr& record);
    void ReapConnectThreads(bool all);
    void DisconnectRemovedRecords();
    void ConnectThreadProc(ConnectJob* job);

    // Connect and login.
    int ConnectAndLogin(const ServerRecordPtr& record);
    // Whether a connect may open its session now, by the descriptors free less the reserve;
    // a true answer must be followed by ReleaseConnectDescriptors once the session is set up.
    bool ClaimConnectDescriptors();
    void ReleaseConnectDescriptors();
    int ReadIdentity(const ServerRecordPtr& record, intptr_t session);

    // Status polling and queued requests.
    int PollStatus(const ServerRecordPtr& record);
    int RunLogFetch(const ServerRecordPtr& record);
    int RunReboot(const ServerRecordPtr& record);
    int RunFactoryReset(const ServerRecordPtr& record);
    int RunQueuedRequest(const ServerRecordPtr& record);
    int ReadDiskInfo(const ServerRecordPtr& record);
    int FormatDisk(const ServerRecordPtr& record);

    // Firmware transfer.
    int RunFirmwareUpgrade(const ServerRecordPtr& record);
    void FirmwareSenderThread(FirmwareTransfer* transfer);
    int SendFirmwareBlock(FirmwareTransfer* transfer);
    bool EndFirmwareTransfer(FirmwareTransfer* transfer, int state);
    void ReapFirmwareSenders(bool all);
    void ReapSettingsReaders(bool all);
    void TakeStopRecords();

    // Protocol callbacks, with the manager as user data; quevo_term joins the receive threads
    // that run them, so none runs once Stop has ended the instance.
    static int OnQuevoEvent(void* userData, intptr_t peer, int chnl, int event, char* data,
                            int size, int reserved1, int reserved2);
    static int OnDeviceNotify(void* userData, intptr_t peer, int chnl, uint32_t id, char* body,
                              int bodySize, char* reply, int* replySize);
    void HandleSessionLost(intptr_t peer);
    void HandleNotification(intptr_t peer, int chnl, uint32_t id, const uint8_t* body,
                            int bodySize);

    void Post(ServerEventCode code, const ServerRecordPtr& record);
    void PostError(ServerErrorCode code, const ServerRecordPtr& record);

    ConnectionTiming timingSetting_;
    ConnectionTiming timing_; // the setting as of the last Start
    ServerList* servers_ = nullptr;
    IServerEventSink* sink_ = nullptr;
    std::string ddnsAddress_;
    quevo_instance_t* instance_ = nullptr;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> upgradeMode_{false};
    std::atomic<int> activeSenders_{0}; // workers do not wait between turns while above 0
    // The sender count and the instance's time-out change together: the first sender sets the
    // long time-out, the last one to end puts the short one back.
    std::mutex senderTimeoutMutex_;

    // Between BeginStop and the end of Stop, for the thread that starts and stops the manager:
    // the records whose sessions the stop closed, and whether each was past Disconnected then.
    bool stopBegun_ = false;
    std::vector<ServerRecordPtr> stopRecords_;
    std::vector<bool> stopWasConnected_;

    std::mutex stopMutex_; // the stop event
    std::condition_variable stopEvent_;
    bool stopSignalled_ = false;

    std::vector<std::thread> workers_;
    std::mutex pollWorkersMutex_; // the poll workers are started by Start and the scheduler
    std::vector<std::thread> pollWorkers_;
    std::atomic<int> pollWorkerCount_{0};
    std::atomic<bool> resourceNoticeGiven_{false}; // once per Start
    // Connects past their descriptor check whose session set-up has not returned: their
    // descriptors are not all open yet, so the next check counts them apart.
    std::mutex descriptorMutex_;
    int connectsOpening_ = 0;

    // Orders the state and session changes of a record between connect threads, workers
    // and callbacks, so a closed session never leaves a record Connected.
    mutable std::mutex sessionMutex_;

    std::mutex jobsMutex_;
    std::map<const ServerRecord*, std::unique_ptr<ConnectJob>> connectJobs_;
    std::map<const ServerRecord*, ServerRecordPtr> served_; // records that had a session here

    std::mutex sendersMutex_;
    std::map<const ServerRecord*, std::unique_ptr<FirmwareTransfer>> senders_;

    struct SettingsReader {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<SettingsReader>> readers_;
};
