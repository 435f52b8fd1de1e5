// What the disk management dialog shows for the six disk words of a server: the status, size
// and free space texts and whether "Disk Format" may be used.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "connection/ServerEvents.h"

struct DiskDisplay {
    bool statusChanged = true; // false: the status keeps its last text
    std::string status;
    std::string size;
    std::string freeSpace;
    bool formatEnabled = false;
};

// The six words: DiskState, sub-state, inode tables written, inode tables in all, size and free
// space in kilobytes.
DiskDisplay DiskDisplayFor(const std::array<int32_t, 6>& disk);

// "%10.2f G" of a kilobyte count (the device's unsigned size word).
std::string DiskSizeText(uint32_t kilobytes);

// True while a format runs (states 4 and 5): closing the dialog asks first.
bool DiskFormatting(int32_t state);
