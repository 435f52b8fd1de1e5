// The checks of the adding dialogs' forms, in the order the user meets the boxes.
#include "provisioning/ServerForm.h"

#include "platform/AnsiCodePage.h"
#include "platform/TextChecks.h"
#include "provisioning/AddressBoxCheck.h"
#include "registry/KdxFile.h"

namespace {

// Checks typed server data box by box and stops at the first failure, naming the box to focus and
// the message. CheckServerForm does the name and the required boxes itself, then leaves the length
// limits to CheckSharedServerFields, which other dialogs can call with their own control ids.
FormProblem Problem(int id, const char* message) {
    return FormProblem{id, message};
}

// Whether the device can be given `text`: every character has a byte in its code page.
bool FitsDeviceCodePage(const std::string& text) {
    std::string ansi;
    return platform::ToAnsi(text, ansi);
}

FormProblem CodePageProblem(int id, const char* what) {
    return FormProblem{id, std::string(what) + " has a character that the device's code page (" +
                               platform::AnsiCodePage() + ") cannot hold"};
}

} // namespace

FormProblem CheckSharedServerFields(const ServerFormTexts& form, const int (&ids)[4]) {
    if (!platform::ParsePortText(form.basePort)) {
        return Problem(ids[0], kPortInvalidText);
    }
    if (!platform::ParsePortText(form.httpPort)) {
        return Problem(ids[1], kHttpPortInvalidText);
    }
    if (form.loginId.size() > kLoginTextBytes) {
        return Problem(ids[2], kLoginIdTooLongText);
    }
    if (!FitsDeviceCodePage(form.loginId)) {
        return CodePageProblem(ids[2], "Login ID");
    }
    if (form.password.size() > kLoginTextBytes) {
        return Problem(ids[3], kPasswordTooLongText);
    }
    if (!FitsDeviceCodePage(form.password)) {
        return CodePageProblem(ids[3], "Login Password");
    }
    return {};
}

FormProblem CheckServerForm(const ServerFormTexts& form, bool addMode, const ServerList& servers) {
    if (addMode) {
        const std::string name = KdxServerName(form.name);
        if (name.empty()) {
            return Problem(IDC_ADD_SERVER_NAME, "Server Name Required");
        }
        if (servers.FindByName(name)) {
            return Problem(IDC_ADD_SERVER_NAME, "Server Name Already Exist");
        }
    }
    if (form.address.empty()) {
        return Problem(IDC_ADD_SERVER_ADDRESS, "Address Required");
    }
    if (auto problem = CheckAddressBoxes({{IDC_ADD_SERVER_ADDRESS, "server address", form.address,
                                           AddressBoxForm::HostOrAddress}})) {
        return FormProblem{problem->id, problem->text};
    }
    if (form.basePort.empty()) {
        return Problem(IDC_ADD_SERVER_PORT, "Port Number Required");
    }
    if (!platform::ParsePortText(form.basePort)) {
        return Problem(IDC_ADD_SERVER_PORT, kPortInvalidText);
    }
    if (form.httpPort.empty()) {
        return Problem(IDC_ADD_SERVER_HTTP_PORT, "HTTP Port Number Required");
    }
    if (!platform::ParsePortText(form.httpPort)) {
        return Problem(IDC_ADD_SERVER_HTTP_PORT, kHttpPortInvalidText);
    }
    if (form.loginId.empty()) {
        return Problem(IDC_ADD_SERVER_ID, "Login ID Required");
    }
    constexpr int ids[4] = {IDC_ADD_SERVER_PORT, IDC_ADD_SERVER_HTTP_PORT, IDC_ADD_SERVER_ID,
                            IDC_ADD_SERVER_PASSWORD};
    return CheckSharedServerFields(form, ids);
}
