// The device HTTP exchange over a non-blocking POSIX socket; every wait is bounded and sliced
// so a cancel is seen within a short time.
#include "connection/DeviceHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/AnsiCodePage.h"
#include "platform/TextChecks.h"

namespace {

// Sends one GET request over a fresh TCP socket and turns the reply's status code into a result.
// SendDeviceHttpRequest checks the target, connects, asks the socket for its local address to fill
// the Host line, sends, and reads the reply; the first step that does not give Accepted ends the
// exchange. Each blocking wait goes through WaitFor, which polls in short slices. The timing in
// force is shared between threads behind this mutex, but an exchange uses the copy its caller
// passes in.
std::mutex& TimingMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hands out the shared struct itself, so TimingMutex must be held while the reference is used;
// otherwise a reader could see one field new and the other old.
DeviceHttpTiming& Timing() {
    static DeviceHttpTiming timing;
    return timing;
}

using Clock = std::chrono::steady_clock;
// Longest single poll. With 120 ms left, the polls last at most about 50, 50 and 20 ms, with the
// cancel read between them.
constexpr int kSliceMs = 50;

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until the socket is ready for `events`, the deadline passes or the cancel is set.
Wait WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        // Tested before the deadline, so a cancel wins when both have happened, and a cancel set
        // beforehand prevents the first poll.
        if (cancel != nullptr && cancel->load()) {
            return Wait::Cancelled;
        }
        // The cast drops fractions, so less than one whole millisecond left counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Wait::TimedOut;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        // An error or hang-up on the socket also counts as ready; the caller's next socket call
        // reveals which it was.
        if (ready > 0) {
            return Wait::Ready;
        }
        // An ended slice and an interrupting signal both go round again, with the remaining time
        // worked out afresh.
        if (ready < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}

// Owns the descriptor, so each return path of an exchange closes it.
class Socket {
  public:
    // The non-blocking flag lets connect, send and recv return at once and leaves the waiting to
    // WaitFor; the close-on-exec flag keeps the descriptor out of programs the process starts.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice, and by then its number could belong to another
    // open file.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Accepted here means only that the connection stands. The address and port come in host byte
// order and are converted below.
DeviceHttpResult Connect(int fd, uint32_t address, uint16_t port, const DeviceHttpTiming& timing,
                         const std::atomic<bool>* cancel) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        return DeviceHttpResult::Accepted;
    }
    if (errno != EINPROGRESS) {
        return DeviceHttpResult::ConnectFailed;
    }
    const Wait wait = WaitFor(
        fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timing.connectTimeoutMs), cancel);
    if (wait == Wait::Cancelled) {
        return DeviceHttpResult::Cancelled;
    }
    // A failed connect also makes the socket writable, so readiness alone proves nothing; SO_ERROR
    // holds the real outcome, with 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (wait != Wait::Ready || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        return DeviceHttpResult::ConnectFailed;
    }
    return DeviceHttpResult::Accepted;
}

// The dotted local address of the connected socket, the address the device sees.
std::string LocalAddress(int fd) {
    // Needs a connected socket, because the system picks the local address while connecting. Empty
    // on failure.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

// Tries to send first and waits only when the socket buffer is full, so the deadline and the
// cancel are looked at only then.
DeviceHttpResult Send(int fd, const std::string& request, Clock::time_point deadline,
                      const std::atomic<bool>* cancel) {
    size_t sent = 0;
    while (sent < request.size()) {
        // One call may take only part of the request, hence the offset. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error instead of a signal that would end the
        // process.
        const ssize_t written =
            ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = WaitFor(fd, POLLOUT, deadline, cancel);
            if (wait == Wait::Cancelled) {
                return DeviceHttpResult::Cancelled;
            }
            if (wait == Wait::Ready) {
                continue;
            }
        }
        // Reached on a send error, a passed deadline or a failed poll.
        return DeviceHttpResult::SendFailed;
    }
    return DeviceHttpResult::Accepted;
}

