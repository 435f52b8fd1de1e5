// Safe, distinct log file names from server addresses.
#include "maintenance/LogFileName.h"

namespace {

// Leaves room for the prefix, a counter and the extension within a 255-byte file name.
constexpr size_t kMaxAddressChars = 200;

bool SafeChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace

std::string LogFileName(const std::string& address) {
    std::string safe;
    for (size_t i = 0; i < address.size() && safe.size() < kMaxAddressChars; ++i) {
        safe += SafeChar(address[i]) ? address[i] : '_';
    }
    return "LOG_[" + safe + "].log";
}

std::string LogFileNames::Take(const std::string& address) {
    const std::string base = LogFileName(address);
    std::string name = base;
    // Names that differ only in case are one file on some file systems.
    for (int copy = 2; taken_.count(Lowered(name)) != 0; ++copy) {
        name = base.substr(0, base.size() - 4) + " (" + std::to_string(copy) + ").log";
    }
    taken_.insert(Lowered(name));
    return name;
}

std::string LogFilePath(const std::string& folder, const std::string& fileName) {
    if (folder.empty() || folder.back() == '/') {
        return folder + fileName;
    }
    return folder + "/" + fileName;
}
