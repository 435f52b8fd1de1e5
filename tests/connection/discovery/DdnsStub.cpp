/*
 * Runs a small HTTP server on a background thread, one connection at a time. Start opens the
 * listening socket and a stop pipe; Run then polls both and hands each accepted connection to
 * Serve, which reads one request, records it and sends the set reply. The caller's thread and the
 * server thread share the reply, the silent flag and the recorded requests under lock_. Stop
 * writes to the pipe and joins the thread before it closes the descriptors.
 */
#include "tests/connection/discovery/DdnsStub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

bool DdnsStub::Start(uint16_t port) {
    Stop();
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    // A failure at any step ends in Stop, which closes what was opened and skips descriptors still
    // at -1. getsockname supplies the real port when `port` is 0.
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
        Stop();
        return false;
    }
    port_ = ntohs(local.sin_port);
    thread_ = std::thread(&DdnsStub::Run, this);
    return true;
}

void DdnsStub::Stop() {
    if (thread_.joinable()) {
        char one = 1;
        // The byte is never read back, so the pipe stays readable and ends whichever poll the
        // thread reaches next, in Run or in Serve.
        [[maybe_unused]] ssize_t n = write(stopPipe_[1], &one, 1);
        thread_.join();
    }
    for (int* fd : {&listen_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void DdnsStub::SetReply(const std::string& reply) {
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = reply;
}

void DdnsStub::SetSilent(bool silent) {
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}

std::vector<DdnsStub::Request> DdnsStub::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void DdnsStub::Run() {
    for (;;) {
        pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 || (waits[0].revents & POLLIN) != 0) {
            return;
        }
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Serve(fd);
            close(fd);
        }
    }
}

void DdnsStub::Serve(int fd) {
    std::string text;
    Request request;
    size_t headEnd = std::string::npos;
    for (;;) {
        pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(waits, 2, 30000) <= 0 || (waits[0].revents & POLLIN) != 0) {
            return;
        }
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        text.append(buffer, static_cast<size_t>(n));
        headEnd = text.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            continue;
        }
        request.head = text.substr(0, headEnd + 2);
        size_t length = 0;
        if (size_t at = request.head.find("Content-Length: "); at != std::string::npos) {
            length = std::strtoul(request.head.c_str() + at + 16, nullptr, 10);
        }
        // Reads on until the body is whole: with headEnd 100 and Content-Length 20, text must
        // reach 124 bytes. Without that header, length is 0 and the body stays empty.
        if (text.size() >= headEnd + 4 + length) {
            request.body = text.substr(headEnd + 4, length);
            break;
        }
    }
    std::string reply;
    bool silent;
    {
        // lock_ covers only the copying, so SetSilent and Requests do not wait on network I/O.
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        reply = reply_;
        silent = silent_;
    }
    if (silent) {
        // Hold the connection open until the client gives up or the stub stops.
        pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        while (poll(waits, 2, -1) > 0 && (waits[0].revents & POLLIN) == 0) {
            char drain[64];
            if (recv(fd, drain, sizeof drain, 0) <= 0) {
                return;
            }
        }
        return;
    }
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}
