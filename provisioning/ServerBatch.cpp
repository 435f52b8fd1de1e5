// Naming, range generation, group choice and the adding loop of the many-servers dialogs.
#include "provisioning/ServerBatch.h"

#include <memory>
#include <optional>

#include "provisioning/AddressBoxCheck.h"
#include "registry/KdxFile.h"

namespace {

// An empty prefix stays empty, so names made without one do not begin with a stray hyphen; "CAM"
// becomes "CAM-".
std::string PrefixWithHyphen(const std::string& prefix) {
    return prefix.empty() ? prefix : prefix + "-";
}

// The characters after the third "." of a dotted address; the whole text without one.
std::string LastNumber(const std::string& ip) {
    size_t position = std::string::npos;
    size_t start = 0;
    for (int dot = 0; dot < 3; ++dot) {
        position = ip.find('.', start);
        if (position == std::string::npos) {
            return ip;
        }
        start = position + 1;
    }
    return ip.substr(start);
}

// Decimal digits only, 0 to 255.
std::optional<int> ParseOctet(const std::string& text) {
    // The three character limit also bounds the value at 999, so the sum below cannot overflow.
    // Leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return value;
}

std::string JoinOctets(const std::array<std::string, 4>& octets) {
    return octets[0] + "." + octets[1] + "." + octets[2] + "." + octets[3];
}

} // namespace

std::string NamingExample(int option, const std::string& prefix) {
    const char* value = "";
    switch (option) {
    case NameByLastNumber:
        value = "100";
        break;
    case NameByFullIp:
        value = "192.168.10.100";
        break;
    case NameByOrder:
        value = "1";
        break;
    case NameByMac:
        value = "02:5A:3C:A4:00:00";
        break;
    // An option outside the enumeration gives this fixed text, and the prefix is ignored.
    default:
        return "EXAMPLE";
    }
    return prefix.empty() ? std::string(value) : prefix + " - " + value;
}

std::string DiscoveredServerName(int option, const std::string& prefix, const std::string& ip,
                                 const std::string& mac, int order) {
    std::string suffix;
    switch (option) {
    case NameByLastNumber:
        suffix = LastNumber(ip);
        break;
    case NameByFullIp:
        suffix = ip;
        break;
    case NameByOrder:
        suffix = std::to_string(order);
        break;
    // NameByMac lands here together with unknown options, so a device always gets some suffix.
    default:
        suffix = mac;
        break;
    }
    return PrefixWithHyphen(prefix) + suffix;
}

std::vector<NewServerRow> NameDiscoveredServers(const std::vector<DiscoveredDevice>& devices,
                                                int option, const std::string& prefix,
                                                const ServerFormTexts& shared) {
    std::vector<NewServerRow> rows;
    int order = 1;
    for (const DiscoveredDevice& device : devices) {
        // Each row starts as a copy of the shared form texts; only the name and address are then
        // replaced, so ports and login data are the same in all rows. With prefix "CAM" and
        // NameByOrder the second device becomes "CAM-2".
        NewServerRow row = shared;
        row.name = DiscoveredServerName(option, prefix, device.ip, device.mac, order++);
        row.address = device.ip;
        rows.push_back(std::move(row));
    }
    return rows;
}

