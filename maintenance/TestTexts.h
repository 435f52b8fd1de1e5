// What the device test dialogs show and save, without widgets: the result rows of the system,
// ping and network tests, the network test's statistics step, the ping and network test
// reports, and the one writer that replaces a report file whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/ServerIdentity.h"
#include "registry/ServerRecord.h"

// Rows of a hardware check result: one per line, empty lines left out.
std::vector<std::string> HwTestResultRows(const std::string& text);
// "send : %d bytes" and "receive : %d bytes".
std::vector<std::string> SerialTestResultRows(int32_t sent, int32_t received);

// A ping result in microseconds: "not set" (0), "time out" (0xFFFFFFFF), "%dms", "time < 1ms".
std::string PingResultText(int32_t microseconds);
// "%02d:%02d:%02d" of the hour, minute and second.
std::string ClockText(const LocalDateTime& time);

// A ping target is an IPv4 address as a number whose most significant byte is the first
// octet (0: no target); the device gets it as a little-endian word like every request word.
// The dotted text of a target, empty for none.
std::string PingTargetText(uint32_t target);
// A typed target: empty is none (0); a valid IPv4 address its target; none for other text.
std::optional<uint32_t> ParsePingTarget(const std::string& text);

// The result time and identity lines of both reports, taken under the record's lock.
struct TestReportHeader : ServerFileIdentity {
    LocalDateTime resultTime;
};
TestReportHeader ReadTestReportHeader(const ServerRecord& record);

using PingResultRow = std::array<std::string, 5>; // Time, IP 1 .. IP 4
std::string PingTestReportText(const TestReportHeader& header, int32_t interval,
                               const std::array<uint32_t, 4>& targets,
                               const std::vector<PingResultRow>& rows);

using NetworkResultRow = std::array<std::string, 5>; // Time, Test, Receive, Loss, Loss Rate
// pcToDevice: the direction of the test.
std::string NetworkTestReportText(const TestReportHeader& header, bool pcToDevice,
                                  const std::vector<NetworkResultRow>& rows);

// Writes a report's lines with CR LF line ends, replacing the file whole. False with the
// reason when the file cannot be written; the old file (if any) is then left as it was.
bool WriteTestReport(const std::string& path, const std::string& text, std::string* error);

// The statistics step of the network test: each result is one second's counts of datagrams,
// summed into one row per interval of that many results. The first counts of a test (maybe
// of part of a second) only start the clock.
class NetworkTestStatistics {
  public:
    void Reset();
    // `intervalSeconds` 1 to 60; `bitrate` the test's kbit/s; `time` when the counts came.
    std::optional<NetworkResultRow> Step(int32_t received, int32_t lost, int32_t intervalSeconds,
                                         int32_t bitrate, const LocalDateTime& time);

  private:
    bool started_ = false;
    int32_t seconds_ = 0; // results summed since the last row
    int64_t receivedKbit_ = 0;
    int64_t lostKbit_ = 0;
};
