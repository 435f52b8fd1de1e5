// The descriptor reserve check shared by the connection manager and the windows.
#include "connection/DescriptorReserve.h"

#include "platform/ProcessLimits.h"

std::optional<DescriptorShortage> FindDescriptorShortage(uint32_t reserve, int64_t held) {
    const int64_t free = platform::FreeDescriptors();
    if (free < 0 || free - held >= static_cast<int64_t>(reserve)) {
        return std::nullopt;
    }
    return DescriptorShortage{free, reserve};
}

std::string DescriptorShortageText(const std::string& action, const DescriptorShortage& shortage) {
    return "Not enough free file descriptors to " + action + ": " + std::to_string(shortage.free) +
           " free, " + std::to_string(shortage.reserve) + " kept for the window and files.";
}
