// What the MAC address change dialog checks, sends and says, without widgets: the new address
// from its six edits, the two groups it keeps from the current address, and the message that
// tells how a request ended.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "connection/DeviceHttp.h"

// The new address, or the message that stops the change: "Please insert a mac address." for an
// empty edit, "Invalid mac address" for a group that is not two hexadecimal digits or for an
// address that is not unicast (the low bit of the first byte set). Edits are checked in order.
struct NewMacAddress {
    std::string mac;   // six groups joined by ':', as typed; empty when refused
    std::string error; // empty when accepted
};
NewMacAddress GetNewMacAddress(const std::array<std::string, 6>& groups);

// The last two groups of a MAC text in the Servers pane's form ("02:5A:3C:A4:00:17" gives "00"
// and "17"); two empty texts for any other text.
std::array<std::string, 2> KeptMacGroups(std::string_view mac);

// The message after a request to `ip` for the address `after` (the row showed `before`): the
// accepted text, or why the change is not known to have been taken; `replySeconds` is how long
// the reply was waited for.
std::string MacChangeOutcomeText(DeviceHttpResult result, const std::string& ip,
                                 const std::string& before, const std::string& after,
                                 int replySeconds);
