/*
 * Keeps a device registered with a dynamic DNS server and looks up device addresses there, by form
 * posts over short-lived HTTP connections. DdnsStart stores the settings in one process-wide
 * module, may launch a status thread and then tests the connection; DdnsStop ends all that.
 * Requests from callers copy the stored settings under a lock and run without it, whereas the
 * status thread works on copies handed to it at its start. Replies are plain text from which named
 * fields are cut out. ResolveServerAddress combines the pieces: system resolver first, then a
 * temporary client for one lookup.
 */
#include "connection/DdnsClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kConnectWaitMs = 1000;
// Applies to each byte, not to the whole reply: the wait starts anew whenever a byte has arrived.
constexpr int kReplyByteWaitMs = 5000;

// `lock` serialises start and stop and stays held while the status thread is joined; `configLock`
// covers only brief copies. `started` tells requests that the settings are valid, `running` tells
// the status thread to go on.
struct DdnsModule {
    std::mutex lock;       // start and stop
    std::mutex configLock; // the copies below as requests read them; never held over a join
    std::atomic<bool> started{false};
    std::atomic<bool> registered{false};
    std::atomic<bool> running{false};
    std::thread statusThread;
    DdnsConfig config{};
    DdnsDeviceInfo info{};
    bool registerDevice = false;
    int stopPipe[2] = {-1, -1}; // readable once DdnsStop runs: the status thread's waits end
};

DdnsModule& Module() {
    static DdnsModule module;
    return module;
}

