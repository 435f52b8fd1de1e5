// Construction, teardown and the small text helpers of the server record.
#include "registry/ServerRecord.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

ServerRecord::ServerRecord() = default;

ServerRecord::~ServerRecord() {
    // Runs once the last holder has let go, so a firmware file left open doesn't leak its
    // descriptor.
    CloseUpgradeFile(*this);
}

ServerUserFields GetUserFields(const ServerRecord& record) {
    std::lock_guard<std::mutex> guard(record.lock);
    // The initializers follow the declaration order of ServerUserFields; reordering that struct
    // would swap strings here without a compile error. One lock covers all six texts, so they
    // belong to the same edit.
    return ServerUserFields{record.serverName,
                            record.address,
                            record.basePort,
                            record.httpPort,
                            record.loginId,
                            record.password,
                            record.connectEnabled.load()};
}

void SetUserFields(ServerRecord& record, const ServerUserFields& fields) {
    {
        std::lock_guard<std::mutex> guard(record.lock);
        record.serverName = fields.serverName;
        record.address = fields.address;
        record.basePort = fields.basePort;
        record.httpPort = fields.httpPort;
        record.loginId = fields.loginId;
        record.password = fields.password;
    }
    // Stored after the texts, so a thread that sees the new value and then locks the record finds
    // the new texts too.
    record.connectEnabled = fields.connectEnabled;
}

void CloseUpgradeFile(ServerRecord& record) {
    // Taking the descriptor and leaving -1 is one atomic step, so of two threads calling at once
    // only one gets it to close. Descriptor 0 is valid, hence the test for >= 0.
    const int fd = record.upgradeFile.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

const char* ServerStateText(int32_t state) {
    switch (state) {
    case StateDisconnected:
        return "Disconnected";
    case StateTryingConnection:
        return "Trying Connection";
    case StateConnected:
        return "Connected";
    case StateIdPasswordMismatch:
        return "ID/Password Mismatch";
    default:
        return "";
    }
}

const char* SystemModeText(uint32_t mode) {
    switch (mode) {
    case ModeEncoder:
        return "Encoder";
    case ModeDecoder:
        return "Decoder";
    case ModeDuplex:
        return "Duplex";
    default:
        return "?????";
    }
}

namespace {

// Bytes 10 04 00 00 (hex) give 0x0410 = 1040. Each byte is widened to unsigned before its shift,
// since a promoted signed int would overflow at 0x80 << 24. The offset isn't checked and must
// leave four bytes in the block.
uint32_t ReadLe32(const DeviceInfoBlock& info, size_t offset) {
    return static_cast<uint32_t>(info[offset]) | static_cast<uint32_t>(info[offset + 1]) << 8 |
           static_cast<uint32_t>(info[offset + 2]) << 16 |
           static_cast<uint32_t>(info[offset + 3]) << 24;
}

constexpr size_t kSystemModeOffset = 16;
constexpr size_t kChannelCountOffset = 20;
constexpr size_t kMacOffset = 64;

} // namespace

uint32_t DeviceInfoSystemMode(const DeviceInfoBlock& info) {
    return ReadLe32(info, kSystemModeOffset);
}

void SetDeviceInfoSystemModeLowByte(DeviceInfoBlock& info, uint8_t mode) {
    // Bytes 17-19 still count in later reads: storing 2 over zero upper bytes reads back as
    // ModeDuplex, while a non-zero upper byte gives a value outside SystemMode.
    info[kSystemModeOffset] = mode;
}

int32_t DeviceInfoChannelCount(const DeviceInfoBlock& info) {
    // A reported count with the top bit set turns negative here, which ChannelTableEntries rejects
    // with -1.
    return static_cast<int32_t>(ReadLe32(info, kChannelCountOffset));
}

std::string DeviceInfoMacText(const DeviceInfoBlock& info) {
    // Six hex pairs and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", info[kMacOffset],
                  info[kMacOffset + 1], info[kMacOffset + 2], info[kMacOffset + 3],
                  info[kMacOffset + 4], info[kMacOffset + 5]);
    return text;
}

int64_t ChannelTableEntries(int32_t channelCount) {
    if (channelCount < 0) {
        return -1;
    }
    // 1024 gives 1024 entries, but 1025 gives only 2. The largest count accepted is 33792, with
    // (33792 - 1024) * 2 = 65536 entries; 33793 gives -1. The 64-bit arithmetic keeps the doubling
    // from overflowing for huge counts.
    const int64_t entries =
        channelCount <= 1024 ? channelCount : (static_cast<int64_t>(channelCount) - 1024) * 2;
    return entries > kMaxChannelTableEntries ? -1 : entries;
}

int64_t ChannelEntriesUsed(int32_t channelCount) {
    const int64_t entries = ChannelTableEntries(channelCount);
    if (entries < 0) {
        // A rejected count becomes 0 rather than -1, so a loop up to the result simply does
        // nothing.
        return 0;
    }
    return channelCount <= 1024 ? entries : std::min<int64_t>(entries, 2);
}

std::string DeviceDateTimeText(const DeviceDateTime& time) {
    char text[32];
    // Bytes 30, 15, 9, 0, 4, 6, 24, 20 give "2024/07/04 09:15:30"; byte 3 is skipped. Values
    // aren't range-checked, but even with every byte at 255 the text fits the buffer.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", time[7] * 100 + time[6],
                  time[5] + 1, time[4], time[2], time[1], time[0]);
    return text;
}

std::string AnsiFieldText(const AnsiField16& field) {
    // The search is bounded by the field's size, because a full field has no terminating zero.
    const void* end = std::memchr(field.data(), 0, field.size());
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - field.data()) : field.size();
    return std::string(field.data(), length);
}

void SetAnsiField(AnsiField16& field, const std::string& text) {
    // Clearing all 16 bytes first removes the tail of a longer old text and supplies the
    // terminator, as at most 15 bytes are copied.
    field.fill(0);
    const size_t length = platform::Utf8PrefixBytes(text, field.size() - 1);
    std::memcpy(field.data(), text.data(), length);
}

LocalDateTime LocalTimeNow() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    LocalDateTime result;
    // tm_year counts from 1900 and tm_mon from 0, while tm_wday is kept as it is, with 0 for
    // Sunday.
    result.year = static_cast<uint16_t>(local.tm_year + 1900);
    result.month = static_cast<uint16_t>(local.tm_mon + 1);
    result.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    result.day = static_cast<uint16_t>(local.tm_mday);
    result.hour = static_cast<uint16_t>(local.tm_hour);
    result.minute = static_cast<uint16_t>(local.tm_min);
    result.second = static_cast<uint16_t>(local.tm_sec);
    // Taken from the same clock reading as the seconds, so the two can't disagree across a
    // second's boundary.
    result.millisecond = static_cast<uint16_t>(now.tv_usec / 1000);
    return result;
}
