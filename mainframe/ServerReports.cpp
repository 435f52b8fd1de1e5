#include "mainframe/ServerReports.h"

#include <cstdio>

#include "mainframe/PaneTexts.h"

namespace {

constexpr const char* kConnected = "Connected";

// Thirteen titles: three for every row, then the ten of ConnectedFields in the same order.
const char* const kReportHeader[] = {
    "State",        "Name",   "IP/Domain Name", "Mac Address",  "Model",      "Type",   "Firmwrae",
    "StartUp Time", "Record", "V-E P(kbps)",    "Edge Storage", "Resolution", "Bitrate"};

std::string RecordField(const std::vector<ChannelInfo>& channels) {
    if (channels.empty() || channels.front().record == 0) {
        return {};
    }
    return channels.front().record == 1 ? "ON" : "Error";
}

// The size word is unsigned: a disk of 2 TiB or more has its top bit set.
std::string DiskField(uint32_t sizeKb) {
    if (sizeKb == 0) {
        return "Unknown";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f GB", sizeKb / 1024.0 / 1024.0);
    return text;
}

// The ten fields of a Connected row after the first three.
std::vector<std::string> ConnectedFields(const ReportRow& row) {
    std::vector<std::string> fields(row.columns.begin() + 3, row.columns.end());
    if (!row.record) {
        fields.resize(fields.size() + 5);
        return fields;
    }
    const ServerRecord& record = *row.record;
    std::lock_guard<std::mutex> guard(record.lock);
    fields.push_back(RecordField(record.channels));
    fields.push_back(std::to_string(record.streamBitrate[0]));
    fields.push_back(DiskField(static_cast<uint32_t>(record.diskInfo[4])));
    fields.push_back(ResolutionText(record.settings.resolution1, 1));
    fields.push_back(std::to_string(static_cast<int32_t>(record.settings.bitrate1)));
    return fields;
}

} // namespace

std::string MacAddressListText(const std::vector<ReportRow>& rows) {
    std::string text;
    for (const ReportRow& row : rows) {
        if (!row.checked || row.columns[0] != kConnected) {
            continue;
        }
        // "00:11:22:AA:BB:CC" becomes "001122AABBCC".
        for (char c : row.columns[3]) {
            if (c != ':') {
                text += c;
            }
        }
        text += "\r\n";
    }
    return text;
}

std::string BasicReportText(const std::vector<ReportRow>& rows) {
    std::string text;
    for (const char* field : kReportHeader) {
        if (!text.empty()) {
            text += '\t';
        }
        text += field;
    }
    text += "\r\n";
    for (const ReportRow& row : rows) {
        text += row.columns[0] + '\t' + row.columns[1] + '\t' + row.columns[2];
        // Other rows end after the third field, without trailing tabs.
        if (row.columns[0] == kConnected) {
            for (const std::string& field : ConnectedFields(row)) {
                text += '\t' + field;
            }
        }
        text += "\r\n";
    }
    return text;
}