// Waits for `events` on `fd`, or for `abortFd` (when open); true when `fd` is ready.
bool WaitFor(int fd, short events, int timeoutMs, int abortFd) {
    // Without an abort descriptor only the first entry is polled, and the second keeps its initial
    // revents of 0, so the test below works for both cases.
    pollfd waits[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
    int count = abortFd >= 0 ? 2 : 1;
    for (;;) {
        int ready = poll(waits, count, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // An abort wins even when `fd` is ready too. A signal restarts the wait with the full
        // time-out.
        return ready > 0 && waits[1].revents == 0 && (waits[0].revents & events) != 0;
    }
}

// A non-blocking connect given `kConnectWaitMs`, then back to blocking; 0 or DDNS_ERR_CONNECT.
int ConnectWithin(int fd, const sockaddr_in& address, int abortFd) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    bool connected = rc == 0;
    // Writability only says that the attempt has finished, possibly with a failure; SO_ERROR tells
    // which.
    if (!connected && errno == EINPROGRESS && WaitFor(fd, POLLOUT, kConnectWaitMs, abortFd)) {
        int error = 0;
        socklen_t size = sizeof error;
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    fcntl(fd, F_SETFL, flags);
    return connected ? DDNS_OK : DDNS_ERR_CONNECT;
}

// Posts `body` and collects the raw answer, status line and headers included. Once the arguments
// pass the check, `reply` is NUL-terminated on every return. An abort and a time-out both come
// back as DDNS_ERR_CONNECT, whether during the connect or while reading.
int HttpPost(const char* server, uint16_t port, const char* path, const std::string& body,
             char* reply, size_t replySize, int abortFd) {
    if (server == nullptr || path == nullptr || reply == nullptr || replySize == 0) {
        return DDNS_ERR_PARAM;
    }
    reply[0] = '\0';
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return DDNS_ERR_SOCKET;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The module's own requests pass a dotted address here, which needs no name lookup; only
    // DdnsHttpPost can bring a host name.
    if (getaddrinfo(server, nullptr, &hints, &found) != 0 || found == nullptr) {
        close(fd);
        return DDNS_ERR_RESOLVE;
    }
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(port);
    if (ConnectWithin(fd, address, abortFd) != DDNS_OK) {
        close(fd);
        return DDNS_ERR_CONNECT;
    }

    // Content-Length counts the body alone: for "command=updateInfo" it is 18, and the closing CR
    // LF is not included.
    const std::string pieces[] = {
        "POST ",
        path,
        " HTTP/1.0\r\n",
        "Accept: */*\r\n",
        "Content-Length: " + std::to_string(body.size()) + "\r\n",
        "Accept-Language: en-us\r\n",
        "Connection: Keep-Alive\r\n",
        "Content-Type: application/x-www-form-urlencoded\r\n",
        "\r\n",
        body,
        "\r\n",
    };
    for (const std::string& piece : pieces) {
        // A failed send shows as a missing reply below.
        [[maybe_unused]] ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }

    size_t length = 0;
    // One byte stays reserved for the terminator. The reply ends when the peer closes, recv fails
    // or the buffer is full, and each of these counts as DDNS_OK.
    while (length + 1 < replySize) {
        if (!WaitFor(fd, POLLIN, kReplyByteWaitMs, abortFd)) {
            close(fd);
            reply[length] = '\0';
            return DDNS_ERR_CONNECT;
        }
        char byte;
        if (recv(fd, &byte, 1, 0) != 1) {
            break;
        }
        reply[length++] = byte;
    }
    reply[length] = '\0';
    close(fd);
    return DDNS_OK;
}

// Form values that come from settings or callers: anything that could end a field is escaped.
std::string FormValue(const char* text, size_t maxChars) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < maxChars && text[i] != '\0'; ++i) {
        // Unsigned, so that bytes from 0x80 up give valid indexes into `hex`. Example: "a b&"
        // becomes "a%20b%26", as the blank is 0x20 and the ampersand 0x26.
        auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F || c == '&' || c == '=' || c == '+' || c == '%' || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Takes the bound from the array itself, so a field filled to its last character without a NUL is
// not read past its end.
template <size_t N> std::string FormValue(const char (&field)[N]) {
    return FormValue(field, N);
}

// Bytes are written without leading zeros: 00 0A 1B gives "0:a:1b" for its part of the text.
std::string MacText(const uint8_t (&mac)[6]) {
    char text[24];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The field's value without the carriage return or blanks before its line feed.
bool ReadField(const char* reply, const char* key, std::string& value) {
    char field[kDdnsFieldChars + 1];
    // A zero length covers a missing key, an empty value and a value with no line feed after it. A
    // value of just a carriage return passes and ends up empty.
    if (DdnsGetField(reply, key, field, sizeof field) == 0) {
        return false;
    }
    value = field;
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return true;
}

// Leaves `respond` untouched when the field is missing, so the caller's initial value decides:
// PostUpdate starts from 1 and accepts, DdnsGetIP starts from 0 and also checks the result. Text
// that is not a number reads as 0.
bool ReadRespond(const char* reply, long& respond) {
    std::string value;
    if (!ReadField(reply, "Respond=", value)) {
        return false;
    }
    respond = std::strtol(value.c_str(), nullptr, 10);
    return true;
}

int PostForm(const DdnsConfig& config, const std::string& body, char (&reply)[kDdnsReplySize],
             int abortFd) {
    return HttpPost(AddressText(config.serverAddress).c_str(), config.serverPort, "/set", body,
                    reply, sizeof reply, abortFd);
}

// An update: refused only by a Respond other than 1.
int PostUpdate(const DdnsConfig& config, const std::string& body, int abortFd) {
    char reply[kDdnsReplySize];
    if (int rc = PostForm(config, body, reply, abortFd); rc != DDNS_OK) {
        return rc;
    }
    long respond = 1;
    ReadRespond(reply, respond);
    return respond == 1 ? DDNS_OK : DDNS_ERR_REFUSED;
}

// Works from its arguments rather than the module, so the status thread and DdnsUpdateIP can both
// call it without holding a lock.
int UpdateIPWith(const DdnsConfig& config, const DdnsDeviceInfo& info, int abortFd) {
    std::string body = "command=updateIP&mac=" + MacText(config.mac) +
                       "&systemID=" + FormValue(info.systemId) +
                       "&ip=" + AddressText(info.ipAddress) +
                       "&numofconnection=" + std::to_string(info.connectionCount);
    return PostUpdate(config, body, abortFd);
}

int UpdateInfoWith(const DdnsConfig& config, int abortFd) {
    const uint8_t* t = config.bootingTime;
    char booting[40];
    std::snprintf(booting, sizeof booting, "%x:%x:%x:%x:%x:%x:%x:%x", t[0], t[1], t[2], t[3], t[4],
                  t[5], t[6], t[7]);
    std::string body = "command=updateInfo&mac=" + MacText(config.mac) +
                       "&model=" + FormValue(config.model) +
                       "&version=" + FormValue(config.firmwareVersion) +
                       "&system_mode=" + FormValue(config.systemMode) + "&booting_time=" + booting;
    return PostUpdate(config, body, abortFd);
}

// Registers first, trying again each interval until both updates succeed, then posts the status at
// the same pace. The callback runs on this thread, so it must not call DdnsStop, which joins the
// thread.
void StatusThread(DdnsConfig config, DdnsDeviceInfo info, bool registerDevice, int abortFd) {
    DdnsModule& module = Module();
    const std::string status = "command=updateInfo&mac=" + MacText(config.mac) + "&status=1";
    // Rounds down to whole seconds, with one second as the minimum: 2500 becomes 2000, and 400
    // becomes 1000.
    const int intervalMs =
        static_cast<int>(std::max<uint32_t>(config.statusInterval / 1000, 1)) * 1000;
    int lastEvent = 0;
    auto report = [&](int event) {
        if (config.statusCallback && module.running) {
            config.statusCallback(event, 0);
        }
    };
    while (module.running) {
        if (!module.registered && registerDevice) {
            // The address is sent only after the device information was accepted; if either fails,
            // the next round sends both again.
            if (UpdateInfoWith(config, abortFd) == DDNS_OK &&
                UpdateIPWith(config, info, abortFd) == DDNS_OK) {
                module.registered = true;
                report(DDNS_EVENT_REGISTERED);
            }
        } else {
            int rc = PostUpdate(config, status, abortFd);
            int event = rc == DDNS_OK            ? DDNS_EVENT_ONLINE
                        : rc == DDNS_ERR_CONNECT ? DDNS_EVENT_UNREACHABLE
                                                 : 0;
            // Reports changes only. Other results, such as a refusal, map to 0 and leave
            // `lastEvent` alone, so online, refused, online gives a single report.
            if (event != 0 && event != lastEvent) {
                lastEvent = event;
                report(event);
            }
        }
        // Serves as the pause between rounds. The stop byte is never read, so the pipe stays
        // readable and also cuts short every later wait of the thread.
        pollfd stop{abortFd, POLLIN, 0};
        if (poll(&stop, 1, intervalMs) > 0) {
            break;
        }
    }
}

// Ends the status thread and marks the client stopped; the caller holds the module's lock but
// not the configuration lock, which a status callback's own request takes meanwhile.
void StopLocked(DdnsModule& module) {
    // Cleared before the byte is written, so the thread finds it false when a wait ends early.
    module.running = false;
    if (module.stopPipe[1] >= 0) {
        char one = 1;
        [[maybe_unused]] ssize_t n = write(module.stopPipe[1], &one, 1);
    }
    if (module.statusThread.joinable()) {
        module.statusThread.join();
    }
    // Closed only after the join, since the thread polls the read end until it finishes. The reset
    // to -1 lets a repeated stop pass through harmlessly.
    for (int& fd : module.stopPipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    std::lock_guard<std::mutex> guard(module.configLock);
    module.registered = false;
    module.started = false;
}

// The configuration of a started client; false when stopped.
bool StartedConfig(DdnsConfig& config) {
    // Hands out a copy so that the network request runs without the lock and a concurrent stop or
    // start cannot change its settings midway.
    DdnsModule& module = Module();
    std::lock_guard<std::mutex> guard(module.configLock);
    if (!module.started) {
        return false;
    }
    config = module.config;
    return true;
}

} // namespace

int DdnsStart(const DdnsConfig* config, const DdnsDeviceInfo* info, bool registerDevice) {
    if (config == nullptr || info == nullptr) {
        return DDNS_ERR_PARAM;
    }
    DdnsModule& module = Module();
    std::lock_guard<std::mutex> guard(module.lock);
    if (module.started) {
        return DDNS_ERR_STARTED;
    }
    // Created before anything is marked started, so a failure here leaves the module stopped.
    if (pipe2(module.stopPipe, O_CLOEXEC) != 0) {
        return DDNS_ERR_SOCKET;
    }
    {
        std::lock_guard<std::mutex> configGuard(module.configLock);
        module.started = true;
        module.registered = false;
        module.config = *config;
        module.info = *info;
        module.registerDevice = registerDevice;
    }
    // Must be set before the thread starts, or its loop could end at once.
    module.running = true;
    if (registerDevice) {
        module.statusThread =
            std::thread(StatusThread, module.config, module.info, true, module.stopPipe[0]);
    }
    // Runs while the status thread may already be registering; on failure StopLocked wakes and
    // joins that thread before the error is returned.
    int rc = DdnsConnectTest(config->serverAddress, config->serverPort);
    if (rc != DDNS_OK) {
        StopLocked(module); // a client that could not start must not look started
    }
    return rc;
}

void DdnsStop() {
    DdnsModule& module = Module();
    std::lock_guard<std::mutex> guard(module.lock);
    StopLocked(module);
}

// `info` serves this one request and is not stored: the status thread keeps using the copy from
// DdnsStart.
int DdnsUpdateIP(const DdnsDeviceInfo* info) {
    DdnsConfig config;
    if (!StartedConfig(config)) {
        return DDNS_ERR_NOT_STARTED;
    }
    if (info == nullptr) {
        return DDNS_ERR_PARAM;
    }
    return UpdateIPWith(config, *info, -1);
}

int DdnsUpdateInfo() {
    DdnsConfig config;
    if (!StartedConfig(config)) {
        return DDNS_ERR_NOT_STARTED;
    }
    return UpdateInfoWith(config, -1);
}

// Writes `*address`, in network byte order, only on success. Unlike an update, a lookup needs an
// explicit Respond of 1.
int DdnsGetIP(const char* name, uint32_t* address) {
    DdnsConfig config;
    if (!StartedConfig(config)) {
        return DDNS_ERR_NOT_STARTED;
    }
    if (name == nullptr || address == nullptr) {
        return DDNS_ERR_PARAM;
    }
    char reply[kDdnsReplySize];
    if (int rc =
            PostForm(config, "command=getIP&url=" + FormValue(name, std::strlen(name)), reply, -1);
        rc != DDNS_OK) {
        return rc;
    }
    long respond = 0;
    if (!ReadRespond(reply, respond) || respond != 1) {
        return DDNS_ERR_NOT_FOUND;
    }
    std::string ip;
    in_addr parsed{};
    if (!ReadField(reply, "IP=", ip) || inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
        return DDNS_ERR_PARAM;
    }
    *address = parsed.s_addr;
    return DDNS_OK;
}

int DdnsHttpPost(const char* server, uint16_t port, const char* path, const std::string& body,
                 char* reply, size_t replySize) {
    return HttpPost(server, port, path, body, reply, replySize, -1);
}

size_t DdnsGetField(const char* reply, const char* key, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return 0;
    }
    out[0] = '\0';
    if (reply == nullptr || key == nullptr || *key == '\0') {
        return 0;
    }
    const char* value = std::strstr(reply, key);
    if (value == nullptr) {
        return 0;
    }
    value += std::strlen(key);
    const char* lineEnd = std::strchr(value, '\n');
    if (lineEnd == nullptr) {
        return 0;
    }
    size_t length = std::min({static_cast<size_t>(lineEnd - value), kDdnsFieldChars, outSize - 1});
    std::memcpy(out, value, length);
    out[length] = '\0';
    return length;
}

// Connects and closes without sending anything. The address is in network byte order, the port in
// host order.
int DdnsConnectTest(uint32_t serverAddress, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return DDNS_ERR_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = serverAddress;
    int rc = ConnectWithin(fd, address, -1);
    close(fd);
    return rc;
}

int DdnsStatusCallback(int, int) {
    return 0;
}

// Accepts only a dotted IPv4 address. With registration off no status thread starts, so this
// amounts to storing the server's address and testing the connection.
int DdnsLookupStart(const char* server, uint16_t port) {
    DdnsConfig config{};
    DdnsDeviceInfo info{};
    in_addr address{};
    if (server == nullptr || inet_pton(AF_INET, server, &address) != 1) {
        return DDNS_ERR_PARAM;
    }
    config.serverAddress = address.s_addr;
    config.serverPort = port;
    config.statusInterval = 30000;
    config.statusCallback = DdnsStatusCallback;
    return DdnsStart(&config, &info, false);
}

void DdnsLookupStop() {
    DdnsStop();
}

int DdnsLookupIP(const char* name, uint32_t* address) {
    int rc = DdnsGetIP(name, address);
    if (rc == DDNS_ERR_NOT_FOUND) {
        std::printf("DDNS server error :  Doesn't find device with domain name (%s) \n",
                    name != nullptr ? name : "");
    } else if (rc == DDNS_ERR_CONNECT) {
        std::printf("DDNS server is not available \n");
    } else if (rc != DDNS_OK) {
        std::printf("DDNS server error : 0x%x \n", static_cast<unsigned>(rc));
    }
    return rc;
}

// Returns 1 with the dotted address in `out`, or 0 with `out` unchanged.
int ResolveServerAddress(const char* ddnsServer, const char* hostName, std::string& out,
                         uint16_t ddnsPort) {
    if (hostName == nullptr) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) == 0 && found != nullptr) {
        out = AddressText(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(found);
        return 1;
    }
    // Also fails while a client is already started, because there is one module per process.
    // Returning here without a stop leaves that client running.
    if (DdnsLookupStart(ddnsServer, ddnsPort) != DDNS_OK) {
        return 0;
    }
    uint32_t address = 0;
    int rc = DdnsLookupIP(hostName, &address);
    if (rc == DDNS_OK) {
        out = AddressText(address);
    }
    DdnsLookupStop();
    return rc == DDNS_OK ? 1 : 0;
}
