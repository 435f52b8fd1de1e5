#include "provisioning/AddressBoxCheck.h"

#include "platform/TextChecks.h"
#include "provisioning/DiscoveryFilter.h"

bool FitsAddressBox(std::string_view text, AddressBoxForm form) {
    switch (form) {
    case AddressBoxForm::Address:
        return text.empty() || platform::ParseIpv4(text).has_value();
    case AddressBoxForm::BlankParts:
        return IpControlValue(text).has_value();
    case AddressBoxForm::HostOrAddress:
        // Digits and dots only is meant as an address, never as a host name.
        return text.find_first_not_of("0123456789.") != std::string_view::npos ||
               platform::ParseIpv4(text).has_value();
    }
    return false;
}

std::string MalformedAddressText(std::string_view name, std::string_view text) {
    return "The " + std::string(name) + " \"" + std::string(text) +
           "\" is not a valid address.\nPlease enter four numbers from 0 to 255 separated by "
           "dots, such as 192.168.10.100.";
}

std::optional<AddressBoxProblem> CheckAddressBoxes(const std::vector<AddressBoxText>& boxes) {
    for (const AddressBoxText& box : boxes) {
        if (!FitsAddressBox(box.text, box.form)) {
            return AddressBoxProblem{box.id, MalformedAddressText(box.name, box.text)};
        }
    }
    return std::nullopt;
}
