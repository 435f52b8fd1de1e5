#include "provisioning/IpChangeSettings.h"

#include "platform/TextChecks.h"
#include "provisioning/AddressBoxCheck.h"

namespace {

std::string RunOutsideText(size_t count, uint32_t start, uint32_t broadcast) {
    return std::to_string(count) + " servers do not fit into the subnet of the start IP address " +
           DiscoveryAddressText(start) + ".\n Its last address for a server is " +
           DiscoveryAddressText(broadcast - 1) + ". Please enter a lower start IP address.";
}

} // namespace

IpChangeSettings IpChangeSettingsOf(const DiscoveryDeviceInfo& info) {
    IpChangeSettings settings;
    settings.ipMode = info.ipMode;
    settings.ipAddress = info.ipAddress;
    settings.subnetMask = info.subnetMask;
    settings.gateway = info.gateway;
    // The port is printed as a signed number: 4294967295 becomes "-1", which the port check
    // refuses until the user corrects it.
    settings.basePort = std::to_string(static_cast<int32_t>(info.basePort));
    settings.httpPort = std::to_string(static_cast<int32_t>(info.httpPort));
    return settings;
}

std::optional<IpChangePortProblem> CheckIpChangePorts(const std::string& basePort,
                                                      const std::string& httpPort) {
    if (basePort.empty()) {
        return IpChangePortProblem{IpChangePortField::BasePort, kPortRequiredText};
    }
    if (httpPort.empty()) {
        return IpChangePortProblem{IpChangePortField::HttpPort, kHttpPortRequiredText};
    }
    // Both checks for empty text come first: with "abc" and an empty HTTP port the message is
    // about the missing HTTP port, not the invalid base port.
    if (!platform::ParsePortText(basePort)) {
        return IpChangePortProblem{IpChangePortField::BasePort, kPortInvalidText};
    }
    if (!platform::ParsePortText(httpPort)) {
        return IpChangePortProblem{IpChangePortField::HttpPort, kHttpPortInvalidText};
    }
    return std::nullopt;
}

std::optional<IpChangeAddressProblem> CheckIpChangeAddressTexts(const std::string& ipAddress,
                                                                const std::string& subnetMask,
                                                                const std::string& gateway,
                                                                bool startAddress) {
    const auto id = [](IpChangeAddressField field) { return static_cast<int>(field); };
    const std::optional<AddressBoxProblem> problem = CheckAddressBoxes({
        {id(IpChangeAddressField::IpAddress), startAddress ? "start IP address" : "IP address",
         ipAddress, AddressBoxForm::Address},
        {id(IpChangeAddressField::SubnetMask), "subnet mask", subnetMask, AddressBoxForm::Address},
        {id(IpChangeAddressField::Gateway), "gateway", gateway, AddressBoxForm::Address},
    });
    if (!problem) {
        return std::nullopt;
    }
    return IpChangeAddressProblem{static_cast<IpChangeAddressField>(problem->id), problem->text};
}

std::string CheckIpChangeAddresses(const IpChangeSettings& settings, size_t count,
                                   IpChangeAddressField* field) {
    const uint32_t ip = settings.ipAddress;
    const uint32_t mask = settings.subnetMask;
    const auto refuse = [field](IpChangeAddressField box, std::string text) {
        if (field != nullptr) {
            *field = box;
        }
        return text;
    };
    if (ip == 0 || mask == 0) {
        return refuse(ip == 0 ? IpChangeAddressField::IpAddress : IpChangeAddressField::SubnetMask,
                      kInvalidParameterText);
    }
    if (!platform::IsContiguousMask(mask)) {
        return refuse(IpChangeAddressField::SubnetMask, kMaskNotContiguousText);
    }
    const uint32_t network = ip & mask;
    const uint32_t broadcast = network | ~mask;
    if (ip == network || ip == broadcast) {
        return refuse(IpChangeAddressField::IpAddress, kInvalidCombinationText);
    }
    // The last device takes start + count - 1, which must stay below the broadcast address.
    if (count > 1 && static_cast<uint64_t>(ip) + (count - 1) >= broadcast) {
        return refuse(IpChangeAddressField::IpAddress, RunOutsideText(count, ip, broadcast));
    }
    if (settings.gateway != 0 && (settings.gateway & mask) != network) {
        return refuse(IpChangeAddressField::Gateway, kGatewayOutsideText);
    }
    return {};
}

std::vector<DiscoveryDeviceInfo>
BuildSetNetworkRequests(const IpChangeSettings& settings,
                        const std::vector<DiscoveryDeviceInfo>& devices) {
    std::vector<DiscoveryDeviceInfo> requests;
    // Both texts parse once CheckIpChangePorts has passed; unchecked text would be sent as port 0.
    const uint32_t basePort = platform::ParsePortText(settings.basePort).value_or(0);
    const uint32_t httpPort = platform::ParsePortText(settings.httpPort).value_or(0);
    uint32_t address = settings.ipAddress;
    for (const DiscoveryDeviceInfo& device : devices) {
        DiscoveryDeviceInfo request = device;
        request.ipMode = settings.ipMode;
        request.ipAddress = address++;
        request.subnetMask = settings.subnetMask;
        request.gateway = settings.gateway;
        request.basePort = basePort;
        request.httpPort = httpPort;
        requests.push_back(request);
    }
    return requests;
}
