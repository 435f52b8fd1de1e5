// The PTZ firmware list's device questions, without a widget: one thread per connected server
// reads the pan-tilt-zoom unit's firmware (parameter 0xAFFF) and hands the answer's text to a
// delivery function. Closing never stops a thread inside the protocol library: the threads
// finish their bounded read, a closed set drops their answers, and the set is joined later.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/DeviceRequest.h"
#include "quevo/include/quevo.h"
#include "registry/ServerRecord.h"

// The design's time-out of one question, in seconds.
constexpr int kPtzQueryTimeoutSeconds = 50;

// "-" unless the read succeeded (result 0) and byte 5 of the 16-byte answer is not zero; then
// "%d / %d" with bytes 5 and 0.
std::string PtzFirmwareText(int result, const uint8_t answer[16]);

// The texts of a PTZ list row: state, name, and for a Connected server its address, MAC and
// model; "PTZ F/W" starts empty.
struct PtzRowTexts {
    std::string state;
    std::string name;
    std::string address;
    std::string mac;
    std::string model;
};
PtzRowTexts ReadPtzRowTexts(const ServerRecord& record);

class PtzFirmwareQueries {
  public:
    // Called on the query's thread with the record and its text, only while the set is open.
    using Delivery = std::function<void(const ServerRecordPtr&, const std::string&)>;

    PtzFirmwareQueries(Delivery delivery, int timeoutSeconds = kPtzQueryTimeoutSeconds);
    // Closes, then joins: a set destroyed this way waits for its threads.
    ~PtzFirmwareQueries();
    PtzFirmwareQueries(const PtzFirmwareQueries&) = delete;
    PtzFirmwareQueries& operator=(const PtzFirmwareQueries&) = delete;

    // One thread for the record's question, over `instance` and the record's session now.
    // False when the thread cannot be started.
    bool Start(quevo_instance_t* instance, const ServerRecordPtr& record);
    // From now on no answer is delivered; returns at once.
    void Close();
    // Whether every thread has ended.
    bool Finished() const;
    int Count() const { return static_cast<int>(threads_.size()); }

    // Keeps a closed set until its threads have ended: finished sets are joined at the next
    // call and, at the latest, when the program ends.
    static void Retire(std::unique_ptr<PtzFirmwareQueries> queries);
    // Waits until every question of every set, open or retired, has ended; false after
    // `timeout`. The main window calls it once the connection manager has stopped, before the
    // protocol library's peers go.
    static bool WaitForAll(std::chrono::milliseconds timeout);

  private:
    struct Shared {
        std::mutex mutex;
        bool open = true;
        Delivery delivery;
        int running = 0;
    };
    static void Run(std::shared_ptr<Shared> shared, devapi::InstanceHold instance, intptr_t session,
                    ServerRecordPtr record, int timeoutSeconds);

    std::shared_ptr<Shared> shared_;
    int timeoutSeconds_;
    std::vector<std::thread> threads_;
};
