/*
 * Validates the two option values without any user interface and returns the text of the
 * complaint, or an empty string. The browser check asks the file system, so its answer can change
 * between two calls with the same path.
 */
#include "mainframe/OptionsChecks.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextChecks.h"

namespace {

// stat follows symbolic links, so a link to a program passes; a folder fails S_ISREG even when its
// execute bit is set.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool FoundInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    const std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        // Without a further ':' the min turns npos into the length, so the last entry is searched
        // too. For "/bin:/usr/bin" end is 4, then 13, and start becomes 14, which ends the loop.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        // A shell reads an empty entry as the current directory; here it is skipped.
        if (!folder.empty() && IsExecutableFile(folder + "/" + name)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

std::string CheckDdnsServerAddress(const std::string& text) {
    // Digits and dots only is meant as an address, never as a host name.
    const bool numeric = text.find_first_not_of("0123456789.") == std::string::npos;
    if (text.empty() || platform::ParseIpv4(text) || (!numeric && platform::IsHostName(text))) {
        return {};
    }
    return "The DDNS server address must be a dotted IPv4 address or a host name.";
}

std::string CheckBrowserPath(const std::string& path, const std::string& defaultBrowser) {
    if (path == defaultBrowser) {
        return {};
    }
    const bool found = path.find('/') != std::string::npos ? IsExecutableFile(path)
                                                           : !path.empty() && FoundInPath(path);
    if (found) {
        return {};
    }
    return "The web browser must be an executable program:\n" + path;
}