// Appends what the socket holds now, without waiting; false when the device closed the
// connection (or reset it).
bool ReadAvailable(int fd, std::string& received) {
    char buffer[kDeviceHttpReplyBytes];
    while (received.size() < kDeviceHttpReplyBytes) {
        const ssize_t got = ::recv(fd, buffer, kDeviceHttpReplyBytes - received.size(), 0);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Reads until the status line is complete, the reply limit is reached, the device closes the
// connection or the deadline passes; then judges what was received. A cancel still takes what
// has arrived: a status line whose code came before the cancel (its line's end may follow in a
// later segment) is the device's answer.
DeviceHttpResult ReadReply(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    std::string received;
    bool closed = false;
    bool cancelled = false;
    while (received.size() < kDeviceHttpReplyBytes && received.find('\n') == std::string::npos) {
        const Wait wait = WaitFor(fd, POLLIN, deadline, cancel);
        if (wait == Wait::Cancelled) {
            cancelled = true;
            closed = !ReadAvailable(fd, received);
            break;
        }
        if (wait != Wait::Ready) {
            break;
        }
        if (!ReadAvailable(fd, received)) {
            closed = true;
            break;
        }
    }
    const int status = HttpStatusCode(received);
    if (status == 200) {
        return DeviceHttpResult::Accepted;
    }
    if (status >= 0) {
        return DeviceHttpResult::Refused;
    }
    if (cancelled) {
        return DeviceHttpResult::Cancelled;
    }
    if (received.empty()) {
        return closed ? DeviceHttpResult::ClosedWithoutReply : DeviceHttpResult::NoReply;
    }
    return DeviceHttpResult::Refused;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

DeviceHttpTiming GetDeviceHttpTiming() {
    std::lock_guard<std::mutex> guard(TimingMutex());
    return Timing();
}

void SetDeviceHttpTiming(const DeviceHttpTiming& timing) {
    std::lock_guard<std::mutex> guard(TimingMutex());
    Timing() = timing;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first, since a negative char would otherwise spread its sign
        // over the upper bits. "Man" becomes 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
        const uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                               static_cast<uint8_t>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    const size_t tail = bytes.size() - i;
    // One or two bytes remain, padded with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (tail > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (tail == 2) {
            group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        }
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += tail == 2 ? kAlphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::string MakeBasicAuth(std::string_view loginId, std::string_view password) {
    std::string joined(loginId);
    joined += ':';
    joined += password;
    std::string ansi;
    platform::ToAnsi(joined, ansi);
    return Base64(ansi);
}

std::string MacChangePath(std::string_view mac) {
    return "/httpapi/WriteParam?action=writeparam&NET_MAC=" + std::string(mac);
}

std::string SoftResetPath() {
    return "/httpapi/WriteParam?action=writeparam&SYS_RESETSOFT=0";
}

std::string BuildDeviceHttpRequest(std::string_view path, std::string_view host,
                                   std::string_view basicAuth) {
    std::string request = "GET ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nAuthorization: Basic ";
    request += basicAuth;
    request += "\r\n\r\n";
    // A request that is too long is dropped whole, because a cut one would lose the empty line
    // that ends it.
    return request.size() <= kMaxDeviceHttpRequest ? request : std::string();
}

// The length test comes first, so indexes up to 12 are valid in the tests after it.
int HttpStatusCode(std::string_view received) {
    // "HTTP/" digit "." digit blank, three digits, then a blank or the line's end.
    if (received.size() < 13 || received.substr(0, 5) != "HTTP/" || !IsDigit(received[5]) ||
        received[6] != '.' || !IsDigit(received[7]) || received[8] != ' ' ||
        !IsDigit(received[9]) || !IsDigit(received[10]) || !IsDigit(received[11])) {
        return -1;
    }
    // Rejects a longer number such as "2000", whose first three digits would otherwise pass as
    // 200.
    const char after = received[12];
    if (after != ' ' && after != '\r' && after != '\n') {
        return -1;
    }
    return (received[9] - '0') * 100 + (received[10] - '0') * 10 + (received[11] - '0');
}

DeviceHttpResult SendDeviceHttpRequest(const DeviceHttpTarget& target, std::string_view path,
                                       const DeviceHttpTiming& timing,
                                       const std::atomic<bool>* cancel) {
    const std::optional<uint32_t> address = platform::ParseIpv4(target.address);
    const std::optional<uint16_t> port = platform::ParsePortText(target.httpPort);
    const std::string basicAuth = MakeBasicAuth(target.loginId, target.password);
    // Refused before any connection when even the longest Host would not fit.
    if (!address || !port || BuildDeviceHttpRequest(path, "255.255.255.255", basicAuth).empty()) {
        return DeviceHttpResult::BadTarget;
    }
    Socket socket;
    if (socket.fd() < 0) {
        return DeviceHttpResult::ConnectFailed;
    }
    const DeviceHttpResult connected = Connect(socket.fd(), *address, *port, timing, cancel);
    if (connected != DeviceHttpResult::Accepted) {
        return connected;
    }
    // Only known once connected, which is why the length was checked earlier with a Host of the
    // greatest length, 15 characters.
    const std::string host = LocalAddress(socket.fd());
    const std::string request = BuildDeviceHttpRequest(path, host, basicAuth);
    if (host.empty() || request.empty()) {
        return DeviceHttpResult::BadTarget;
    }
    // Starts after the connection is made and is shared by sending and reading, so slow sending
    // leaves less time for the reply. With the defaults the waits add up to about 6 seconds at
    // most.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timing.replyTimeoutMs);
    const DeviceHttpResult sent = Send(socket.fd(), request, deadline, cancel);
    if (sent != DeviceHttpResult::Accepted) {
        return sent;
    }
    return ReadReply(socket.fd(), deadline, cancel);
}
