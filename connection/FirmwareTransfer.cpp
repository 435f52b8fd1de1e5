// Firmware transfer: the start request, a sender thread per server pushing the file in
// 4088-byte blocks, then the device's update progress once a second until it reports the end.
#include "connection/ConnectionManager.h"

#include "connection/ManagerJobs.h"
#include "platform/Clock.h"
#include "platform/DebugTrace.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kStatusReplyCapacity = 4;
constexpr int kProgressReplyCapacity = 1024;

// Reads up to `size` bytes, going on after short reads; -1 on a read error.
ssize_t ReadFull(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

int CConnectionManager::RunFirmwareUpgrade(const ServerRecordPtr& record) {
    switch (record->upgradeState) {
    case UPGRADE_PREPARING:
        break;
    case UPGRADE_UPDATING: {
        const uint32_t now = platform::TickCount();
        if (now - record->lastPollTick < timing_.pollIntervalMs) {
            return 0;
        }
        if (now - record->lastBlockTick >= timing_.upgradeEndTimeoutMs) {
            record->upgradeState = UPGRADE_STATE_TIMEOUT;
            PostError(ERR_UPGRADE_TIMEOUT, record);
            record->lastPollTick = now;
            Post(WP_CA_UPGRADE, record);
            return 0;
        }
        uint8_t reply[kProgressReplyCapacity] = {};
        int replySize = kProgressReplyCapacity;
        // An empty reply carries no progress byte: unknown, like a failed poll.
        if (quevo_send_command(instance_, record->session, -1, manager_cmd::kUpgradeProgress,
                               nullptr, 0, reply, &replySize, 1) != 0 ||
            replySize < 1) {
            record->upgradePercent = -1;
        } else {
            record->upgradePercent = static_cast<int8_t>(reply[0]);
        }
        record->lastPollTick = PollIntervalFrom(now, timing_.pollIntervalMs);
        Post(WP_CA_UPGRADE, record);
        return 1;
    }
    default:
        return 1; // the sender is working, or the upgrade has ended
    }

    {
        // A sender of an earlier run that has not ended yet keeps the record until it has.
        std::lock_guard<std::mutex> guard(sendersMutex_);
        if (senders_.count(record.get()) != 0) {
            return 0;
        }
    }
    const uint32_t size = record->upgradeFileSize;
    const int fileNow = record->upgradeFile;
    if (fileNow >= 0) {
        ::lseek(fileNow, 0, SEEK_SET);
    }
    record->upgradeBytesSent = 0;
    record->upgradeBlocksLeft = (size - 1) / FirmwareTransfer::kBlockData;
    if (size == 0) {
        return 0;
    }

    // From here the transfer owns the file: the dialog can no longer close it under the sender.
    auto transfer = std::make_unique<FirmwareTransfer>();
    transfer->record = record;
    transfer->file = record->upgradeFile.exchange(-1);
    transfer->session = record->session;
    if (transfer->file < 0) {
        record->upgradeState =
            UPGRADE_FILEREAD_FAILED; // the dialog let go of the file before the start
        PostError(ERR_UPGRADE_FILEREAD, record);
        return 0;
    }
    uint8_t request[4];
    quevo_put_u32(request, size);
    uint8_t reply[kStatusReplyCapacity] = {};
    int replySize = kStatusReplyCapacity;
    const int result = quevo_send_command(
        instance_, transfer->session, -1, manager_cmd::kUpgradeStart, request, sizeof request,
        reply, &replySize, static_cast<int>(timing_.commandTimeoutSeconds));
    if (result != 0 || quevo_get_u32(reply) != 0) {
        ::close(transfer->file);
        record->upgradeState = UPGRADE_START_FAILED;
        PostError(ERR_UPGRADE_START, record);
        return 0;
    }

    {
        std::lock_guard<std::mutex> timeoutGuard(senderTimeoutMutex_);
        if (activeSenders_++ == 0) {
            quevo_set_timeout(instance_, transfer->session,
                              static_cast<int>(timing_.commandTimeoutSeconds));
        }
    }
    record->upgradeState = UPGRADE_DOWNLOADING;
    FirmwareTransfer* sender = transfer.get();
    std::lock_guard<std::mutex> guard(sendersMutex_);
    try {
        transfer->thread = std::thread(&CConnectionManager::FirmwareSenderThread, this, sender);
    } catch (const std::system_error&) {
        if (EndFirmwareTransfer(sender, UPGRADE_DOWNLOAD_FAILED)) {
            Post(WP_CA_UPGRADE, record);
            PostError(ERR_UPGRADE_SEND, record);
        }
        return 0;
    }
    senders_.emplace(record.get(), std::move(transfer));
    return 1;
}

void CConnectionManager::FirmwareSenderThread(FirmwareTransfer* transfer) {
    while (transfer->record->upgradeState == UPGRADE_DOWNLOADING) {
        if (transfer->stopRequested) {
            // The dialog let go of the transfer: the same end as a file it had closed.
            if (EndFirmwareTransfer(transfer, UPGRADE_FILEREAD_FAILED)) {
                PostError(ERR_UPGRADE_FILEREAD, transfer->record);
            }
            break;
        }
        if (stopFlag_) {
            // The manager stops and closes the session: the block would fail.
            if (EndFirmwareTransfer(transfer, UPGRADE_DOWNLOAD_FAILED)) {
                Post(WP_CA_UPGRADE, transfer->record);
                PostError(ERR_UPGRADE_SEND, transfer->record);
            }
            break;
        }
        SendFirmwareBlock(transfer);
    }
    if (!transfer->ended) {
        // The state was changed from outside (the device's end notice): give the file back.
        EndFirmwareTransfer(transfer, transfer->record->upgradeState);
    }
    transfer->finished = true;
}

int CConnectionManager::SendFirmwareBlock(FirmwareTransfer* transfer) {
    const ServerRecordPtr& record = transfer->record;
    if (record->upgradeState != UPGRADE_DOWNLOADING) {
        return 1;
    }
    uint8_t* data = transfer->block.data() + 8;
    const ssize_t bytesRead = ReadFull(transfer->file, data, FirmwareTransfer::kBlockData);
    const uint32_t size = record->upgradeFileSize;
    if (bytesRead < 0 || (bytesRead == 0 && record->upgradeBytesSent < size)) {
        if (EndFirmwareTransfer(transfer, UPGRADE_FILEREAD_FAILED)) {
            PostError(ERR_UPGRADE_FILEREAD, record);
        }
        return 0;
    }
    quevo_put_u32(transfer->block.data(), record->upgradeBlocksLeft);
    quevo_put_u32(transfer->block.data() + 4, static_cast<uint32_t>(bytesRead));
    record->upgradeBytesSent += static_cast<uint32_t>(bytesRead);
    record->upgradeBlocksLeft -= 1;
    platform::DebugTrace("\r\n========================\r\n FWRead = %d\r\n dwBytesRead = "
                         "%d\r\n========================\r\n",
                         static_cast<int>(record->upgradeBytesSent.load()),
                         static_cast<int>(bytesRead));

    uint8_t reply[kStatusReplyCapacity] = {};
    int replySize = kStatusReplyCapacity;
    const int result =
        quevo_send_command(instance_, transfer->session, -1, manager_cmd::kUpgradeBlock,
                           transfer->block.data(), FirmwareTransfer::kBlockSize, reply, &replySize,
                           static_cast<int>(timing_.commandTimeoutSeconds));
    // The device's end notice may have come while the block was on its way (and closed the
    // session): the upgrade then succeeded, and the failed block is no error.
    if (result != 0) {
        if (EndFirmwareTransfer(transfer, UPGRADE_DOWNLOAD_FAILED)) {
            Post(WP_CA_UPGRADE, record);
            PostError(ERR_UPGRADE_SEND, record);
        }
        return 0;
    }
    if (quevo_get_u32(reply) != 0) {
        if (EndFirmwareTransfer(transfer, UPGRADE_START_FAILED)) {
            Post(WP_CA_UPGRADE, record);
            PostError(ERR_UPGRADE_START, record);
        }
        return 0;
    }
    if (record->upgradeBytesSent >= size) {
        record->lastBlockTick = platform::TickCount();
        EndFirmwareTransfer(transfer, UPGRADE_UPDATING);
    }
    Post(WP_CA_UPGRADE, record);
    return 1;
}

// Every end of a transfer: the file is closed, the state set (unless the device's end notice
// came first), and the last sender to end puts the waits and the time-out back. True when this
// end set the state, so its events are to be posted.
bool CConnectionManager::EndFirmwareTransfer(FirmwareTransfer* transfer, int state) {
    if (transfer->ended) {
        return false;
    }
    transfer->ended = true;
    ::close(transfer->file);
    transfer->file = -1;
    int32_t sending = UPGRADE_DOWNLOADING;
    const bool set = transfer->record->upgradeState.compare_exchange_strong(sending, state);
    std::lock_guard<std::mutex> timeoutGuard(senderTimeoutMutex_);
    if (--activeSenders_ == 0) {
        quevo_set_timeout(instance_, transfer->session,
                          static_cast<int>(timing_.protocolTimeoutSeconds));
    }
    return set;
}

void CConnectionManager::ReapFirmwareSenders(bool all) {
    std::vector<std::unique_ptr<FirmwareTransfer>> done;
    {
        std::lock_guard<std::mutex> guard(sendersMutex_);
        for (auto it = senders_.begin(); it != senders_.end();) {
            if (all || it->second->finished) {
                done.push_back(std::move(it->second));
                it = senders_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& transfer : done) {
        transfer->thread.join();
    }
}

void CConnectionManager::StopFirmwareTransfer(const ServerRecordPtr& record) {
    if (!record) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(sendersMutex_);
        auto it = senders_.find(record.get());
        if (it != senders_.end()) {
            it->second->stopRequested = true;
        }
    }
    CloseUpgradeFile(*record); // a file the firmware worker has not taken yet
}
