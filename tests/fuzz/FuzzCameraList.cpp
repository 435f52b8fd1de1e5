// The camera-list import: any document is read within its bounds, and the servers it accepts
// come back unchanged through an export and a second import. Only texts an XML document can
// carry are compared: UTF-8 without control characters (the export writes a replacement
// character or nothing for the rest).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Utf8.h"
#include "registry/CameraList.h"

namespace {

bool Same(const ServerUserFields& a, const ServerUserFields& b) {
    return a.serverName == b.serverName && a.address == b.address && a.basePort == b.basePort &&
           a.httpPort == b.httpPort && a.loginId == b.loginId && a.password == b.password &&
           a.connectEnabled == b.connectEnabled;
}

bool Representable(const ServerUserFields& s) {
    for (const std::string* text :
         {&s.serverName, &s.address, &s.basePort, &s.httpPort, &s.loginId, &s.password}) {
        if (!platform::IsValidUtf8(*text)) {
            return false;
        }
        for (const char c : *text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return false;
            }
        }
    }
    return true;
}

std::vector<ServerUserFields> Accepted(const CameraImport& import) {
    std::vector<ServerUserFields> servers;
    for (const CameraImportStep& step : import.steps) {
        if (step.add) {
            servers.push_back(step.server);
        }
    }
    return servers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CameraListLimits limits;
    limits.maxCameras = 200;
    const ServerList none;
    const CameraImport first =
        ParseCameraList(std::string_view(reinterpret_cast<const char*>(data), size), none, limits);
    std::vector<ServerUserFields> servers;
    for (const ServerUserFields& server : Accepted(first)) {
        if (Representable(server)) {
            servers.push_back(server);
        }
    }
    if (servers.empty()) {
        return 0;
    }
    const CameraImport second = ParseCameraList(BuildCameraListXml(servers), none, limits);
    const std::vector<ServerUserFields> again = Accepted(second);
    if (again.size() != servers.size()) {
        std::fprintf(stderr, "export and import changed the number of servers\n");
        std::abort();
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!Same(servers[i], again[i])) {
            std::fprintf(stderr, "export and import changed server %zu\n", i);
            std::abort();
        }
    }
    return 0;
}
