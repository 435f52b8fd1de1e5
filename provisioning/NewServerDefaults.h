// What the adding dialogs offer for a new server: base port, HTTP port, login ID and the
// default device password, one setting shared by every way of adding servers.
#pragma once

#include <string>

struct NewServerDefaults {
    std::string basePort = "2222";
    std::string httpPort = "80";
    std::string loginId = "admin";
    std::string password = "9876";
};

// The values in force (the defaults above until a start-up setting changes them).
const NewServerDefaults& GetNewServerDefaults();
void SetNewServerDefaults(const NewServerDefaults& defaults);
