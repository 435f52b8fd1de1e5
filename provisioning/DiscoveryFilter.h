// What the IP discovery dialog decides without a widget: the texts of a reply's row, the
// duplicate-address notice, the IP and MAC filters, and which rows the adding of several
// devices turned into servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection/Discovery.h"

// The value an IP address box holds: four dot-separated fields of 0 to 255, each of which may
// be blank (read as 0), so "192.168.10." is 192.168.10.0 and "" is 0. Null for anything else.
std::optional<uint32_t> IpControlValue(std::string_view text);

// "Fixed IP", "DHCP", "PPPoE (ADSL)"; empty for any other mode.
std::string IpModeText(uint32_t mode);

// The cells of a device's row. Model and firmware come only with a reply whose length word
// counts more than the first 40 bytes of the description.
struct DiscoveryRowTexts {
    std::string ip;
    std::string mac;
    std::string basePort;
    std::string httpPort;
    std::string ipMode;
    bool hasModel = false;
    std::string model;
    std::string firmware;
};
DiscoveryRowTexts MakeDiscoveryRowTexts(const DiscoveryDeviceInfo& info, uint32_t lengthWord);

// A device's reply (not a request, not this PC's own test reply).
bool IsDiscoveryReply(const DiscoveryPacket& packet);
bool IsSelfTestReply(const DiscoveryPacket& packet);

// Duplicate notification mode, the second IP search option.
enum class DuplicateNotify { Always = 0, Once = 1, Never = 2 };

// Whether a reply whose address is already listed (`addressListed`) gets the collision notice;
// "Notify Once" remembers the address notified last in `lastNotified`.
bool ShouldNotifyCollision(DuplicateNotify mode, bool addressListed, const std::string& ip,
                           std::string& lastNotified);

enum class DiscoveryFilterMode { None = 0, IpAddress = 1, MacAddress = 2 };
enum class DiscoveryFilterKind { Unchecked, Mask, Range }; // the chosen mode's radio

struct DiscoveryFilter {
    DiscoveryFilterMode mode = DiscoveryFilterMode::None;
    DiscoveryFilterKind kind = DiscoveryFilterKind::Unchecked;
    uint32_t ipMask = 0;
    uint32_t ipFrom = 0;
    uint32_t ipTo = 0;
    std::string macMask;
    std::string macFrom;
    std::string macTo;
};

// IP mask: octet by octet up to the mask's first zero octet (192.168.10.0 passes every
// 192.168.10.x, 192.168.1.5 only itself). IP range: From <= address <= To. MAC mask: the whole
// text, or the part before its first "*" as a prefix; an empty mask passes everything. MAC
// range: From <= MAC <= To as texts. MAC texts compare without regard to case. A mode with
// neither radio checked passes nothing.
bool PassesDiscoveryFilter(const DiscoveryFilter& filter, uint32_t ip, const std::string& mac);

// An IP range whose From is above its To: it passes nothing.
bool IsInvertedIpRange(const DiscoveryFilter& filter);

// After several checked devices were handed over to be added: the checked rows (by index in
// `checkedIps`, the rows' addresses in list order) that became servers, which are the first row
// of each address that was no server before and is one now; the later rows of that address were
// skipped as an existing server.
std::vector<size_t> RowsAddedAsServers(const std::vector<std::string>& checkedIps,
                                       const std::set<std::string>& serversBefore,
                                       const std::set<std::string>& serversAfter);

inline constexpr char kIpCollisionText[] = "IP collision detected. IP address = ";
inline constexpr char kFirewallText[] =
    "Receiving broadcast packets for IP discovery is not allowed in this PC.\n"
    "Please check the setting of Windows firewall or vaccine program.";
inline constexpr char kSelectDeviceText[] = "Please, select device";
inline constexpr char kDiscoveryStoppedText[] = "IP discovery stopped: ";
inline constexpr char kInvertedRangeText[] =
    "The IP range is empty: its From address is above its To address.\n"
    "No device passes the filter.";
