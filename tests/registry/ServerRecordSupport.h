// A server record as the console keeps one, for tests and benchmarks (no Qt).
#pragma once

#include <memory>
#include <string>

#include "registry/ServerRecord.h"

// The record of `name` at `address` and `basePort`, with HTTP port 80 and the login
// "admin" / "9876" of a new device.
inline ServerRecordPtr MakeServer(const std::string& name, const std::string& address,
                                  int connectEnabled = 0, const std::string& basePort = "2222") {
    auto record = std::make_shared<ServerRecord>();
    ServerUserFields fields;
    fields.serverName = name;
    fields.address = address;
    fields.basePort = basePort;
    fields.httpPort = "80";
    fields.loginId = "admin";
    fields.password = "9876";
    fields.connectEnabled = connectEnabled;
    SetUserFields(*record, fields);
    return record;
}
