// The checks of the adding dialogs' forms: the add or modify server form and the shared ports
// and login data of the dialogs that add many servers at once. Qt-free.
#pragma once

#include <cstddef>
#include <string>

#include "registry/ServerList.h"

// Boxes of the add or modify server dialog; a failed check names the one to focus.
constexpr int IDC_ADD_SERVER_NAME = 1008;
constexpr int IDC_ADD_SERVER_ADDRESS = 1012;
constexpr int IDC_ADD_SERVER_PORT = 1007;
constexpr int IDC_ADD_SERVER_HTTP_PORT = 1009;
constexpr int IDC_ADD_SERVER_ID = 1010;
constexpr int IDC_ADD_SERVER_PASSWORD = 1011;

// The shared port and login boxes of the add-selected-servers and add-by-range dialogs.
constexpr int IDC_SHARED_PORT = 1113;
constexpr int IDC_SHARED_HTTP_PORT = 1114;
constexpr int IDC_SHARED_ID = 1115;
constexpr int IDC_SHARED_PASSWORD = 1116;
inline constexpr int kSharedFieldIds[4] = {IDC_SHARED_PORT, IDC_SHARED_HTTP_PORT, IDC_SHARED_ID,
                                           IDC_SHARED_PASSWORD};

// Login ID and password as the record, the configuration file and the login request keep
// them: at most 15 bytes of UTF-8.
constexpr size_t kLoginTextBytes = 15;

// The six texts of a server's user fields, as the user typed them.
struct ServerFormTexts {
    std::string name;
    std::string address;
    std::string basePort;
    std::string httpPort;
    std::string loginId;
    std::string password;
};

// The first problem of a form: the box to focus and the message; controlId 0 when none.
struct FormProblem {
    int controlId = 0;
    std::string message;
    bool Ok() const { return controlId == 0; }
};

// The add or modify server form in the dialog's order: name (add mode only: as the
// configuration keeps it, KdxServerName, required and not a server's name yet), address
// (required; a host name, or four numbers 0 to 255 when only digits and dots), base port,
// HTTP port (each required and 1 to 65535), login ID (required, at most 15 bytes), password (at
// most 15 bytes; empty keeps the previous one); the login ID and password also only of
// characters that the device's code page holds.
FormProblem CheckServerForm(const ServerFormTexts& form, bool addMode, const ServerList& servers);

// The ports, login ID and password shared by many new servers; `ids` are the boxes to focus
// (base port, HTTP port, login ID, password). Empty login texts are the caller's rule. A login
// ID or password with a character that the device's code page lacks is refused, its message
// naming the code page.
FormProblem CheckSharedServerFields(const ServerFormTexts& form, const int (&ids)[4]);

// The messages of the checks above.
inline constexpr char kPortInvalidText[] = "Port Number must be a number from 1 to 65535";
inline constexpr char kHttpPortInvalidText[] = "HTTP Port Number must be a number from 1 to 65535";
inline constexpr char kLoginIdTooLongText[] = "Login ID length is too long";
inline constexpr char kPasswordTooLongText[] = "Login Password length is too long";
