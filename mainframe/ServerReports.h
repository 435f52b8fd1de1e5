// The MAC-address list and the basic report: plain texts made from the Servers pane's rows as
// the pane shows them, plus a few values of each row's record. Lines end in CR LF.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "registry/ServerRecord.h"

// One row of the Servers pane: its eight column texts, its check box and its record.
struct ReportRow {
    std::array<std::string, 8> columns;
    bool checked = false;
    ServerRecordPtr record;
};

// One line per checked row whose state reads "Connected": its MAC text without the colons.
std::string MacAddressListText(const std::vector<ReportRow>& rows);

// A tab-separated header, then one line per row: state, name and address, and for a Connected
// row ten more fields (MAC, model, type, firmware, start-up time, recording, stream bit rate,
// disk size, resolution and bit rate setting).
std::string BasicReportText(const std::vector<ReportRow>& rows);
