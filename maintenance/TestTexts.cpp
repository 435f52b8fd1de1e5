// Result rows, statistics and reports of the device test dialogs.
#include "maintenance/TestTexts.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/TextChecks.h"

namespace {

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 1 and the values start at parameter 2. It sits on a separate declaration because GCC does not
// accept it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// length, so long names are not cut. A formatting error or an empty result gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and leaves `args` fresh
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        // The extra byte is for the terminator, which lands on the string's own. "send : 12 bytes"
        // measures 15, so 16 is passed here.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// The header and identity lines both reports open with.
std::string ReportHead(const char* banner, const char* addressLabel,
                       const TestReportHeader& header) {
    const LocalDateTime& t = header.resultTime;
    std::string text = banner;
    text += Format("Last Result Time : %04d/%02d/%02d %02d:%02d:%02d\n\n", t.year, t.month, t.day,
                   t.hour, t.minute, t.second);
    text += Format("Name : %s\n", header.serverName.c_str());
    text += Format("%s : %s\n", addressLabel, header.address.c_str());
    text += Format("System ID : %s\n", header.systemId.c_str());
    text += Format("Model : %s\n", header.modelName.c_str());
    // A mode above ModeDuplex gets no "Type" line at all, so the head has one line less in that
    // case.
    if (header.systemMode <= ModeDuplex) {
        text += Format("Type : %s\n", SystemModeText(header.systemMode));
    }
    text += Format("Firmware Version : %s\n\n", header.firmwareVersion.c_str());
    return text;
}

} // namespace

// Splits at LF and drops a CR before it. "CPU OK\r\n\nFAN OK" gives two rows: the first line loses
// its CR, the empty one between is skipped, and the last counts although no LF follows it.
std::vector<std::string> HwTestResultRows(const std::string& text) {
    std::vector<std::string> rows;
    size_t start = 0;
    // Equality is allowed because substr accepts a start at the very end. A text ending in LF, or
    // an empty text, then yields one empty piece that is skipped, and the next start lies past the
    // end.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            rows.push_back(std::move(line));
        }
        start = end + 1;
    }
    return rows;
}

std::vector<std::string> SerialTestResultRows(int32_t sent, int32_t received) {
    return {Format("send : %d bytes", sent), Format("receive : %d bytes", received)};
}

std::string PingResultText(int32_t microseconds) {
    // Tested ahead of the millisecond cases, since 0 would otherwise read as "time < 1ms".
    if (microseconds == 0) {
        return "not set";
    }
    // The field is signed, so the all-ones mark arrives as -1; the cast makes the comparison match
    // it.
    if (static_cast<uint32_t>(microseconds) == 0xFFFFFFFFu) {
        return "time out";
    }
    // Whole milliseconds, rounded down: 1999 shows "1ms" and 999 falls through to "time < 1ms".
    if (microseconds / 1000 >= 1) {
        return Format("%dms", microseconds / 1000);
    }
    return "time < 1ms";
}

std::string ClockText(const LocalDateTime& time) {
    return Format("%02d:%02d:%02d", time.hour, time.minute, time.second);
}

std::string PingTargetText(uint32_t target) {
    if (target == 0) {
        return {};
    }
    std::array<char, 16> buffer{};
    return std::string(platform::FormatIpv4(target, buffer));
}

std::optional<uint32_t> ParsePingTarget(const std::string& text) {
    if (text.empty()) {
        return 0u;
    }
    return platform::ParseIpv4(text);
}

TestReportHeader ReadTestReportHeader(const ServerRecord& record) {
    TestReportHeader header;
    // One lock covers both reads, so the identity and the result time come from the same state of
    // the record. CopyServerFileIdentity is called with the lock already held.
    std::lock_guard<std::mutex> guard(record.lock);
    // Assigns just the base part of the header; resultTime is filled separately on the next line.
    static_cast<ServerFileIdentity&>(header) = CopyServerFileIdentity(record);
    header.resultTime = record.testResultTime;
    return header;
}

