// The device log as the log command returns it, and the log file the console writes of it:
// a banner, the server's identity and one line per log line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/ServerIdentity.h"
#include "registry/ServerRecord.h"

constexpr size_t kLogReplySize = 4096;
constexpr size_t kLogTextOffset = 4; // a header word comes first

// A log counts as waiting to be listed while byte 0 of the reply is non-zero.
bool LogWaiting(const uint8_t* reply, size_t size);

// The log lines of a reply: the text runs from byte 4 to the first zero byte or the reply's end,
// split at line feeds; empty lines are dropped. The bytes are kept as the device sent them.
std::vector<std::string> LogLines(const uint8_t* reply, size_t size);

// "Type : Encoder", "Type : Decoder", "Type : Duplex"; empty for another mode (no line then).
std::string LogTypeLine(uint32_t systemMode);

// The identity block of a log file, copied from the record under its lock.
using LogFileIdentity = ServerFileIdentity;
LogFileIdentity ReadLogFileIdentity(const ServerRecord& record);

// The single-server file ends every line with CR LF; the save-all file ends the banner's lines
// with LF only.
enum class LogFileStyle { Single, SaveAll };

std::string LogFileText(const LogFileIdentity& identity, const std::vector<std::string>& lines,
                        LogFileStyle style);

// Replaces the file at `path` with the text as a whole; false (and why in `error`) when it could
// not be written completely, the old file then left as it was.
bool WriteLogFile(const std::string& path, const std::string& text, std::string* error);
