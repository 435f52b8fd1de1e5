// The simulated device's HTTP interface: an accept thread and one thread per connection, each
// wait bounded and ended by the stop pipe.
#include "tests/devsim/SimHttp.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devsim {
namespace {

// Checked before each recv, not after it, so with a 1024-byte buffer a request can grow to 5119
// bytes before reading ends.
constexpr size_t kMaxRequest = 4096;
// Bounds each single wait for more bytes, not the whole request.
constexpr int kReadTimeoutMs = 5000;
const std::string kMacPrefix = "/httpapi/WriteParam?action=writeparam&NET_MAC=";
const std::string kResetPath = "/httpapi/WriteParam?action=writeparam&SYS_RESETSOFT=0";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. "a:b" is 0x613A62, giving
// 24, 19, 41, 34 and so "YTpi"; a last group of two bytes, "a:", gives "YTo=".
std::string Base64Of(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the other
        // bits of the group.
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// The value of a header line, empty when the request has none.
std::string Header(const std::string& request, const std::string& name) {
    // The leading line break makes the name match only at the start of a line after the request
    // line. The match is exact: same letter case, one space after the colon.
    const std::string key = "\r\n" + name + ": ";
    const size_t at = request.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

// Accepts exactly six two-digit hex groups joined by colons, 6 * 2 + 5 = 17 characters, in either
// letter case. On failure the groups before the bad one may already be in mac, so use it only when
// the result is true.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        // Group i starts at 3 * i, so its separator is just before it: index 2 for the second
        // group, 14 for the last.
        if (i > 0 && text[i * 3 - 1] != ':')
            return false;
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            // "3f" gives 3, then 3 * 16 + 15 = 63.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        mac[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// Any status other than 200, 401 and 400 gets the reason text of 404. The zero length tells the
// client that the reply ends with the headers.
std::string StatusReply(int status) {
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 400 ? "Bad Request"
                                         : "Not Found";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 401)
        reply += "WWW-Authenticate: Basic realm=\"device\"\r\n";
    return reply + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; without it SIGPIPE would end the whole process
        // by default.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

struct SimHttp::Impl {
    DeviceSimulator& sim;
    int device;
    int listenFd = -1;
    // One byte is written at the end and no thread reads it, so the read end stays readable and
    // wakes every present and later wait.
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::thread acceptThread;

    // Guards connections, requests and faults. The descriptors and the port are set before the
    // accept thread starts and need no lock.
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    // One thread per connection; finished ones are joined at the next accept.
    struct Connection {
        std::thread thread;
        // Shared by the thread and its entry in connections, so the flag stays in place when the
        // vector moves its entries.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections;
    std::vector<HttpRequestRecord> requests;
    HttpFaults faults;

    Impl(DeviceSimulator& s, int d) : sim(s), device(d) {}

    // Waits for `fd` to be readable; false on stop or after the time-out.
    bool WaitReadable(int fd, int timeoutMs) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            // Stop wins over data when both are ready. Any event on fd counts, also a hang-up or
            // error, so that the following recv or accept reports it.
            return ready > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents != 0);
        }
    }

    void AcceptLoop() {
        for (;;) {
            if (!WaitReadable(listenFd, -1))
                return;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> guard(mu);
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->done->load()) {
                    // The flag is the last thing a connection thread sets, after its final use of
                    // mu, so joining here with mu held is brief and cannot deadlock.
                    it->thread.join();
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The new thread owns fd and closes it when Serve returns, whichever way that happens.
            connections.push_back({std::thread([this, fd, done] {
                                       Serve(fd);
                                       ::close(fd);
                                       *done = true;
                                   }),
                                   done});
        }
    }

    void Serve(int fd) {
        std::string request;
        char buffer[1024];
        while (request.size() < kMaxRequest && request.find("\r\n\r\n") == std::string::npos) {
            // A time-out or stop drops the connection without a record; a peer that closes early
            // ends the loop instead, and what it sent is still recorded.
            if (!WaitReadable(fd, kReadTimeoutMs))
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = request.find("\r\n\r\n");
        HttpRequestRecord record;
        record.raw = end == std::string::npos ? request : request.substr(0, end + 4);
        const size_t lineEnd = request.find("\r\n");
        const std::string line = request.substr(0, lineEnd);
        const size_t space = line.find(' ');
        const size_t lastSpace = line.rfind(' ');
        // Needs two different spaces. For "GET /x HTTP/1.1" they are at 3 and 6, so the path is
        // the two characters from 4. Otherwise the path stays empty.
        if (line.rfind("GET ", 0) == 0 && lastSpace > space)
            record.path = line.substr(space + 1, lastSpace - space - 1);
        record.host = Header(request, "Host");
        // Fetched for each request, so a login changed while the simulator runs counts from then
        // on.
        const DeviceOptions options = sim.Options(device);
        record.authorized = Header(request, "Authorization") ==
                            "Basic " + Base64Of(options.loginId + ":" + options.password);
        HttpFaults now;
        {
            std::lock_guard<std::mutex> guard(mu);
            // Copied so that one request sees one set of faults, and the delay and the sends below
            // run without the lock.
            now = faults;
        }

        bool reset = false;
        std::array<uint8_t, 6> mac{};
        // With any of these faults the status stays 0, which also keeps the MAC change and the
        // reset from being carried out. A delay alone leaves the request handled normally.
        if (!now.silent && !now.closeWithoutReply && now.reply.empty()) {
            // Checked before the path, so an unknown path without valid credentials gets 401, not
            // 404.
            if (!record.authorized) {
                record.status = 401;
            } else if (record.path == kResetPath) {
                record.status = 200;
                reset = true;
            } else if (record.path.rfind(kMacPrefix, 0) == 0) {
                record.status = ParseMac(record.path.substr(kMacPrefix.size()), mac) ? 200 : 400;
            } else {
                record.status = 404;
            }
        }
        {
            std::lock_guard<std::mutex> guard(mu);
            // Recorded before anything is sent, so a client that has its reply also finds its
            // request here. The reverse does not hold: WaitForRequests can return before the reply
            // or its effect.
            requests.push_back(record);
        }
        changed.notify_all();

        if (now.silent) {
            // Until the console gives up and closes, or the simulator stops.
            while (WaitReadable(fd, -1) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
        if (now.closeWithoutReply)
            return;
        if (now.replyDelayMs > 0) {
            // Polling the stop pipe serves as a sleep that the destructor can cut short.
            pollfd stop = {stopPipe[0], POLLIN, 0};
            if (::poll(&stop, 1, now.replyDelayMs) > 0)
                return; // the simulator stops
        }
        if (!now.reply.empty()) {
            SendAll(fd, now.reply);
            return;
        }
        // The new MAC address is taken before the reply, so whoever reads the answer finds it;
        // a reset restarts the device once it has answered.
        if (record.status == 200 && !reset) {
            sim.Configure(device, [&mac](DeviceOptions& o) { o.mac = mac; });
        }
        SendAll(fd, StatusReply(record.status));
        if (record.status == 200 && reset) {
            sim.Restart(device);
        }
    }
};

// Each failure returns with port still 0 and no accept thread; descriptors opened so far are left
// for the destructor to close.
SimHttp::SimHttp(DeviceSimulator& sim, int device, uint16_t port)
    : impl_(std::make_unique<Impl>(sim, device)) {
    if (::pipe2(impl_->stopPipe, O_CLOEXEC) != 0)
        return;
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // getsockname replaces the requested port with the bound one, which matters when 0 asked the
    // kernel to choose.
    socklen_t length = sizeof address;
    if (impl_->listenFd < 0 ||
        ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listenFd, 16) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    impl_->port = ntohs(address.sin_port);
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

// The order matters: signal stop, join the accept thread so that no connection can be added, join
// the connection threads, and only then close the descriptors they poll.
SimHttp::~SimHttp() {
    if (impl_->stopPipe[1] >= 0) {
        const char stop = 1;
        while (::write(impl_->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();
    std::vector<Impl::Connection> connections;
    {
        std::lock_guard<std::mutex> guard(impl_->mu);
        // Taken out under the lock but joined without it, since a thread still in Serve may need
        // mu to finish.
        connections.swap(impl_->connections);
    }
    for (Impl::Connection& connection : connections)
        connection.thread.join();
    for (int fd : {impl_->listenFd, impl_->stopPipe[0], impl_->stopPipe[1]})
        if (fd >= 0)
            ::close(fd);
}

uint16_t SimHttp::Port() const {
    return impl_->port;
}

void SimHttp::SetFaults(const HttpFaults& faults) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->faults = faults;
}

std::vector<HttpRequestRecord> SimHttp::Requests() const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->requests;
}

// Counts all requests since construction, as none are removed, so it returns at once when enough
// have already come in.
bool SimHttp::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->changed.wait_for(lock, timeout,
                                   [this, count] { return impl_->requests.size() >= count; });
}

} // namespace devsim
