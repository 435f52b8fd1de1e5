// Round trip of a 64-byte request through quevo_send_command against a raw-socket device on
// loopback, next to a plain TCP ping-pong of the same 76 bytes. Last line:
// rtt_ratio=<quevo/raw> quevo_us=<median> raw_us=<median>
#include "quevo/include/quevo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBody = 64;
constexpr int kMessage = QUEVO_CMD_HEADER_SIZE + kBody;

// TCP keeps no message boundaries, so one recv may return part of a message; the loop goes on
// until `n` bytes are in. A closed connection or an error gives false.
bool ReadAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE would
// end the process.
bool WriteAll(int fd, const void* buf, size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The port is left at 0 so that the system picks a free one, which getsockname then reads back.
// Once listen has succeeded, a client can connect before the serving thread reaches accept,
// because the backlog holds the connection.
int Listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
        perror("listen");
        exit(1);
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Device side of a quevo session: takes the four connections, reads CMD_ACCEPT_ME and echoes
// every request (keep-alives are off in the bench). It reads whatever has arrived and cuts
// messages out of its buffer, as a device does.
void QuevoDevice(int listen_fd) {
    // Messages are read and echoed on the first accepted connection only; the other three are just
    // held open.
    int fds[4];
    for (int& fd : fds)
        fd = accept(listen_fd, nullptr, nullptr);
    std::vector<char> buf(64 * 1024);
    size_t have = 0;
    bool accepted = false;
    for (;;) {
        // New bytes go behind the `have` bytes left over from the last pass.
        ssize_t r = recv(fds[0], buf.data() + have, buf.size() - have, 0);
        if (r <= 0)
            break;
        have += static_cast<size_t>(r);
        size_t used = 0;
        // One recv may hold several messages or part of one. With 100 bytes buffered and messages
        // of 76, the first is echoed and the 24 left over wait for the next recv.
        while (have - used >= QUEVO_CMD_HEADER_SIZE) {
            // The body size is the 32-bit field at offset 8 of the header, and it does not include
            // the header.
            const size_t size = quevo_get_u32(buf.data() + used + 8);
            const size_t whole = QUEVO_CMD_HEADER_SIZE + size;
            // A message larger than the buffer could never become complete, so the device gives
            // up.
            if (whole > buf.size())
                return;
            if (have - used < whole)
                break;
            // The header goes back unchanged with the body, so the request serves as its own
            // reply.
            if (accepted && !WriteAll(fds[0], buf.data() + used, whole))
                return;
            accepted = true; // the first message is CMD_ACCEPT_ME
            used += whole;
        }
        // The remainder moves to the front so that the next recv has room. The two ranges may
        // overlap, which memcpy does not allow.
        memmove(buf.data(), buf.data() + used, have - used);
        have -= used;
    }
    for (int fd : fds)
        close(fd);
}

// Ends when the client closes its socket, since ReadAll then returns false.
void RawEcho(int listen_fd) {
    int fd = accept(listen_fd, nullptr, nullptr);
    char msg[kMessage];
    while (ReadAll(fd, msg, sizeof(msg)) && WriteAll(fd, msg, sizeof(msg))) {
    }
    close(fd);
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives v[2] = 3. There must be at least one value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    using clock = std::chrono::steady_clock;

    int quevo_port = 0, raw_port = 0;
    int quevo_listen = Listen(&quevo_port);
    int raw_listen = Listen(&raw_port);
    std::thread device(QuevoDevice, quevo_listen);
    std::thread echo(RawEcho, raw_listen);

    quevo_params_t params{};
    params.keepalive = 0;
    // The port is passed here; the connect call below gives -1 in its place.
    params.port = static_cast<uint32_t>(quevo_port);
    params.role = QUEVO_ROLE_CLIENT;
    params.timeout = 10;
    int error = 0;
    quevo_instance_t* inst = quevo_create(&params, nullptr, nullptr, 16, &error);
    intptr_t peer = 0;
    if (!inst || quevo_connect_server(inst, "127.0.0.1", -1, &peer, nullptr, nullptr) != 0) {
        fprintf(stderr, "quevo session failed\n");
        return 1;
    }

    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(raw_port));
    if (connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        perror("connect");
        return 1;
    }

    char request[kBody];
    memset(request, 0x5A, sizeof(request));
    char raw_msg[kMessage];
    // Same command number and body as the quevo request, so both sides carry messages of the same
    // size.
    quevo_put_cmd_header(raw_msg, 0x101, kBody);
    memcpy(raw_msg + QUEVO_CMD_HEADER_SIZE, request, kBody);

    std::vector<double> quevo_us, raw_us;
    quevo_us.reserve(static_cast<size_t>(rounds));
    raw_us.reserve(static_cast<size_t>(rounds));
    // Alternate the two in blocks so both see the same machine load.
    for (int done = 0; done < rounds; done += 50) {
        for (int i = 0; i < 50; ++i) {
            char reply[256];
            // Goes in as the capacity of `reply` and is compared with the body size afterwards, so
            // it has to be set again for each call.
            int reply_size = sizeof(reply);
            auto t0 = clock::now();
            int rc =
                quevo_send_command(inst, peer, -1, 0x101, request, kBody, reply, &reply_size, 10);
            auto t1 = clock::now();
            // Checked after the second time stamp, so the check is not part of the sample.
            if (rc != 0 || reply_size != kBody) {
                fprintf(stderr, "quevo_send_command failed: %d\n", rc);
                return 1;
            }
            quevo_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        for (int i = 0; i < 50; ++i) {
            char back[kMessage];
            auto t0 = clock::now();
            if (!WriteAll(raw, raw_msg, sizeof(raw_msg)) || !ReadAll(raw, back, sizeof(back))) {
                fprintf(stderr, "raw ping-pong failed\n");
                return 1;
            }
            auto t1 = clock::now();
            raw_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }

    // Both client sides close before the joins, because the two threads leave their loops only
    // when their connection ends or fails. Joining first would wait forever.
    quevo_term(inst);
    close(raw);
    device.join();
    echo.join();
    quevo_peer_pool_destroy();
    close(quevo_listen);
    close(raw_listen);

    // A ratio above 1 means the library is slower: medians of 30 and 20 microseconds give 1.5.
    const double q = Median(quevo_us);
    const double r = Median(raw_us);
    printf("rounds=%d\n", rounds);
    printf("rtt_ratio=%.3f quevo_us=%.2f raw_us=%.2f\n", q / r, q, r);
    return 0;
}
