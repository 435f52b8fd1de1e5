// The PTZ firmware questions and their row texts.
#include "maintenance/PtzFirmwareQueries.h"

#include <cstdio>
#include <list>

#include "connection/DeviceParams.h"
#include "connection/DeviceRequest.h"
#include "platform/LiveThreadCount.h"

namespace {

// Closed sets whose threads may still wait for a device; joined once they are done.
class RetiredQueries {
  public:
    ~RetiredQueries() {
        // By the time this runs at program end, a thread may still be inside its device read;
        // destroying the sets then waits until each of those reads returns.
        std::lock_guard<std::mutex> guard(mutex_);
        sets_.clear(); // each set joins its threads
    }
    void Add(std::unique_ptr<PtzFirmwareQueries> queries) {
        // Declared before the guard, so it is destroyed after it: the finished sets are joined
        // with the mutex already released. Swapping the two lines would join under the lock.
        std::list<std::unique_ptr<PtzFirmwareQueries>> done;
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = sets_.begin(); it != sets_.end();) {
            if ((*it)->Finished()) {
                done.push_back(std::move(*it));
                it = sets_.erase(it);
            } else {
                ++it;
            }
        }
        sets_.push_back(std::move(queries));
    }

  private:
    std::mutex mutex_;
    std::list<std::unique_ptr<PtzFirmwareQueries>> sets_;
};

RetiredQueries& Retired() {
    // Built at the first Retire and destroyed at program exit, which is when the sets still kept
    // are joined.
    static RetiredQueries retired;
    return retired;
}

// Questions under way in the process, whatever their set.
platform::LiveThreadCount& Live() {
    static auto* live = new platform::LiveThreadCount; // outlives every thread at exit
    return *live;
}

} // namespace

std::string PtzFirmwareText(int result, const uint8_t answer[16]) {
    // Byte 5 counts as well as the result: a read that reports success but leaves it zero also
    // gives "-". With answer[5] = 2 and answer[0] = 14 the text is "2 / 14"; the longest, "255 /
    // 255", fits the buffer.
    if (result != 0 || answer[5] == 0) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u / %u", static_cast<unsigned>(answer[5]),
                  static_cast<unsigned>(answer[0]));
    return text;
}

PtzRowTexts ReadPtzRowTexts(const ServerRecord& record) {
    PtzRowTexts texts;
    // Loaded once, so the state text and the choice to fill address, MAC and model rest on the
    // same value even if the state changes meanwhile.
    const int32_t state = record.state.load();
    const char* stateText = ServerStateText(state);
    texts.state = *stateText != '\0' ? stateText : ServerStateText(StateDisconnected);
    std::lock_guard<std::mutex> guard(record.lock);
    texts.name = record.serverName;
    if (state == StateConnected) {
        texts.address = record.address;
        texts.mac = DeviceInfoMacText(record.deviceInfo);
        texts.model = AnsiFieldText(record.modelName);
    }
    return texts;
}

PtzFirmwareQueries::PtzFirmwareQueries(Delivery delivery, int timeoutSeconds)
    : shared_(std::make_shared<Shared>()), timeoutSeconds_(timeoutSeconds) {
    shared_->delivery = std::move(delivery);
}

PtzFirmwareQueries::~PtzFirmwareQueries() {
    // Close releases the mutex before the joins; each thread needs it once more to count itself
    // out, so joining under it would hang.
    Close();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool PtzFirmwareQueries::Start(quevo_instance_t* instance, const ServerRecordPtr& record) {
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        ++shared_->running;
    }
    Live().Started();
    try {
        threads_.emplace_back(&PtzFirmwareQueries::Run, shared_, devapi::InstanceHold(instance),
                              record->session.load(), record, timeoutSeconds_);
    } catch (const std::system_error&) {
        Live().Ended();
        std::lock_guard<std::mutex> guard(shared_->mutex);
        --shared_->running;
        return false;
    }
    return true;
}

void PtzFirmwareQueries::Run(std::shared_ptr<Shared> shared, devapi::InstanceHold instance,
                             intptr_t session, ServerRecordPtr record, int timeoutSeconds) {
    char answer[16] = {};
    const int result = DevGetPtzFirmware(instance.Get(), session, -1, answer, timeoutSeconds);
    const std::string text = PtzFirmwareText(result, reinterpret_cast<const uint8_t*>(answer));
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->open && shared->delivery) {
            shared->delivery(record, text);
        }
        --shared->running;
    }
    Live().Ended();
}

void PtzFirmwareQueries::Close() {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->open = false;
    shared_->delivery = nullptr;
}

bool PtzFirmwareQueries::Finished() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->running == 0;
}

void PtzFirmwareQueries::Retire(std::unique_ptr<PtzFirmwareQueries> queries) {
    // Closed before it is parked, so the owner of the delivery may go away while the threads
    // finish. The pointer must not be null.
    queries->Close();
    Retired().Add(std::move(queries));
}

bool PtzFirmwareQueries::WaitForAll(std::chrono::milliseconds timeout) {
    return Live().WaitForNone(timeout);
}
