// The add or modify server form's checks, in the order of its boxes.
#include "provisioning/ServerForm.h"

#include <gtest/gtest.h>

namespace {

// The form every case starts from. It must pass all checks itself, or the cases would report its
// fault instead of the one they introduce.
ServerFormTexts GoodForm() {
    return {"cam", "10.0.0.9", "2222", "80", "admin", "9876"};
}

// One change to the good form and the outcome expected from it. The add mode flag matters because
// the same check serves adding and modifying, with different rules for the name.
struct FormCase {
    const char* what;
    bool addMode;
    void (*change)(ServerFormTexts&);
    int focus; // 0: accepted
    // Empty exactly when the form is accepted, so it has to agree with a focus of 0.
    const char* message;
};

const FormCase kFormCases[] = {
    {"a good form", true, [](ServerFormTexts&) {}, 0, ""},
    {"empty name", true, [](ServerFormTexts& f) { f.name.clear(); }, IDC_ADD_SERVER_NAME,
     "Server Name Required"},
    {"name taken", true, [](ServerFormTexts& f) { f.name = "taken"; }, IDC_ADD_SERVER_NAME,
     "Server Name Already Exist"},
    // The name as the configuration keeps it: blanks alone are no name, a tab is a blank.
    {"blank name", true, [](ServerFormTexts& f) { f.name = " \t "; }, IDC_ADD_SERVER_NAME,
     "Server Name Required"},
    {"name taken once kept", true, [](ServerFormTexts& f) { f.name = "\ttaken "; },
     IDC_ADD_SERVER_NAME, "Server Name Already Exist"},
    {"modify: empty name", false, [](ServerFormTexts& f) { f.name.clear(); }, 0, ""},
    {"modify: name taken", false, [](ServerFormTexts& f) { f.name = "taken"; }, 0, ""},
    {"empty address", true, [](ServerFormTexts& f) { f.address.clear(); }, IDC_ADD_SERVER_ADDRESS,
     "Address Required"},
    {"modify: empty address", false, [](ServerFormTexts& f) { f.address.clear(); },
     IDC_ADD_SERVER_ADDRESS, "Address Required"},
    {"a host name as address", true, [](ServerFormTexts& f) { f.address = "cam.example"; }, 0, ""},
    {"empty port", true, [](ServerFormTexts& f) { f.basePort.clear(); }, IDC_ADD_SERVER_PORT,
     "Port Number Required"},
    {"port 0", true, [](ServerFormTexts& f) { f.basePort = "0"; }, IDC_ADD_SERVER_PORT,
     kPortInvalidText},
    {"port 65536", true, [](ServerFormTexts& f) { f.basePort = "65536"; }, IDC_ADD_SERVER_PORT,
     kPortInvalidText},
    {"port text", true, [](ServerFormTexts& f) { f.basePort = "22a"; }, IDC_ADD_SERVER_PORT,
     kPortInvalidText},
    {"port 65535", true, [](ServerFormTexts& f) { f.basePort = "65535"; }, 0, ""},
    {"empty HTTP port", true, [](ServerFormTexts& f) { f.httpPort.clear(); },
     IDC_ADD_SERVER_HTTP_PORT, "HTTP Port Number Required"},
    {"HTTP port -1", true, [](ServerFormTexts& f) { f.httpPort = "-1"; }, IDC_ADD_SERVER_HTTP_PORT,
     kHttpPortInvalidText},
    {"empty ID", true, [](ServerFormTexts& f) { f.loginId.clear(); }, IDC_ADD_SERVER_ID,
     "Login ID Required"},
    {"15-byte ID", true, [](ServerFormTexts& f) { f.loginId = std::string(15, 'i'); }, 0, ""},
    {"16-byte ID", true, [](ServerFormTexts& f) { f.loginId = std::string(16, 'i'); },
     IDC_ADD_SERVER_ID, "Login ID length is too long"},
    // Eight characters, but sixteen bytes as the record and the file keep them.
    {"non-ASCII ID", true,
     [](ServerFormTexts& f) { f.loginId = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"; },
     IDC_ADD_SERVER_ID, "Login ID length is too long"},
    {"15-byte password", true, [](ServerFormTexts& f) { f.password = std::string(15, 'p'); }, 0,
     ""},
    {"16-byte password", true, [](ServerFormTexts& f) { f.password = std::string(16, 'p'); },
     IDC_ADD_SERVER_PASSWORD, "Login Password length is too long"},
    {"non-ASCII password", true,
     [](ServerFormTexts& f) { f.password = "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fcx\u00fc"; },
     IDC_ADD_SERVER_PASSWORD, "Login Password length is too long"},
    {"empty password", true, [](ServerFormTexts& f) { f.password.clear(); }, 0, ""},
    // The device gets them in its code page, Windows-1252 unless set otherwise.
    {"code-page password", true, [](ServerFormTexts& f) { f.password = "p\u00e4ssw\u00f6rd"; }, 0,
     ""},
    {"ID outside the code page", true, [](ServerFormTexts& f) { f.loginId = "admin\u03a9"; },
     IDC_ADD_SERVER_ID,
     "Login ID has a character that the device's code page (WINDOWS-1252) cannot hold"},
    {"password outside the code page", true,
     [](ServerFormTexts& f) { f.password = "\u043f\u0430\u0440\u043e\u043b\u044c"; },
     IDC_ADD_SERVER_PASSWORD,
     "Login Password has a character that the device's code page (WINDOWS-1252) cannot hold"},
    // The first empty box wins: address before port before HTTP port before ID.
    {"all empty", true, [](ServerFormTexts& f) { f = {}; }, IDC_ADD_SERVER_NAME,
     "Server Name Required"},
    {"all but the name empty", true, [](ServerFormTexts& f) { f = {"x", "", "", "", "", ""}; },
     IDC_ADD_SERVER_ADDRESS, "Address Required"},
    {"port and ID empty", true,
     [](ServerFormTexts& f) {
         f.basePort.clear();
         f.loginId.clear();
     },
     IDC_ADD_SERVER_PORT, "Port Number Required"},
    {"HTTP port and ID empty", true,
     [](ServerFormTexts& f) {
         f.httpPort.clear();
         f.loginId.clear();
     },
     IDC_ADD_SERVER_HTTP_PORT, "HTTP Port Number Required"},
};

TEST(ServerForm, ChecksInTheOrderOfTheBoxes) {
    ServerList servers;
    // The list needs one server with this name for the "name taken" cases; the name in the good
    // form differs from it, so the other cases do not collide.
    auto taken = std::make_shared<ServerRecord>();
    taken->serverName = "taken";
    servers.Add(taken);
    for (const FormCase& c : kFormCases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps the changes apart.
        ServerFormTexts form = GoodForm();
        c.change(form);
        const FormProblem problem = CheckServerForm(form, c.addMode, servers);
        // Only the first problem is returned, as the ID of the box to focus and its text.
        // Comparing both catches a right message at the wrong box.
        EXPECT_EQ(problem.controlId, c.focus);
        EXPECT_EQ(problem.message, c.message);
    }
}

TEST(ServerForm, SharedFieldsCheckPortsLengthsAndCodePageButAcceptEmptyLogin) {
    struct Case {
        ServerFormTexts form;
        int focus;
    };
    const Case cases[] = {
        {{"", "", "2222", "80", "admin", "9876"}, 0},
        {{"", "", "2222", "80", "", ""}, 0},
        {{"", "", "", "80", "admin", "9876"}, IDC_SHARED_PORT},
        {{"", "", "99999", "80", "admin", "9876"}, IDC_SHARED_PORT},
        {{"", "", "2222", "http", "admin", "9876"}, IDC_SHARED_HTTP_PORT},
        {{"", "", "2222", "80", std::string(16, 'a'), "9876"}, IDC_SHARED_ID},
        {{"", "", "2222", "80", "admin", std::string(16, 'p')}, IDC_SHARED_PASSWORD},
        {{"", "", "2222", "80", "\u03a9mega", "9876"}, IDC_SHARED_ID},
        {{"", "", "2222", "80", "admin", "\u5bc6\u7801"}, IDC_SHARED_PASSWORD},
        {{"", "", "2222", "80", "j\u00fcrgen", "p\u00e4ssw\u00f6rd"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.basePort + "/" + c.form.httpPort + "/" + c.form.loginId);
        EXPECT_EQ(CheckSharedServerFields(c.form, kSharedFieldIds).controlId, c.focus);
    }
}

} // namespace
