// The simulator's event loop: listening sockets, grouping of a session's four connections,
// message framing, buffered writes and timers, all on one epoll thread.
#include "tests/devsim/SimCore.h"

#include "quevo/include/quevo_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {
namespace {

// Run sleeps in epoll_wait without the lock, then holds mu for a whole pass: ready descriptors are
// looked up in fds and dispatched, due timers run, and sessions marked for closing are destroyed
// last. Accepted sockets fill the pending session; once it has four, buffered bytes go through
// ParseMessages to HandleMessage. Write sends what it can and leaves the rest to OnConnWritable.
// Handlers mark sessions with CloseSessionLater so that references held by their callers stay
// valid. Timers capture indexes and session numbers and look them up again when they run.
constexpr size_t kMaxPendingOut = 4u << 20; // a console that reads nothing loses its session
constexpr size_t kReadChunk = 65536;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Returns a bound socket that is not yet listening, or -1. SO_REUSEADDR lets OpenListener bind a
// second socket to the port its probe still holds, and lets a port be bound again while old
// connections linger in TIME_WAIT.
int BoundSocket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// False once the peer has closed or reset the connection.
bool Alive(int fd) {
    uint8_t probe;
    // MSG_PEEK leaves the byte for the real reader. A result of 0 is end of stream; "would block"
    // means open but idle.
    ssize_t n = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

} // namespace

// The map decides between adding and modifying, so it must match the epoll set exactly: a leftover
// entry for a closed descriptor would turn the registration of its reused number into a failing
// modify.
void DeviceSimulator::Impl::Watch(int fd, uint32_t events, const FdRef& ref) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (fds.count(fd))
        epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
    else
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    fds[fd] = ref;
}

void DeviceSimulator::Impl::Unwatch(int fd) {
    if (fds.erase(fd))
        epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
}

