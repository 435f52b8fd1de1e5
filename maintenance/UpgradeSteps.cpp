// The upgrade dialog's record steps and row texts.
#include "maintenance/UpgradeSteps.h"

#include <algorithm>
#include <cstdio>

#include "connection/ServerEvents.h"

std::string UpgradeProgressText(int32_t state, uint32_t bytesSent, uint32_t fileSize,
                                int32_t percent, bool connected) {
    // The longest text formatted here, "Downloading 100 %", fits with room to spare.
    char text[48];
    switch (state) {
    case UPGRADE_PREPARING:
        return "Preparing to upgrade";
    case UPGRADE_START_FAILED:
        return "Fail to start";
    case UPGRADE_DOWNLOADING: {
        uint64_t shown = 0;
        // A size of zero shows 0 % instead of dividing by zero.
        if (fileSize != 0) {
            // For 50000000 of 200000000 bytes the product is 5000000000, giving 25; in 32 bits it
            // would wrap and show 3.
            shown = std::min<uint64_t>(100, static_cast<uint64_t>(bytesSent) * 100 / fileSize);
        }
        std::snprintf(text, sizeof text, "Downloading %d %%", static_cast<int>(shown));
        return text;
    }
    case UPGRADE_DOWNLOAD_FAILED:
        return "Fail to download";
    case UPGRADE_FILEREAD_FAILED:
        return "Fail to read file";
    case UPGRADE_UPDATING:
        // A negative percentage means that none is known yet, which is how PrepareServerUpgrade
        // leaves it.
        if (percent < 0) {
            return "Updating ...";
        }
        std::snprintf(text, sizeof text, "Updating %d %%", std::min<int32_t>(percent, 100));
        return text;
    case UPGRADE_UPDATE_FAILED:
        return "Fail to update";
    case UPGRADE_STATE_TIMEOUT:
        return "Fail to get upgrade state";
    case UPGRADE_SUCCEEDED:
        // The record overload passes `connected` already combined with its restart check, so it is
        // more than the bare connection state here.
        return connected ? "Upgrade succeeded" : "Rebooting";
    default:
        return " ";
    }
}

std::string UpgradeProgressText(const ServerRecord& record, bool restartSeen) {
    if (record.upgradeSelected.load() == 0) {
        return " ";
    }
    // The state is loaded once, so the text and the restart condition below are based on the same
    // value even if another thread changes it in between.
    const int32_t state = record.upgradeState.load();
    const bool connected = record.state.load() == StateConnected;
    return UpgradeProgressText(state, record.upgradeBytesSent.load(), record.upgradeFileSize.load(),
                               record.upgradePercent.load(),
                               connected && (state != UPGRADE_SUCCEEDED || restartSeen));
}

std::string UpgradeStateText(int32_t state) {
    switch (state) {
    case StateTryingConnection:
    case StateConnected:
    case StateIdPasswordMismatch:
        return ServerStateText(state);
    default:
        return ServerStateText(StateDisconnected);
    }
}

bool PrepareServerUpgrade(ServerRecord& record, const FirmwareImage& image) {
    // An earlier upgrade may have left its file in the record; it is closed before the descriptor
    // is overwritten below.
    CloseUpgradeFile(record);
    const int fd = image.OpenForTransfer();
    record.upgradeFileSize = image.Size();
    record.upgradeBytesSent = 0;
    // Until a value of zero or more replaces this, the updating state reads "Updating ..." without
    // a number.
    record.upgradePercent = -1;
    record.upgradeState = fd >= 0 ? UPGRADE_PREPARING : UPGRADE_START_FAILED;
    record.upgradeFile = fd;
    record.upgradeSelected = 1;
    return fd >= 0;
}

// Failed and finished states do not count, and neither does a record that is not selected; an
// empty list gives false.
bool UpgradeInProgress(const std::vector<ServerRecordPtr>& records) {
    return std::any_of(records.begin(), records.end(), [](const ServerRecordPtr& record) {
        const int32_t state = record->upgradeState.load();
        return record->upgradeSelected.load() != 0 &&
               (state == UPGRADE_PREPARING || state == UPGRADE_DOWNLOADING ||
                state == UPGRADE_UPDATING);
    });
}

void StopServerUpgrades(CConnectionManager& manager, const std::vector<ServerRecordPtr>& records) {
    for (const ServerRecordPtr& record : records) {
        // Records outside the upgrade are left alone, so no stop is requested for them.
        if (record->upgradeSelected.load() != 0) {
            manager.StopFirmwareTransfer(record);
        }
    }
}

// Unlike UpgradeInProgress, this ignores servers in the updating state, so both functions can
// return true at once. An empty list gives true.
bool UpgradeSendersStopped(const std::vector<ServerRecordPtr>& records) {
    return std::none_of(records.begin(), records.end(), [](const ServerRecordPtr& record) {
        const int32_t state = record->upgradeState.load();
        return record->upgradeSelected.load() != 0 &&
               (state == UPGRADE_PREPARING || state == UPGRADE_DOWNLOADING);
    });
}

// Clears every record in the list, selected or not. From then on its progress text is blank, and
// neither UpgradeInProgress nor UpgradeSendersStopped takes it into account.
void ReleaseServerUpgrades(const std::vector<ServerRecordPtr>& records) {
    for (const ServerRecordPtr& record : records) {
        record->upgradeSelected = 0;
        CloseUpgradeFile(*record);
    }
}

// A load failure decides the message before the check is looked at, because the check says nothing
// about a file that was not read.
std::string FirmwareRefusalText(FirmwareLoad load, FirmwareCheck check) {
    switch (load) {
    case FirmwareLoad::OpenFailed:
        return "File Open Error";
    case FirmwareLoad::ReadFailed:
        return "File Read Error";
    case FirmwareLoad::TooLarge:
        return "Invalid Firmware File\nThe file is larger than 512 MB.";
    case FirmwareLoad::Loaded:
        break;
    }
    switch (check) {
    case FirmwareCheck::Valid:
        return {};
    case FirmwareCheck::Empty:
        return "Invalid Firmware File\nThe file is empty.";
    case FirmwareCheck::TooShort:
        return "Invalid Firmware File\nThe file is shorter than 4088 bytes.";
    case FirmwareCheck::BadKind:
        break;
    }
    // Reached for a bad kind and for any value the switches do not name, so an unknown result is
    // refused rather than taken as usable.
    return "Invalid Firmware File";
}
