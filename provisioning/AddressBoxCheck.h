// The rule every address box of the discovery, IP change and adding dialogs follows: the box
// keeps the text as typed, and the dialog checks it when the user confirms, naming a box whose
// text is not an address and leaving the dialog open as typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a box may hold besides four numbers 0 to 255 joined by dots.
enum class AddressBoxForm {
    Address,       // nothing else; an empty box reads as 0
    BlankParts,    // up to four parts, each of which may be blank and reads as 0 (filters)
    HostOrAddress, // a host name: any text that is not only digits and dots
};

bool FitsAddressBox(std::string_view text, AddressBoxForm form);

// "The <name> "<text>" is not a valid address." and how to write one.
std::string MalformedAddressText(std::string_view name, std::string_view text);

struct AddressBoxText {
    int id; // the box, for the caller to focus
    std::string name;
    std::string text;
    AddressBoxForm form;
};
struct AddressBoxProblem {
    int id;
    std::string text;
};
// The first box whose text does not fit its form, with the message naming it; null when all do.
std::optional<AddressBoxProblem> CheckAddressBoxes(const std::vector<AddressBoxText>& boxes);
