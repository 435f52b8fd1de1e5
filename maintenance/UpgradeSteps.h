// What the firmware upgrade dialog does to the servers' records, without a widget: the row
// texts, marking the accepted servers for the firmware worker, and ending their transfers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection/ConnectionManager.h"
#include "maintenance/FirmwareImage.h"
#include "registry/ServerRecord.h"

// "Progress" by FirmwareUpgradeState; the percentage of the download is computed in 64 bits
// and kept within 0 to 100.
std::string UpgradeProgressText(int32_t state, uint32_t bytesSent, uint32_t fileSize,
                                int32_t percent, bool connected);
// The record's "Progress": " " unless it is selected for the upgrade. After the device's end
// notice it reads "Upgrade succeeded" only once the server has been seen restarting
// (`restartSeen`) and is connected again, else "Rebooting".
std::string UpgradeProgressText(const ServerRecord& record, bool restartSeen);
// "State": "Trying Connection", "Connected", "ID/Password Mismatch", else "Disconnected".
std::string UpgradeStateText(int32_t state);

// Gives the record a descriptor of its own over the image and sets it to "preparing" for the
// firmware worker (selected last, so the worker sees a complete set-up). A descriptor that
// cannot be had leaves the record selected with "Fail to start". True when the file is open.
bool PrepareServerUpgrade(ServerRecord& record, const FirmwareImage& image);

// Whether a selected server is still being started, sent to or updated (the dialog keeps
// "Upgrade" and "..." disabled meanwhile).
bool UpgradeInProgress(const std::vector<ServerRecordPtr>& records);
// Asks every sender of the records to stop before its next block and closes the files no
// sender has taken yet. Called again until UpgradeSendersStopped: a server whose start was on
// its way when first asked gets its sender only afterwards.
void StopServerUpgrades(CConnectionManager& manager, const std::vector<ServerRecordPtr>& records);
// No selected server is waiting to start or being sent to: nothing of the transfers reads a
// file or sends a block any more (servers already updating go on inside the device).
bool UpgradeSendersStopped(const std::vector<ServerRecordPtr>& records);
// The dialog lets go: not selected, files closed.
void ReleaseServerUpgrades(const std::vector<ServerRecordPtr>& records);

// The message for a chosen file that cannot be used; empty when it can. `check` counts only
// when the file was loaded.
std::string FirmwareRefusalText(FirmwareLoad load, FirmwareCheck check);
