// Test side of the library: an instance with recording callbacks and helpers to wait for
// what the receive threads report.
#pragma once

#include "quevo/include/quevo.h"
#include "tests/quevo/RawDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

// What RecordEvent keeps of an event; the pointer and the sizes passed along with it are dropped.
struct EventRecord {
    intptr_t peer;
    int chnl;
    int event;
};

// The body is a copy, so it can be read after the callback has returned.
struct CommandRecord {
    intptr_t peer;
    int chnl;
    uint32_t id;
    Bytes body;
    bool request; // reply buffer given
};

// Callbacks record into this; tests wait on it with a deadline.
class Recorder {
  public:
    void AddEvent(const EventRecord& e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(e);
        cv_.notify_all();
    }
    void AddCommand(CommandRecord c) {
        std::lock_guard<std::mutex> lock(m_);
        commands_.push_back(std::move(c));
        cv_.notify_all();
    }
    int CountEvents(intptr_t peer, int event) {
        std::lock_guard<std::mutex> lock(m_);
        int n = 0;
        for (const EventRecord& e : events_)
            n += (e.peer == peer && e.event == event) ? 1 : 0;
        return n;
    }
    // Returns a copy, so the caller can walk through it while receive threads go on adding.
    std::vector<EventRecord> Events() {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }
    // Searches everything recorded so far, so an event that came before the wait counts too.
    // Nothing is consumed: a second wait for the same event succeeds at once.
    bool WaitEvent(intptr_t peer, int event, int timeout_ms = 20000) {
        return WaitFor(
            [&] {
                for (const EventRecord& e : events_)
                    if (e.peer == peer && e.event == event)
                        return true;
                return false;
            },
            timeout_ms);
    }
    bool WaitCommands(size_t n, int timeout_ms = 20000) {
        return WaitFor([&] { return commands_.size() >= n; }, timeout_ms);
    }
    std::vector<CommandRecord> Commands() {
        std::lock_guard<std::mutex> lock(m_);
        return commands_;
    }

    // What the command callback answers to a request: (reply bytes, result). Empty = none.
    std::function<int(const CommandRecord&, char*, int*)> answer;
    // Guards the answer function and is held while it runs, so tests take it to set the function.
    // It is separate from the lock of the records, which stay readable while an answer blocks.
    std::mutex answer_lock;

  private:
    // The condition runs with the lock held and must read the vectors directly; calling
    // CountEvents from it would lock the same mutex twice. On a timeout the result is the
    // condition's last value.
    bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<EventRecord> events_;
    std::vector<CommandRecord> commands_;
};

inline int RecordEvent(void* user, intptr_t peer, int chnl, int event, char*, int, int, int) {
    static_cast<Recorder*>(user)->AddEvent({peer, chnl, event});
    return 0;
}

inline int RecordCommand(void* user, intptr_t peer, int chnl, uint32_t id, char* body, int size,
                         char* reply, int* reply_size) {
    auto* rec = static_cast<Recorder*>(user);
    // A null reply pointer marks a message that expects no answer; for it the answer function is
    // not asked.
    CommandRecord c{peer, chnl, id, Bytes(body, body + size), reply != nullptr};
    int rc = 0;
    if (reply) {
        std::lock_guard<std::mutex> lock(rec->answer_lock);
        if (rec->answer)
            rc = rec->answer(c, reply, reply_size);
        else
            *reply_size = 0;
    }
    // Recorded after the answer, so an answer that throws leaves no record, and one called twice
    // for a message leaves two.
    rec->AddCommand(std::move(c));
    return rc;
}

// Keep-alive off unless asked for, so exact-byte checks see only the traffic under test.
inline quevo_params_t ClientParams(uint32_t keepalive = 0, uint32_t timeout = 1) {
    quevo_params_t p{};
    p.keepalive = keepalive;
    p.port = 2222;
    p.role = QUEVO_ROLE_CLIENT;
    p.timeout = timeout;
    return p;
}

// One instance in the client role, terminated by the destructor.
class QuevoClient {
  public:
    explicit QuevoClient(const quevo_params_t& params) {
        // Starts at a value other than 0, so a create that never writes it fails the check.
        int error = -1;
        inst = quevo_create(&params, RecordEvent, &rec, 16, &error);
        EXPECT_EQ(error, 0);
    }
    ~QuevoClient() { Term(); }
    // May be called early by a test. Clearing the pointer keeps the destructor from ending the
    // same instance again, and the recorder outlives the callbacks because the destructor body
    // runs before the members go.
    void Term() {
        quevo_term(inst);
        inst = nullptr;
    }
    // All sessions share one recorder, so records are told apart by their peer handle.
    int Connect(int port, intptr_t* peer) {
        return quevo_connect_server(inst, "127.0.0.1", port, peer, RecordCommand, &rec);
    }

    Recorder rec;
    quevo_instance_t* inst = nullptr;
};

// A connected session: the client's handle and the device's four sockets, ACCEPT_ME consumed.
struct Connected {
    intptr_t peer = 0;
    RawSession dev;
    Bytes accept_me;
};

inline Connected ConnectTo(QuevoClient& client, RawDevice& device) {
    Connected c;
    EXPECT_EQ(client.Connect(device.Port(), &c.peer), 0);
    c.dev = device.Accept();
    c.accept_me = ReadExact(c.dev.requests, 20);
    return c;
}
