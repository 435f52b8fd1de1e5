// The device's small HTTP interface: one GET request with Basic authorization over a new TCP
// connection to the device's HTTP port, the operation and its value in the query of a fixed
// path (MAC address change, factory reset except network settings). Blocking with bounded
// waits; callers run it off the user interface thread. Credentials are never logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

// How long an exchange waits for the connection and for the reply's status line; a device
// that writes a setting to its flash before it answers takes seconds.
struct DeviceHttpTiming {
    int connectTimeoutMs = 3000;
    int replyTimeoutMs = 15000;
};
// The timing in force (the defaults above until a setting changes it); safe on any thread.
DeviceHttpTiming GetDeviceHttpTiming();
void SetDeviceHttpTiming(const DeviceHttpTiming& timing);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string Base64(std::string_view bytes);
// The Basic credentials text: base64 of "<login ID>:<password>" in the device's code page
// (the process's ANSI code page).
std::string MakeBasicAuth(std::string_view loginId, std::string_view password);

constexpr size_t kMaxDeviceHttpRequest = 1023;
constexpr size_t kDeviceHttpReplyBytes = 1024;

// "/httpapi/WriteParam?action=writeparam&NET_MAC=<mac>" and "...&SYS_RESETSOFT=0".
std::string MacChangePath(std::string_view mac);
std::string SoftResetPath();

// The request line, the Host and Authorization lines and the empty line that ends it, each
// ended by CR LF; empty when the whole would exceed kMaxDeviceHttpRequest bytes.
std::string BuildDeviceHttpRequest(std::string_view path, std::string_view host,
                                   std::string_view basicAuth);

// The code of the status line the bytes begin with ("HTTP/1.1 200 OK" gives 200); -1 when
// they do not begin with a whole status line.
int HttpStatusCode(std::string_view received);

enum class DeviceHttpResult {
    Accepted,           // the status line's code is 200
    Refused,            // another status code, or a reply without a status line
    NoReply,            // the device stayed silent within the bound
    ClosedWithoutReply, // the device closed the connection before it sent a byte
    ConnectFailed,      // no connection within the bound
    SendFailed,
    BadTarget, // the address is not a dotted IPv4 address, the port not 1 to 65535, or the
               // request too long
    Cancelled,
};

struct DeviceHttpTarget {
    std::string address; // dotted IPv4; a host name is not resolved
    std::string httpPort;
    std::string loginId;
    std::string password;
};

// One exchange: connect, send the request for `path` (the Host line is the local address of
// the connected socket), read until the status line is complete, at most
// kDeviceHttpReplyBytes, and judge its code. `cancel`, when given, ends the waits early.
DeviceHttpResult SendDeviceHttpRequest(const DeviceHttpTarget& target, std::string_view path,
                                       const DeviceHttpTiming& timing,
                                       const std::atomic<bool>* cancel = nullptr);