// An explicitly bound port stays reserved while the socket stops listening, so a restarting
// device gets its own port back. An ephemeral port is learnt first, then bound explicitly.
bool DeviceSimulator::Impl::OpenListener(Device& dev, uint16_t port) {
    int probe = -1;
    if (port == 0) {
        probe = BoundSocket(0);
        if (probe < 0)
            return false;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    // The probe stays open until this bind is done, which keeps the system from giving the port to
    // another ephemeral bind in between.
    int fd = BoundSocket(port);
    if (probe >= 0)
        close(probe);
    if (fd < 0)
        return false;
    dev.listenFd = fd;
    dev.port = port;
    dev.listening = false;
    UpdateListening(dev);
    // A device told to refuse connections counts as opened although it is not listening; its port
    // is reserved all the same.
    return dev.listening || dev.faults.refuseConnections;
}

void DeviceSimulator::Impl::UpdateListening(Device& dev) {
    if (dev.listenFd < 0)
        return;
    bool want = !dev.faults.refuseConnections && NowMs() >= dev.refuseUntilMs;
    // A backlog of 0 keeps one unaccepted connection queued and drops further handshakes, so
    // that the console's next connect times out.
    int backlog = dev.faults.acceptConnections < 4 ? 0 : SOMAXCONN;
    if (want && (!dev.listening || backlog != dev.backlog)) {
        if (listen(dev.listenFd, backlog) == 0) {
            dev.listening = true;
            dev.backlog = backlog;
        }
    } else if (!want && dev.listening) {
        // Connecting to AF_UNSPEC takes the socket out of the listening state without closing it,
        // so later handshakes are refused while the bind remains.
        sockaddr unspec{};
        unspec.sa_family = AF_UNSPEC;
        connect(dev.listenFd, &unspec, sizeof unspec);
        dev.listening = false;
    }
    bool arm = dev.listening;
    if (arm && dev.faults.acceptConnections < 4) {
        auto it = dev.sessions.find(dev.pending);
        int have = dev.pending && it != dev.sessions.end() ? it->second->count : 0;
        // The last permitted connection is left in the kernel queue: with acceptConnections at 3,
        // two are accepted, the third completes its handshake unaccepted and the fourth gets no
        // answer. Polling must be off then, since epoll would report the queued one on every pass.
        arm = have < dev.faults.acceptConnections - 1;
    }
    if (arm != dev.acceptArmed || !fds.count(dev.listenFd)) {
        Watch(dev.listenFd, arm ? uint32_t{EPOLLIN} : 0u, FdRef{FdKind::kListen, dev.index, 0, 0});
        dev.acceptArmed = arm;
    }
}

void DeviceSimulator::Impl::OnAccept(Device& dev) {
    for (;;) {
        Session* s = nullptr;
        if (dev.pending) {
            auto it = dev.sessions.find(dev.pending);
            if (it != dev.sessions.end())
                s = it->second.get();
        }
        // Same rule as in UpdateListening: below 4, one connection fewer is accepted than the
        // fault allows, because the queue holds the last.
        int limit = dev.faults.acceptConnections < 4 ? dev.faults.acceptConnections - 1 : 4;
        if (s && s->count >= limit)
            break;
        if (!s && limit <= 0)
            break;
        int fd = accept4(dev.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // Connections of an earlier attempt that the console has given up, queued or already in
        // the pending group, would shift the next session's connections.
        if (!Alive(fd)) {
            close(fd);
            continue;
        }
        if (s) {
            bool groupAlive = !s->closing;
            for (int i = 0; i < s->count; ++i)
                groupAlive = groupAlive && Alive(s->conn[i].fd);
            if (!groupAlive) {
                // Closing directly is possible here because s is reset right after and no caller
                // holds this session. CloseSession also clears dev.pending, so the new connection
                // starts a fresh group as its connection 0.
                s->closing = true;
                CloseSession(dev, s->number);
                s = nullptr;
            }
        }
        if (!s) {
            auto fresh = std::make_unique<Session>();
            fresh->number = dev.nextSession++;
            s = fresh.get();
            dev.pending = s->number;
            dev.sessions[s->number] = std::move(fresh);
            int number = s->number;
            int index = dev.index;
            After(dev.opt.timing.incompleteSessionMs, [this, index, number] {
                Device& d = *devices[index];
                auto it = d.sessions.find(number);
                // A session that filled up in time, or is already gone, is left alone.
                if (it != d.sessions.end() && it->second->count < 4)
                    CloseSessionLater(d, *it->second);
            });
        }
        // The role is simply the arrival position, so the order of accepts decides what each
        // connection is used for.
        int role = s->count++;
        s->conn[role].fd = fd;
        Watch(fd, EPOLLIN, FdRef{FdKind::kConn, dev.index, s->number, role});
        if (s->count == 4) {
            dev.pending = 0;
            // Requests may have arrived before the group was complete. They were only buffered,
            // and without this call they would wait until more bytes came in.
            ParseMessages(dev, *s, kConnRequests);
        }
    }
    UpdateListening(dev);
}

void DeviceSimulator::Impl::OnConnReadable(Device& dev, Session& s, int conn) {
    Conn& c = s.conn[conn];
    uint8_t buf[kReadChunk];
    // At most 4 * 65536 bytes are taken per event, so one busy peer cannot hold up the loop. Epoll
    // is level-triggered here and reports the remainder again.
    for (int round = 0; round < 4; ++round) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            // Media connections carry nothing the device needs.
            if (conn == kConnRequests || conn == kConnDevice)
                c.in.insert(c.in.end(), buf, buf + n);
            if (static_cast<size_t>(n) < sizeof buf)
                break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        CloseSessionLater(dev, s); // end of stream or a socket error
        return;
    }
    if (s.count == 4)
        ParseMessages(dev, s, conn);
}

void DeviceSimulator::Impl::ParseMessages(Device& dev, Session& s, int conn) {
    Bytes& in = s.conn[conn].in;
    size_t pos = 0;
    while (!s.closing && in.size() - pos >= QUEVO_CMD_HEADER_SIZE) {
        const uint8_t* h = in.data() + pos;
        uint32_t size = quevo_get_u32(h + 8);
        // Checked before waiting for the body, so an oversized length closes the session instead
        // of buffering without end.
        if (size > QUEVO_MAX_CMD_SIZE) {
            CloseSessionLater(dev, s);
            break;
        }
        if (in.size() - pos < QUEVO_CMD_HEADER_SIZE + size)
            break;
        uint32_t start = quevo_get_u32(h);
        uint32_t id = quevo_get_u32(h + 4);
        // The body is copied out, so the handler owns it independently of the input buffer.
        Bytes body(h + QUEVO_CMD_HEADER_SIZE, h + QUEVO_CMD_HEADER_SIZE + size);
        pos += QUEVO_CMD_HEADER_SIZE + size;
        HandleMessage(dev, s, conn, start, id, std::move(body));
    }
    // Consumed bytes are removed once, after the loop. With one whole message and half of the
    // next, pos stops at the second, which moves to the front and waits for the rest.
    if (!s.closing)
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
}

void DeviceSimulator::Impl::Write(Device& dev, Session& s, int conn, const Bytes& bytes) {
    Conn& c = s.conn[conn];
    if (c.fd < 0 || s.closing)
        return;
    size_t done = 0;
    // Direct sending is allowed only with an empty backlog; otherwise new bytes would overtake
    // queued ones and break the message framing.
    if (c.out.empty()) {
        while (done < bytes.size()) {
            ssize_t n =
                send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            CloseSessionLater(dev, s);
            return;
        }
    }
    c.out.insert(c.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    // The limit is 4 * 1048576 = 4194304 unsent bytes per connection.
    if (c.out.size() > kMaxPendingOut) {
        CloseSessionLater(dev, s);
        return;
    }
    if (!c.out.empty() && !c.writing) {
        c.writing = true;
        Watch(c.fd, EPOLLIN | EPOLLOUT, FdRef{FdKind::kConn, dev.index, s.number, conn});
    }
}

void DeviceSimulator::Impl::OnConnWritable(Device& dev, Session& s, int conn) {
    Conn& c = s.conn[conn];
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EPOLLOUT stays on, so the loop calls again when the socket has room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        CloseSessionLater(dev, s);
        return;
    }
    c.writing = false;
    // Write interest is dropped once the backlog is empty, because an idle socket is nearly always
    // writable and would wake the loop without pause.
    Watch(c.fd, EPOLLIN, FdRef{FdKind::kConn, dev.index, s.number, conn});
}

void DeviceSimulator::Impl::CloseSessionLater(Device& dev, Session& s) {
    // The flag makes repeated calls harmless: a session is queued once, and from then on Write and
    // the event dispatch skip it.
    if (s.closing)
        return;
    s.closing = true;
    toClose.emplace_back(dev.index, s.number);
}

void DeviceSimulator::Impl::ProcessCloses() {
    while (!toClose.empty()) {
        auto [device, number] = toClose.back();
        toClose.pop_back();
        CloseSession(*devices[device], number);
    }
}

void DeviceSimulator::Impl::CloseSession(Device& dev, int number) {
    auto it = dev.sessions.find(number);
    if (it == dev.sessions.end())
        return;
    Session& s = *it->second;
    for (Conn& c : s.conn) {
        if (c.fd >= 0) {
            // Must come before close. A media feed may hold a duplicate of this socket, and epoll
            // keeps a registration alive until the last duplicate is closed.
            Unwatch(c.fd);
            close(c.fd);
            c.fd = -1;
        }
    }
    // Only joined sessions count as closed; abandoned or incomplete groups do not.
    if (s.joined)
        ++dev.closed;
    if (dev.pending == number)
        dev.pending = 0;
    dev.sessions.erase(it);
    // Losing the pending group can free room under the accept limit, so the listener may have to
    // be polled again.
    UpdateListening(dev);
}

void DeviceSimulator::Impl::DropAll(Device& dev) {
    // Numbers are collected first because CloseSession erases from the map being walked.
    std::vector<int> numbers;
    for (auto& [number, s] : dev.sessions)
        numbers.push_back(number);
    for (int number : numbers)
        CloseSession(dev, number);
}

void DeviceSimulator::Impl::After(int ms, std::function<void()> run) {
    // Negative delays count as 0. The sequence number makes timers with equal due times run in the
    // order they were added.
    timers.push(Timer{NowMs() + (ms > 0 ? ms : 0), ++timerSeq, std::move(run)});
    // The loop may be asleep with a time-out computed before this timer existed.
    Wake();
}

void DeviceSimulator::Impl::Wake() const {
    uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof one);
    (void)n; // a full counter already wakes the loop
}

