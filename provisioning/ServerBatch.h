// Many new servers at once, as the add-selected-servers and add-by-range dialogs make them:
// their names, the rows of an address range, the group they go into and how they are added
// to the frame. Qt-free.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "provisioning/ServerForm.h"
#include "uikit/ConsoleFrame.h"

// The group combo's entry for the root group.
inline constexpr char kAllServerGroup[] = "All Server Group";

// One server to be made: the user fields of its record.
using NewServerRow = ServerFormTexts;

// How the servers are named.
enum NamingOption : int {
    NameByLastNumber = 1,
    NameByFullIp = 2,
    NameByOrder = 3,
    NameByMac = 4,
};

// The name example of the add-selected-servers dialog: "CAM - 100", "192.168.10.100", ...
std::string NamingExample(int option, const std::string& prefix);

// A discovered device's server name: the prefix and "-" (when there is a prefix), then by the
// option the last number of the IP text, the IP text, the order number, or (any other option)
// the MAC text.
std::string DiscoveredServerName(int option, const std::string& prefix, const std::string& ip,
                                 const std::string& mac, int order);

struct DiscoveredDevice {
    std::string ip;
    std::string mac;
};
// One row per device in order, with the shared ports and login data; the order number counts
// every device, also one that will be skipped.
std::vector<NewServerRow> NameDiscoveredServers(const std::vector<DiscoveredDevice>& devices,
                                                int option, const std::string& prefix,
                                                const ServerFormTexts& shared);

// The octet boxes of the add-by-range dialog: From and To of octets 1 to 4.
constexpr int IDC_RANGE_FROM_FIRST = 0x4D2;
constexpr int IDC_RANGE_TO_FIRST = 1238;

// An IPv4 range in which one octet runs from its From to its To value.
struct RangeRequest {
    std::array<std::string, 4> from; // octet texts of the first address
    std::string to;                  // last value of the running octet
    int runningOctet = -1;           // 0 to 3; -1 when no octet box is checked
    int namingOption = 0;            // NameByLastNumber, NameByFullIp; 0 none chosen
    std::string prefix;
    ServerFormTexts shared; // ports, login ID and password of every row
};
struct RangeResult {
    std::string message; // empty when the rows were made
    int focusBox = 0;    // the octet box the message is about; 0 for none
    std::vector<NewServerRow> rows;
};
// Checks the request (octets, range, naming option, ports, login data, in this order) and makes
// one row per address, at most 256.
RangeResult GenerateRange(const RangeRequest& request);

// One "*" per character of the password.
std::string MaskedPassword(const std::string& password);

// The group combo: the current group's name ("All Server Group" for the root group) first,
// then every other group's name in list order.
std::vector<std::string> GroupComboEntries(const Group* current, const GroupList& groups);

// Makes the group the combo's text names the current one and returns it: the current group for
// its own name, for "All Server Group" and for an empty text; an existing group of that name;
// else a new group, appended with its tree item.
Group* UseChosenGroup(IConsoleFrame& frame, const std::string& text);

using ProblemReporter = std::function<void(const std::string& message)>;
// Adds each row as a server with its check box cleared: into the server list, the current
// group (unless it is the root group) and every pane, under its name as the configuration keeps
// it (KdxServerName). A row whose address or name a server has already, or whose name is empty
// as kept, is reported and skipped. Returns, row by row, whether it was added.
std::vector<bool> AddNewServers(IConsoleFrame& frame, const std::vector<NewServerRow>& rows,
                                const ProblemReporter& report);
