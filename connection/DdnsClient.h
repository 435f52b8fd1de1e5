// DDNS client: registers a device with a dynamic-DNS server, posts its status and looks up a
// device's address by name, over the server's HTTP/1.0 form protocol. One client per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int DDNS_OK = 0;
inline constexpr int DDNS_ERR_CONNECT = 0x40000001;   // not reachable, or no reply byte in 5 s
inline constexpr int DDNS_ERR_REFUSED = 0x40000002;   // an update answered with Respond != 1
inline constexpr int DDNS_ERR_NOT_FOUND = 0x40000003; // a look-up not answered with Respond 1
inline constexpr int DDNS_ERR_PARAM = 0x40000006;     // missing argument or unusable reply
inline constexpr int DDNS_ERR_STARTED = 0x40000007;
inline constexpr int DDNS_ERR_NOT_STARTED = 0x40000008;
inline constexpr int DDNS_ERR_RESOLVE = 0x40000009; // server name not resolvable
inline constexpr int DDNS_ERR_SOCKET = 0x40000010;

// Status callback events.
inline constexpr int DDNS_EVENT_UNREACHABLE = 1;
inline constexpr int DDNS_EVENT_ONLINE = 2;
inline constexpr int DDNS_EVENT_REGISTERED = 3;

inline constexpr size_t kDdnsReplySize = 1024;
inline constexpr size_t kDdnsFieldChars = 20; // longest field value taken from a reply

// (event, 0); runs on the status thread.
using DdnsStatusCallbackFn = std::function<int(int event, int reserved)>;

struct DdnsConfig {
    char model[16]; // texts: zero-terminated within their 16 bytes
    char firmwareVersion[16];
    char systemMode[16];
    uint8_t mac[6];
    uint32_t serverAddress; // IPv4, network order
    DdnsStatusCallbackFn statusCallback;
    uint32_t statusInterval; // milliseconds, taken in whole seconds (at least one)
    uint8_t bootingTime[8];
    uint16_t serverPort;
};

struct DdnsDeviceInfo {
    char systemId[16];  // zero-terminated within its 16 bytes
    uint32_t ipAddress; // IPv4, network order
    uint16_t connectionCount;
};

// Starts the client: copies both blocks, starts the status thread when `registerDevice` is set,
// and tests the server's reachability. Any failure leaves the client stopped.
int DdnsStart(const DdnsConfig* config, const DdnsDeviceInfo* info, bool registerDevice);
void DdnsStop();
int DdnsUpdateIP(const DdnsDeviceInfo* info);
int DdnsUpdateInfo();
// `address` gets the IPv4 address in network order.
int DdnsGetIP(const char* name, uint32_t* address);

// One form POST; `reply` gets the reply text, terminated, at most replySize - 1 bytes.
int DdnsHttpPost(const char* server, uint16_t port, const char* path, const std::string& body,
                 char* reply, size_t replySize);
// Copies the value after `key` up to the next line feed, at most kDdnsFieldChars characters and
// no more than outSize - 1, terminated; the number copied, 0 when the key or line end is missing.
size_t DdnsGetField(const char* reply, const char* key, char* out, size_t outSize);
int DdnsConnectTest(uint32_t serverAddress, uint16_t port);

// The program's side: looking a server's address up by name.
int DdnsStatusCallback(int event, int reserved);
int DdnsLookupStart(const char* server, uint16_t port = 80);
void DdnsLookupStop();
int DdnsLookupIP(const char* name, uint32_t* address);
// 1 and the dotted address in `out` when `hostName` resolves, by ordinary name resolution first
// and then through the DDNS server `ddnsServer`; else 0.
int ResolveServerAddress(const char* ddnsServer, const char* hostName, std::string& out,
                         uint16_t ddnsPort = 80);
