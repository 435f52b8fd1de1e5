// The DDNS reply's fields, as the client reads them from whatever a server sent.
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/DdnsClient.h"

// Looks up five keys in the input, taken as a C string, and aborts unless the returned length fits
// the buffer and a terminating zero stands at that length. A one-byte buffer must give an empty
// field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"Respond=", "IP=", "Port=", "Name=", "="}) {
        char field[64];
        // The non-zero fill makes a terminator that was not written visible.
        std::memset(field, 0x5A, sizeof field);
        const size_t length = DdnsGetField(reply.c_str(), key, field, sizeof field);
        if (length >= sizeof field || field[length] != '\0') {
            std::abort();
        }
        char tiny[1];
        if (DdnsGetField(reply.c_str(), key, tiny, sizeof tiny) != 0 || tiny[0] != '\0') {
            std::abort();
        }
    }
    return 0;
}
