// Test side of media receive: a consumer that records what the library delivers, and a client
// session of the library to a raw-socket device.
#pragma once

#include "quevo/include/quevo.h"
#include "tests/quevo/RawDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// One delivery as a test inspects it later: header and payload are held by value, so a piece stays
// usable after the callback has returned.
struct DeliveredPiece {
    intptr_t peer;
    int chnl;
    int mt;
    quevo_frame_header_t hdr;
    Bytes bytes;
};

class MediaSink {
  public:
    static int Rcv(void* user, intptr_t peer, int chnl, int mt, char* buff, int size, char* hdr,
                   int) {
        // The user pointer must be the sink given at registration, and that sink must outlive the
        // last delivery.
        auto* self = static_cast<MediaSink*>(user);
        DeliveredPiece p{peer, chnl, mt, *reinterpret_cast<quevo_frame_header_t*>(hdr),
                         Bytes(buff, buff + size)};
        std::lock_guard<std::mutex> lock(self->m_);
        self->pieces_.push_back(std::move(p));
        self->cv_.notify_all();
        return 0;
    }
    // Waits until at least n pieces of media type mt arrived.
    bool WaitCount(int mt, size_t n, int timeout_ms = 30000) {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate runs with m_ held and is checked before the first wait, so pieces that
        // came earlier count too.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return CountLocked(mt) >= n; });
    }
    size_t Count(int mt) {
        std::lock_guard<std::mutex> lock(m_);
        return CountLocked(mt);
    }
    std::vector<DeliveredPiece> Pieces(int mt) {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<DeliveredPiece> out;
        for (const DeliveredPiece& p : pieces_)
            if (p.mt == mt)
                out.push_back(p);
        return out;
    }

  private:
    // Callers must hold m_. Count() can't stand in for this inside WaitCount(), because std::mutex
    // isn't recursive.
    size_t CountLocked(int mt) const {
        size_t n = 0;
        for (const DeliveredPiece& p : pieces_)
            n += p.mt == mt ? 1 : 0;
        return n;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<DeliveredPiece> pieces_;
};

// A client-role instance with one session to a raw device.
struct MediaSession {
    // Declared first, so it is listening and knows its port before the constructor body connects.
    RawDevice dev;
    quevo_instance_t* inst = nullptr;
    intptr_t peer = 0;
    RawSession raw;

    MediaSession() {
        quevo_params_t p{};
        p.port = static_cast<uint32_t>(dev.Port());
        p.role = QUEVO_ROLE_CLIENT;
        p.timeout = 5;
        int err = -1;
        inst = quevo_create(&p, nullptr, nullptr, 16, &err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(quevo_connect_server(inst, "127.0.0.1", dev.Port(), &peer, nullptr, nullptr), 0);
        // The connections made by the connect call wait in the listen backlog until they are taken
        // here, so one thread can play both sides.
        raw = dev.Accept();
    }
    ~MediaSession() {
        // Close() leaves the descriptors at -1, so the second Close() in raw's destructor does
        // nothing.
        raw.Close();
        quevo_term(inst);
    }
};
