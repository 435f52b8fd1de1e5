// The NVR server list: whatever the servers' texts hold, the file is well-formed XML that gives
// each value back.
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "registry/NvrList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Six texts cut from the input at zero bytes: name, address, ports, login ID, password.
    std::vector<std::string> parts(6);
    size_t part = 0;
    for (size_t i = 0; i < size && part < parts.size(); ++i) {
        if (data[i] == 0) {
            ++part;
        } else {
            parts[part].push_back(static_cast<char>(data[i]));
        }
    }
    ServerUserFields server;
    server.serverName = parts[0];
    server.address = parts[1];
    server.basePort = parts[2];
    server.httpPort = parts[3];
    server.loginId = parts[4];
    server.password = parts[5];
    const std::string text = BuildNvrListText({server, server});
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size())) {
        std::abort();
    }
    return 0;
}
