// The checks of the adding dialogs' forms, in the order the user meets the boxes.
#include "provisioning/ServerForm.h"

#include "platform/TextChecks.h"

namespace {

// Checks typed server data box by box and stops at the first failure, naming the box to focus and
// the message. CheckServerForm does the name and the required boxes itself, then leaves the length
// limits to CheckSharedServerFields, which other dialogs can call with their own control ids.
FormProblem Problem(int id, const char* message) {
    return FormProblem{id, message};
}

} // namespace

FormProblem CheckSharedServerFields(const ServerFormTexts& form, const int (&ids)[4]) {
    if (!platform::ParsePortText(form.basePort)) {
        return Problem(ids[0], kPortInvalidText);
    }
    if (!platform::ParsePortText(form.httpPort)) {
        return Problem(ids[1], kHttpPortInvalidText);
    }
    // size() counts bytes, not letters: 15 ASCII letters pass, but eight two-byte UTF-8 letters
    // make 16 bytes and fail.
    if (form.loginId.size() > kLoginTextBytes) {
        return Problem(ids[2], kLoginIdTooLongText);
    }
    if (form.password.size() > kLoginTextBytes) {
        return Problem(ids[3], kPasswordTooLongText);
    }
    return {};
}

FormProblem CheckServerForm(const ServerFormTexts& form, bool addMode, const ServerList& servers) {
    // A modified server skips the name checks, as its own entry in the list would count as a
    // duplicate.
    if (addMode) {
        if (form.name.empty()) {
            return Problem(IDC_ADD_SERVER_NAME, "Server Name Required");
        }
        if (servers.FindByName(form.name)) {
            return Problem(IDC_ADD_SERVER_NAME, "Server Name Already Exist");
        }
    }
    if (form.address.empty()) {
        return Problem(IDC_ADD_SERVER_ADDRESS, "Address Required");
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
    // Both ports have passed by now, so this call can only add the login ID and password limits.
    return CheckSharedServerFields(form, ids);
}
