// The descriptors kept free for the window, its dialogs and the files it writes: no connect,
// viewer, dialog session or socket is opened while fewer than the reserve are free. The reserve
// itself is one setting, ConnectionTiming::descriptorReserve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DescriptorShortage {
    int64_t free = 0;     // descriptors free now
    uint32_t reserve = 0; // descriptors kept
};

// A shortage when fewer than `reserve` descriptors stay free with `held` more taken (by
// openings still under way); none when enough are, or when the count cannot be told.
std::optional<DescriptorShortage> FindDescriptorShortage(uint32_t reserve, int64_t held = 0);

// "Not enough free file descriptors to <action>: N free, M kept for the window and files."
std::string DescriptorShortageText(const std::string& action, const DescriptorShortage& shortage);
