// Device log replies split into lines, and the log file layout.
#include "maintenance/LogText.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/AtomicFile.h"

namespace {

// The lines end in LF alone here; LogFileText puts the CR in front where the style wants it.
constexpr char kBanner[] = "****************\n* LOG MESSAGES *\n****************\n\n";

} // namespace

bool LogWaiting(const uint8_t* reply, size_t size) {
    return reply != nullptr && size > 0 && reply[0] != 0;
}

std::vector<std::string> LogLines(const uint8_t* reply, size_t size) {
    std::vector<std::string> lines;
    // A reply of exactly 4 bytes is all header and gives no lines. The check also keeps the
    // subtraction below from wrapping round.
    if (reply == nullptr || size <= kLogTextOffset) {
        return lines;
    }
    const uint8_t* text = reply + kLogTextOffset;
    const uint8_t* end = text + (size - kLogTextOffset);
    // The text needs no terminator: without a zero byte, find returns the reply's end.
    end = std::find(text, end, uint8_t{0});
    const uint8_t* start = text;
    while (start < end) {
        const uint8_t* stop = std::find(start, end, uint8_t{'\n'});
        if (stop > start) {
            lines.emplace_back(reinterpret_cast<const char*>(start),
                               static_cast<size_t>(stop - start));
        }
        // Steps over the line feed, but not past the end. With "a\n\nb" the second round starts on
        // a line feed, so stop equals start and nothing is added; the third round takes "b".
        start = stop == end ? end : stop + 1;
    }
    return lines;
}

std::string LogTypeLine(uint32_t systemMode) {
    return systemMode <= 2 ? std::string("Type : ") + SystemModeText(systemMode) : std::string();
}

LogFileIdentity ReadLogFileIdentity(const ServerRecord& record) {
    // The caller must not hold record.lock already, as a std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> guard(record.lock);
    return CopyServerFileIdentity(record);
}

std::string LogFileText(const LogFileIdentity& identity, const std::vector<std::string>& lines,
                        LogFileStyle style) {
    std::string text;
    for (const char* c = kBanner; *c != 0; ++c) {
        // Only the banner depends on the style; the lines added below end with CR LF in both.
        if (*c == '\n' && style == LogFileStyle::Single) {
            text += '\r';
        }
        text += *c;
    }
    auto line = [&text](const std::string& content) {
        text += content;
        text += "\r\n";
    };
    line("Name : " + identity.serverName);
    line("Address : " + identity.address);
    line("System ID : " + identity.systemId);
    line("Model : " + identity.modelName);
    if (const std::string type = LogTypeLine(identity.systemMode); !type.empty()) {
        line(type);
    }
    line("Firmware Version : " + identity.firmwareVersion);
    line({});
    for (const std::string& entry : lines) {
        line(entry);
    }
    return text;
}

bool WriteLogFile(const std::string& path, const std::string& text, std::string* error) {
    return platform::WriteFileAtomically(path, text, error);
}