RangeResult GenerateRange(const RangeRequest& request) {
    RangeResult result;
    if (request.runningOctet < 0 || request.runningOctet > 3) {
        result.message = "Please Check IP range";
        return result;
    }
    const size_t running = static_cast<size_t>(request.runningOctet);
    // Each row of octet boxes is one address box: the message names the row's address as typed
    // and the first box that holds no octet is focused.
    std::array<int, 4> octets{};
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<int> value = ParseOctet(request.from[i]);
        if (!value) {
            result.message = MalformedAddressText("From address", JoinOctets(request.from));
            result.focusBox = IDC_RANGE_FROM_FIRST + static_cast<int>(i);
            return result;
        }
        octets[i] = *value;
    }
    const std::optional<int> last = ParseOctet(request.to);
    if (!last) {
        std::array<std::string, 4> to = request.from;
        to[running] = request.to;
        result.message = MalformedAddressText("To address", JoinOctets(to));
        result.focusBox = IDC_RANGE_TO_FIRST + static_cast<int>(running);
        return result;
    }
    const int first = octets[running];
    if (*last < first) {
        result.message = "Please Check IP range";
        return result;
    }
    if (request.namingOption != NameByLastNumber && request.namingOption != NameByFullIp) {
        result.message = "Please select name option and pripix";
        return result;
    }
    const ServerFormTexts& shared = request.shared;
    if (shared.basePort.empty() || shared.httpPort.empty()) {
        result.message = "Please check port";
        return result;
    }
    if (shared.loginId.empty() || shared.password.empty()) {
        result.message = "Please check ID/PW";
        return result;
    }
    if (const FormProblem problem = CheckSharedServerFields(shared, kSharedFieldIds);
        !problem.Ok()) {
        result.message = problem.message;
        return result;
    }
    const std::string prefix = PrefixWithHyphen(request.prefix);
    for (int value = first; value <= *last; ++value) {
        octets[running] = value;
        NewServerRow row = shared;
        row.address = std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
                      std::to_string(octets[2]) + "." + std::to_string(octets[3]);
        row.name = prefix +
                   (request.namingOption == NameByLastNumber ? std::to_string(value) : row.address);
        result.rows.push_back(std::move(row));
    }
    return result;
}

std::string MaskedPassword(const std::string& password) {
    std::string mask;
    for (unsigned char c : password) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped. "é" is the bytes C3 A9:
        // C3 adds a star, A9 does not.
        if ((c & 0xC0) != 0x80) { // one per UTF-8 lead byte
            mask += '*';
        }
    }
    return mask;
}

std::vector<std::string> GroupComboEntries(const Group* current, const GroupList& groups) {
    const std::string first =
        current == nullptr || current->name.empty() ? std::string(kAllServerGroup) : current->name;
    std::vector<std::string> entries{first};
    for (const std::unique_ptr<Group>& group : groups.Groups()) {
        // Compared by name, not by pointer, so the first entry is not listed twice.
        if (group->name != first) {
            entries.push_back(group->name);
        }
    }
    return entries;
}

// A name that another group has already reuses that group: groups refer to servers by name
// and are told apart by theirs.
Group* UseChosenGroup(IConsoleFrame& frame, const std::string& text) {
    // May be null when the frame has no current group; the name then counts as empty, and the
    // early return below can hand null back to the caller.
    Group* current = frame.CurrentGroup();
    const std::string currentName = current != nullptr ? current->name : std::string();
    if (text.empty() || text == kAllServerGroup || text == currentName) {
        return current;
    }
    Group* group = frame.Groups().FindByName(text);
    if (group == nullptr) {
        group = frame.AddGroup(std::make_unique<Group>(text));
    }
    // Found and newly added groups both become current here, which matters to AddNewServers: it
    // takes no group argument and reads the current group from the frame.
    frame.SelectGroup(group);
    return frame.CurrentGroup();
}

std::vector<bool> AddNewServers(IConsoleFrame& frame, const std::vector<NewServerRow>& rows,
                                const ProblemReporter& report) {
    std::vector<bool> added;
    for (const NewServerRow& row : rows) {
        if (frame.Servers().FindByAddress(row.address)) {
            report("IP : " + row.address + " is Already Exist");
            added.push_back(false);
            continue;
        }
        // The name as the configuration keeps it, so it stays this server's after a reload.
        const std::string name = KdxServerName(row.name);
        if (name.empty()) {
            report("Server Name Required\n - address: " + row.address);
            added.push_back(false);
            continue;
        }
        if (frame.Servers().FindByName(name)) {
            report("Server Name : " + name + " is Already Exist");
            added.push_back(false);
            continue;
        }
        auto record = std::make_shared<ServerRecord>();
        ServerUserFields fields;
        fields.serverName = name;
        fields.address = row.address;
        fields.basePort = row.basePort;
        fields.httpPort = row.httpPort;
        fields.loginId = row.loginId;
        fields.password = row.password;
        fields.connectEnabled = 0;
        SetUserFields(*record, fields);
        frame.AddServer(record);
        Group* current = frame.CurrentGroup();
        if (current != nullptr && current != frame.RootGroup()) {
            current->AddServerName(name);
        }
        frame.AddServerRow(record);
        added.push_back(true);
    }
    return added;
}