std::string PingTestReportText(const TestReportHeader& header, int32_t interval,
                               const std::array<uint32_t, 4>& targets,
                               const std::vector<PingResultRow>& rows) {
    std::string text =
        ReportHead("*********************\n* PING TEST RESULT *\n*********************\n\n",
                   "IP Address", header);
    text += Format("Interval : %d sec.\n", interval);
    for (int n = 1; n <= 4; ++n) {
        std::array<char, 16> buffer{};
        const std::string_view dotted =
            platform::FormatIpv4(targets[static_cast<size_t>(n - 1)], buffer);
        text += Format("IP %d : %.*s\n", n, static_cast<int>(dotted.size()), dotted.data());
    }
    text += Format("\n%s\t%s\t\t%s\t\t%s\t\t%s\n", "   Time    ", "   IP 1   ", "   IP 2   ",
                   "   IP 3   ", "   IP 4   ");
    for (const PingResultRow& row : rows) {
        text += Format("%s\t%10s\t%10s\t%10s\t%10s\n", row[0].c_str(), row[1].c_str(),
                       row[2].c_str(), row[3].c_str(), row[4].c_str());
    }
    return text;
}

std::string NetworkTestReportText(const TestReportHeader& header, bool pcToDevice,
                                  const std::vector<NetworkResultRow>& rows) {
    std::string text = ReportHead(
        "*************************\n* NETWORK TEST RESULT *\n*************************\n\n",
        "Address", header);
    text += pcToDevice ? "Direction : PC -> Device\n" : "Direction : Device -> PC\n";
    text += "Protocol : UDP\n";
    text += Format("\n%s\t\t%10s\t%s\t%s\t%s\n", "Time", " Send ", "   Receive   ", "     Loss",
                   "Loss Rate");
    // The cells are taken in the order in which Step fills them: time, bitrate, received, lost,
    // loss rate.
    for (const NetworkResultRow& row : rows) {
        text += Format("%s\t%10s\t%20s\t\t%10s\t%20s\n", row[0].c_str(), row[1].c_str(),
                       row[2].c_str(), row[3].c_str(), row[4].c_str());
    }
    return text;
}

// Puts a CR before each LF without looking at what precedes it, so the text must come with bare LF
// ends; an existing CR LF would become CR CR LF.
bool WriteTestReport(const std::string& path, const std::string& text, std::string* error) {
    std::string content;
    // Room for one added CR per 16 characters; this only saves reallocations, and the string still
    // grows if lines are shorter.
    content.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            content += '\r';
        }
        content += c;
    }
    return platform::WriteFileAtomically(path, content, error, 0644);
}

// Also clears started_, so the first result after a reset is again dropped rather than summed.
void NetworkTestStatistics::Reset() {
    *this = NetworkTestStatistics();
}

// Returns a row only when an interval is complete. With an interval of 2 and results of 100
// received, 0 lost, then 50 and 50, the sums are 1200 and 400 kbit, and the row shows 600, 200 and
// "25 %".
std::optional<NetworkResultRow> NetworkTestStatistics::Step(int32_t received, int32_t lost,
                                                            int32_t intervalSeconds,
                                                            int32_t bitrate,
                                                            const LocalDateTime& time) {
    if (!started_) {
        started_ = true;
        return std::nullopt;
    }
    // Counted by results, not by the clock: a result delivered a little late still belongs
    // to its own second, and every row divides by the seconds it holds.
    receivedKbit_ += static_cast<int64_t>(received) * 8; // one datagram is 8 kbit
    lostKbit_ += static_cast<int64_t>(lost) * 8;
    // The lower bound of 1 makes an interval of 0 or less give a row for each result.
    if (++seconds_ < std::max(intervalSeconds, 1)) {
        return std::nullopt;
    }
    // Divides by the results actually summed, not by intervalSeconds, which may have been
    // shortened between two calls.
    const int64_t seconds = seconds_;
    NetworkResultRow row;
    row[0] = ClockText(time);
    // An interval without any datagram shows dashes; this branch also keeps the loss rate below
    // from dividing by zero.
    if (receivedKbit_ == 0 && lostKbit_ == 0) {
        row[1] = row[2] = row[3] = row[4] = "-";
    } else {
        row[1] = Format("%d", bitrate);
        row[2] = Format("%lld", static_cast<long long>(receivedKbit_ / seconds));
        row[3] = Format("%lld", static_cast<long long>(lostKbit_ / seconds));
        row[4] = Format("%lld %%",
                        static_cast<long long>(lostKbit_ * 100 / (receivedKbit_ + lostKbit_)));
    }
    // Only the sums restart. started_ stays set, so the very next result already counts toward the
    // following row.
    seconds_ = 0;
    receivedKbit_ = 0;
    lostKbit_ = 0;
    return row;
}
