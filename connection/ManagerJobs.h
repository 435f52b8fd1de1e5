// The manager's per-record threads (a connect attempt, a firmware transfer) and the device
// commands it builds itself. Private to the connection manager's sources.
#pragma once

#include "connection/ConnectionManager.h"
#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

// Device commands the manager sends with bodies of its own.
namespace manager_cmd {
constexpr uint32_t kGetLog = 276;
constexpr uint32_t kUpgradeStart = 286;
constexpr uint32_t kUpgradeBlock = 287;
constexpr uint32_t kReboot = 290;
constexpr uint32_t kFactoryReset = 300;
constexpr uint32_t kUpgradeProgress = 328;
constexpr uint32_t kDiskInfo = 336;
constexpr uint32_t kDiskFormat = 337;
constexpr uint32_t kParamRead = 377;
} // namespace manager_cmd

// The tick a periodic poll that began at `start` counts its interval from: its start, or its
// end when its commands took the whole interval or more (replies timed out). The next poll
// then waits a whole interval, so the device's late replies come while no request waits and
// are never taken for the answers of the next poll's same commands.
inline uint32_t PollIntervalFrom(uint32_t start, uint32_t intervalMs) {
    const uint32_t now = platform::TickCount();
    return now - start >= intervalMs ? now : start;
}

// One connect attempt for one record, on a thread of its own.
struct CConnectionManager::ConnectJob {
    ServerRecordPtr record;
    std::thread thread;
    std::atomic<bool> finished{false};
};

// One firmware transfer: it owns the firmware file from the start request on, so nothing
// else can close the file while the sender reads it.
struct CConnectionManager::FirmwareTransfer {
    static constexpr int kBlockSize = 4096;
    static constexpr int kBlockData = 4088;

    ServerRecordPtr record;
    int file = -1;
    intptr_t session = 0;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    bool ended = false; // the file is closed and the sender count given back (sender only)
    // Kept across blocks: after a short last block the data field still holds bytes of the
    // previous one, as devices have always received it.
    std::array<uint8_t, kBlockSize> block{};
};
