/*
 * Talks to a simulated device from a test over blocking TCP connections on loopback. Connect fills
 * the connection slots, and Open also sends the first command. Command expects its answer on
 * connection 0, and WaitDeviceMessage listens on connection 1. Both read through Read and
 * ReadExact, which polls before each recv, so a silent peer ends in false and not in a hang. A
 * read that fails partway leaves the stream in the middle of a message, so the connection cannot
 * be used for further reads.
 */
#include "tests/devsim/tests/TestClient.h"

#include "quevo/include/quevo_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace devsim {
namespace {

int64_t Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Connects with a deadline; 0 or the errno of the failure (ETIMEDOUT on time-out).
int ConnectOne(uint16_t port, int timeoutMs, int* fdOut) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below sets the
    // time limit.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            err = ETIMEDOUT;
        } else {
            // The socket also turns writable when the connection fails; SO_ERROR tells the two
            // apart, with ECONNREFUSED for example.
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
    }
    if (err) {
        close(fd);
        return err;
    }
    // Back to blocking mode, because Send treats any failed send as an error and would otherwise
    // fail on a full buffer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *fdOut = fd;
    return 0;
}

} // namespace

TestClient::~TestClient() {
    Close();
}

void TestClient::Close() {
    for (int& fd : fds_) {
        if (fd >= 0)
            close(fd);
        // Marks the slot as empty, so Close can run again and the reads refuse it.
        fd = -1;
    }
}

// Returns how many connections opened. After a failure at index 2 it returns 2, with the cause in
// lastError, and the first two stay open until Close.
int TestClient::Connect(uint16_t port, int count, int timeoutMs) {
    Close();
    lastError = 0;
    for (int i = 0; i < count; ++i) {
        int err = ConnectOne(port, timeoutMs, &fds_[i]);
        if (err) {
            lastError = err;
            return i;
        }
    }
    return count;
}

bool TestClient::Open(uint16_t port, uint32_t peerUni) {
    std::vector<uint8_t> body(8);
    quevo_put_u32(body.data(), peerUni);
    quevo_put_u32(body.data() + 4, 0xFFFFFFFFu);
    return Connect(port) == 4 && Send(0, CMD_ACCEPT_ME, body);
}

bool TestClient::Send(int conn, uint32_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> msg(QUEVO_CMD_HEADER_SIZE);
    quevo_put_cmd_header(msg.data(), id, static_cast<uint32_t>(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    size_t done = 0;
    while (done < msg.size()) {
        // One call may take just part of the message, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into a false result instead of a SIGPIPE that would end the test program.
        ssize_t n = send(fds_[conn], msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::ReadExact(int fd, uint8_t* out, size_t size, int timeoutMs) {
    // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
    int64_t deadline = Now() + timeoutMs;
    size_t done = 0;
    while (done < size) {
        int64_t left = deadline - Now();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        ssize_t n = recv(fd, out + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::Read(int conn, Message* out, int timeoutMs) {
    uint8_t header[QUEVO_CMD_HEADER_SIZE];
    if (fds_[conn] < 0 || !ReadExact(fds_[conn], header, sizeof header, timeoutMs))
        return false;
    out->start = quevo_get_u32(header);
    out->id = quevo_get_u32(header + 4);
    out->body.assign(quevo_get_u32(header + 8), 0);
    return out->body.empty() ||
           ReadExact(fds_[conn], out->body.data(), out->body.size(), timeoutMs);
}

bool TestClient::ReadMedia(int conn, std::vector<uint8_t>* packet, int timeoutMs) {
    packet->assign(QUEVO_PACK_HEADER_SIZE, 0);
    if (fds_[conn] < 0 || !ReadExact(fds_[conn], packet->data(), packet->size(), timeoutMs))
        return false;
    const uint32_t size = quevo_get_u32(packet->data() + 12);
    // The size comes from the peer and is checked before the buffer grows to it.
    if (size > MAX_FRAME_SIZE * 8u)
        return false;
    packet->resize(QUEVO_PACK_HEADER_SIZE + size);
    return size == 0 ||
           ReadExact(fds_[conn], packet->data() + QUEVO_PACK_HEADER_SIZE, size, timeoutMs);
}

bool TestClient::Command(uint32_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply,
                         int timeoutMs) {
    if (!Send(0, id, body))
        return false;
    Message m;
    // Messages with other ids are dropped while waiting, and each read starts with the full
    // timeout again.
    while (Read(0, &m, timeoutMs)) {
        if (m.id == id) {
            *reply = m.body;
            return true;
        }
    }
    return false;
}

bool TestClient::WaitDeviceMessage(uint32_t id, std::vector<uint8_t>* body, int timeoutMs) {
    int64_t deadline = Now() + timeoutMs;
    Message m;
    // Unlike in Command, each read gets only the time left until one deadline.
    while (Now() < deadline && Read(1, &m, static_cast<int>(deadline - Now()))) {
        if (m.id == id) {
            *body = m.body;
            return true;
        }
    }
    return false;
}

bool TestClient::WaitClosed(int timeoutMs) {
    int64_t deadline = Now() + timeoutMs;
    while (Now() < deadline) {
        pollfd p{fds_[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - Now())) <= 0)
            return false;
        uint8_t buf[4096];
        // Data still queued comes out before the end of the stream, so it is read and thrown away
        // until recv returns 0 or an error.
        ssize_t n = recv(fds_[0], buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace devsim