void DeviceSimulator::Impl::ScheduleKeepAlive(Device& dev, int session) {
    int index = dev.index;
    After(dev.opt.timing.keepAliveMs, [this, index, session] {
        Device& d = *devices[index];
        auto it = d.sessions.find(session);
        if (it == d.sessions.end() || it->second->closing)
            return;
        // The fault skips only the sending. The timer goes on, so keep-alives resume when the
        // fault is cleared.
        if (!d.faults.stopKeepAlives) {
            Bytes msg(QUEVO_CMD_HEADER_SIZE);
            quevo_put_cmd_header(msg.data(), CMD_KEEP_ALIVE, 0);
            Write(d, *it->second, kConnDevice, msg);
        }
        ScheduleKeepAlive(d, session);
    });
}

void DeviceSimulator::Impl::CloseDevice(Device& dev) {
    DropAll(dev);
    StopTests(dev);
    if (dev.listenFd >= 0) {
        Unwatch(dev.listenFd);
        close(dev.listenFd);
        dev.listenFd = -1;
    }
}

void DeviceSimulator::Impl::Run() {
    epoll_event events[256];
    for (;;) {
        int timeout = 1000;
        {
            std::lock_guard<std::mutex> guard(mu);
            if (stopping)
                return;
            if (!timers.empty()) {
                int64_t wait = timers.top().due - NowMs();
                // An overdue timer gives 0, one due in 250 ms gives 250, and one due in 5 s gives
                // 1000, after which the wait is computed anew.
                timeout = wait < 0 ? 0 : (wait < 1000 ? static_cast<int>(wait) : 1000);
            }
        }
        int n = epoll_wait(epfd, events, 256, timeout);
        std::lock_guard<std::mutex> guard(mu);
        if (stopping)
            return;
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wakeFd) {
                uint64_t count;
                ssize_t r = read(wakeFd, &count, sizeof count);
                (void)r;
                continue;
            }
            // An earlier event in the same batch may have closed this descriptor, so it is looked
            // up again for each event.
            auto it = fds.find(fd);
            if (it == fds.end())
                continue;
            // Copied, since the handlers can change the map and invalidate the iterator.
            FdRef ref = it->second;
            Device& dev = *devices[ref.device];
            if (ref.kind == FdKind::kListen) {
                OnAccept(dev);
            } else if (ref.kind == FdKind::kUdp) {
                OnUdpReadable(dev);
            } else {
                auto s = dev.sessions.find(ref.session);
                if (s == dev.sessions.end() || s->second->closing)
                    continue;
                // Errors and hang-ups take the read path, where recv returns the failure and the
                // session is closed.
                if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    OnConnReadable(dev, *s->second, ref.conn);
                if ((events[i].events & EPOLLOUT) && !s->second->closing)
                    OnConnWritable(dev, *s->second, ref.conn);
            }
        }
        while (!timers.empty() && timers.top().due <= NowMs()) {
            // Copied and popped before the call, because the callback may add timers and reorder
            // the queue. It runs with mu held and must not lock it again.
            std::function<void()> run = timers.top().run;
            timers.pop();
            run();
        }
        // After all events and timers of the pass, when no handler is using a session any more.
        ProcessCloses();
        // Waiting API callers recheck their conditions after each pass, whatever it changed.
        changed.notify_all();
    }
}

} // namespace devsim
