// What the IP change dialogs check and send, without a widget: the port checks, the address
// rules that keep a device on the network, and the set-network descriptions for one device or
// for several that take consecutive addresses from a start address.
#pragma once

#include "provisioning/ServerForm.h" // the port texts every dialog shows

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection/Discovery.h"

// The settings a dialog returns. Addresses in host order (first octet highest).
struct IpChangeSettings {
    uint32_t ipMode = kDiscoveryIpModeFixed;
    uint32_t ipAddress = 0; // the start address for several devices
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    std::string basePort;
    std::string httpPort;
};

// The settings a device's description shows in the dialogs.
IpChangeSettings IpChangeSettingsOf(const DiscoveryDeviceInfo& info);

enum class IpChangePortField { BasePort, HttpPort };
struct IpChangePortProblem {
    IpChangePortField field;
    std::string text;
};
// The first port text that is empty or not a number 1 to 65535, with the message; null when
// both are good.
std::optional<IpChangePortProblem> CheckIpChangePorts(const std::string& basePort,
                                                      const std::string& httpPort);

enum class IpChangeAddressField { IpAddress, SubnetMask, Gateway };
struct IpChangeAddressProblem {
    IpChangeAddressField field;
    std::string text;
};
// The first address box whose text is neither empty (read as 0) nor four numbers 0 to 255
// joined by dots, with the message of every address box naming it ("start IP address" for
// several devices); null when all three are good.
std::optional<IpChangeAddressProblem> CheckIpChangeAddressTexts(const std::string& ipAddress,
                                                                const std::string& subnetMask,
                                                                const std::string& gateway,
                                                                bool startAddress);

// The message that refuses the addresses for `count` devices (1 for the single dialog), empty
// when they are good: address and mask set, a contiguous mask, a host part neither all zeros
// nor all ones, every address start + k (k < count) inside the start's subnet and below its
// broadcast address, and a gateway that is 0 or inside that subnet. `field`, when given, is set
// to the box a refusal is about.
std::string CheckIpChangeAddresses(const IpChangeSettings& settings, size_t count,
                                   IpChangeAddressField* field = nullptr);

// The descriptions to send, one per device in order: the device's own (MAC, model, firmware as
// reported) with the mode, address start + k, mask, gateway and ports of `settings`. Call only
// after both checks passed.
std::vector<DiscoveryDeviceInfo>
BuildSetNetworkRequests(const IpChangeSettings& settings,
                        const std::vector<DiscoveryDeviceInfo>& devices);

inline constexpr char kPortRequiredText[] = "Port Number Required";
inline constexpr char kHttpPortRequiredText[] = "HTTP Port Number Required";
inline constexpr char kInvalidParameterText[] =
    "You entered an invalid parameter.\n Please check IP address, Gateway and Subnet mask.";
inline constexpr char kInvalidCombinationText[] =
    "The combination of IP address and subnet mask is invalid.\n Please enter a valid "
    "combination of IP address and subnet mask.";
inline constexpr char kMaskNotContiguousText[] =
    "The subnet mask is invalid.\n Please enter a subnet mask whose bits set are contiguous from "
    "the left, such as 255.255.255.0.";
inline constexpr char kGatewayOutsideText[] =
    "The gateway is not in the subnet of the IP address.\n Please enter a gateway in that subnet, "
    "or none.";
