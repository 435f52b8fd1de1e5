// Socket layer: address resolution, connect with time-out under the process-wide connect lock,
// the per-target connect serialisation, and the whole-buffer push and pull loops on poll().
#include "quevo/src/quevo_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace quevo {

namespace {

// A lock whose waits come back every step, so a waiter can give up when its instance stops.
// (Built on a condition variable: the sanitizers do not follow timed pthread mutexes.)
class step_lock {
  public:
    // Returns true with the lock held, or false after one step without it; the caller decides
    // whether to try again.
    bool try_lock_for(std::chrono::milliseconds step) {
        std::unique_lock<std::mutex> guard(m_);
        if (!cv_.wait_for(guard, step, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(m_);
            held_ = false;
        }
        // Signalled after m_ is free, so the woken thread does not block on it at once. One is
        // enough, because only one waiter can take the lock.
        cv_.notify_one();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
};

// Starts of connects are serialised across every instance of the process.
step_lock g_connect_mutex;

// Users counts the holder and all waiters, guarded by g_targets_lock. The entry stays in the map
// while the count is above zero, so a waiter's pointer remains valid.
struct target_lock {
    step_lock mutex;
    int users = 0;
};
std::mutex g_targets_lock;
std::map<std::string, target_lock*> g_targets;

// Joins the numeric address and the port in host order, so two names for one host share a lock
// while two ports on it do not. A family other than IPv4 or IPv6 gives ":0".
std::string target_key(const sockaddr* addr) {
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (addr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
        port = ntohs(in->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
        port = ntohs(in6->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// Drops one use of a target's lock; the last use frees it.
void target_drop(const std::string& key) {
    std::lock_guard<std::mutex> guard(g_targets_lock);
    auto it = g_targets.find(key);
    // The caller must have counted its use beforehand, which guarantees that the key is found.
    if (--it->second->users == 0) {
        delete it->second;
        g_targets.erase(it);
    }
}

// Waits for `events` on sock; 1 ready, 0 time-out, -1 error.
int sock_wait(int sock, short events, int timeout_ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeout_ms);
        // An interrupted wait starts again with the full time-out.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A hang-up or socket error also counts as ready; the caller's next socket call brings out
        // the actual error.
        return n == 0 ? 0 : 1;
    }
}

void set_blocking(int sock, bool blocking, const char* text) {
    // The present flags are read first so that only O_NONBLOCK changes.
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 ||
        fcntl(sock, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0)
        quevo_log(1, text, errno);
}

// Waits in steps of this length come back to see whether the instance may still connect.
constexpr int kConnectStepMs = 100;

// Takes the process-wide connect lock in steps while the instance may connect.
int lock_connect_mutex(quevo_instance_t* inst) {
    // On QUEVO_ERR_INSTANCE the lock is not held and must not be released.
    while (inst_may_connect(inst)) {
        if (g_connect_mutex.try_lock_for(std::chrono::milliseconds(kConnectStepMs)))
            return 0;
    }
    return QUEVO_ERR_INSTANCE;
}

void unlock_connect_mutex() {
    g_connect_mutex.unlock();
}

// Waits for a connect in progress to end, in steps; 1 ended (SO_ERROR tells how), 0 time-out,
// -1 error, QUEVO_ERR_INSTANCE once the instance may no longer connect.
int wait_connected(quevo_instance_t* inst, int sock, int timeout_ms) {
    // The deadline is fixed once, so the steps add up to the time-out: 250 ms is waited as about
    // 100, 100 and 50.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (!inst_may_connect(inst))
            return QUEVO_ERR_INSTANCE;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The lower bound matters because poll takes a negative time as endless.
        const int step = static_cast<int>(std::clamp<long long>(left, 0, kConnectStepMs));
        int ready = sock_wait(sock, POLLOUT, step);
        if (ready != 0 || left <= kConnectStepMs)
            return ready; // the last step looks once more, as a wait of 0 ms does
    }
}

} // namespace

// After a 0 the caller owns the list and frees it with freeaddrinfo. Plain "localhost" is held to
// IPv4, while other names may resolve to either family.
int sock_resolve(int port, const char* address, addrinfo** result) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = (address && strcmp(address, "localhost") == 0) ? AF_INET : AF_UNSPEC;
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    return getaddrinfo(address, service, &hints, result) == 0 ? 0 : -1;
}

// SOCK_CLOEXEC keeps the socket from leaking into programs started by this process.
int sock_create(int* sock, int family) {
    *sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*sock < 0) {
        quevo_log(1, "err: sock_create socket %s %d\n", family == AF_INET ? "AF_INET" : "AF_INET6",
                  errno);
        return -1;
    }
    return 0;
}

int sock_connect(quevo_instance_t* inst, int sock, const sockaddr* addr, unsigned addrlen,
                 int timeout_seconds) {
    // The lock covers only the start of the connect. As the socket is non-blocking, connect
    // returns at once and a slow target does not hold up other connects for its whole time-out.
    if (lock_connect_mutex(inst) != 0)
        return QUEVO_ERR_INSTANCE;
    set_blocking(sock, false, "err: sock_connect ioctlsocket1 WSAErr: %d\n");
    int rc = connect(sock, addr, addrlen);
    // Saved at once, since unlocking may change errno.
    int err = errno;
    unlock_connect_mutex();
    if (rc != 0 && err != EINPROGRESS) {
        quevo_log(1, "WRONG_CONNECTIONS_CLIENT: err: sock_connect connect WSAErr: %d\n", err);
        return -1;
    }
    // A connect that succeeded immediately has nothing to wait for.
    if (rc != 0) {
        // Linux reports a refused connect as writable: SO_ERROR tells the outcome.
        int ready = wait_connected(inst, sock, sock_ms(timeout_seconds));
        if (ready == QUEVO_ERR_INSTANCE) {
            // Blocking mode is restored before leaving, as it is after a failed or finished wait.
            set_blocking(sock, true, "err: sock_connect ioctlsocket2 WSAErr: %d\n");
            return QUEVO_ERR_INSTANCE;
        }
        int so_error = 0;
        socklen_t len = sizeof(so_error);
        // The pending error is worth reading only when the socket became ready; a time-out is a
        // failure by itself.
        if (ready == 1 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (ready != 1 || so_error != 0) {
            quevo_log(1,
                      "WRONG_CONNECTIONS_CLIENT: err: sock_connect select nCount: %d fd_count: "
                      "%d WSAErr: %d\n",
                      ready, ready == 1 ? 1 : 0, so_error);
            set_blocking(sock, true, "err: sock_connect ioctlsocket2 WSAErr: %d\n");
            return -1;
        }
    }
    set_blocking(sock, true, "err: sock_connect ioctlsocket2 WSAErr: %d\n");
    return 0;
}

// Sends the whole buffer or returns -1, in which case part of it may already be on its way. The
// time-out applies to each wait, not to the whole transfer, so a slow but moving connection can
// take longer.
int tcp_push_data(int sock, const void* buffer, int length, int timeout_ms) {
    const char* p = static_cast<const char*>(buffer);
    int left = length;
    while (left > 0) {
        // MSG_DONTWAIT keeps a blocking socket from stalling in send, leaving the waiting to
        // sock_wait. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
        // SIGPIPE that would end the process.
        ssize_t n = send(sock, p, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            quevo_log(1, "err(%d): tcp_push_data: %d, %d\n", errno, length - left, length);
            return -1;
        }
        int ready = sock_wait(sock, POLLOUT, timeout_ms < 0 ? 1000 : timeout_ms);
        if (ready < 0) {
            quevo_log(1, "err(%d): tcp_push_data: %d, %d\n", errno, length - left, length);
            return -1;
        }
        if (ready == 0) {
            quevo_log(1, "err(ND_TIME_OUT): tcp_push_data: %d, %d \n", length - left, length);
            // A negative time-out means no limit: each silent second is logged and the loop goes
            // on.
            if (timeout_ms >= 0)
                return -1;
        }
    }
    return 0;
}

// Returns 0 for a full buffer, -2 for a time-out and -1 for an error or a closed connection. *got
// is set in every case: if 5 of 8 bytes arrive before the time-out, the result is -2 and *got is
// 5. The time-out restarts with each wait.
int tcp_pull_part(int sock, void* buffer, int length, int timeout_seconds, int* got) {
    char* p = static_cast<char*>(buffer);
    int left = length;
    int rc = 0;
    while (left > 0) {
        ssize_t n = recv(sock, p, static_cast<size_t>(left), MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = sock_wait(sock, POLLIN, sock_ms(timeout_seconds));
            if (ready == 1)
                continue;
            rc = -1;
            if (ready == 0) {
                quevo_log(1, "err: sock_recv select1(TIME_OUT) iRet:%d WSAErr:%d\n", ready, 0);
                rc = -2;
            } else {
                quevo_log(1, "err: sock_recv select2 iRet:%d WSAErr:%d\n", ready, errno);
            }
        } else {
            // An orderly close by the other side also lands here, with n 0, because the buffer is
            // not yet full.
            rc = -1;
            quevo_log(1, "err: sock_recv recv iRet:%d WSAErr:%d\n", static_cast<int>(n),
                      n < 0 ? errno : 0);
        }
        quevo_log(1, "err: tcp_pull_data: %d\n", length - left);
        break;
    }
    if (got)
        *got = length - left;
    return rc;
}

int tcp_pull_data(int sock, void* buffer, int length, int timeout_seconds) {
    // Folds the time-out into -1, for callers that need only success or failure.
    return tcp_pull_part(sock, buffer, length, timeout_seconds, nullptr) == 0 ? 0 : -1;
}

// Zero and negative values become 0, a single look, so that poll never gets its endless negative
// wait.
int sock_ms(int seconds) {
    if (seconds <= 0)
        return 0;
    // INT_MAX / 1000 is 2147483, so 2147484 seconds would overflow and becomes INT_MAX instead.
    return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// Also 1 when the connection has been closed or has failed, since a read would then return at
// once.
int sock_readable_now(int sock) {
    return sock_wait(sock, POLLIN, 0) == 1 ? 1 : 0;
}

int sock_wait_readable(int sock, int timeout_seconds) {
    return sock_wait(sock, POLLIN, sock_ms(timeout_seconds));
}

// Setting -1 makes a second call harmless; otherwise it could close a descriptor whose number had
// been given out again.
void sock_close(int* sock) {
    if (*sock >= 0)
        close(*sock);
    *sock = -1;
}

// True means the target is locked until sock_target_unlock is called with the same address. False
// means the instance may no longer connect, and nothing is held.
bool sock_target_lock(quevo_instance_t* inst, const sockaddr* addr) {
    const std::string key = target_key(addr);
    target_lock* t;
    {
        std::lock_guard<std::mutex> guard(g_targets_lock);
        auto& slot = g_targets[key];
        if (!slot)
            slot = new target_lock;
        t = slot;
        // Counted before the map lock is let go, so the entry cannot be deleted while this thread
        // waits on it.
        ++t->users;
    }
    while (inst_may_connect(inst)) {
        if (t->mutex.try_lock_for(std::chrono::milliseconds(kConnectStepMs)))
            return true;
    }
    target_drop(key);
    return false;
}

void sock_target_unlock(const sockaddr* addr) {
    const std::string key = target_key(addr);
    target_lock* t;
    {
        std::lock_guard<std::mutex> guard(g_targets_lock);
        t = g_targets.at(key);
    }
    // Unlocked before the use is dropped, because dropping the last use deletes the lock.
    t->mutex.unlock();
    target_drop(key);
}

} // namespace quevo
