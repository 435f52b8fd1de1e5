// The small HTTP interface of one simulated device on 127.0.0.1: the MAC address change and
// the factory reset except network settings, each a GET with Basic authorization checked
// against the device's login. It records every request and carries an accepted one out: a new
// MAC address is reported from the next login on, a reset restarts the device.
#pragma once

#include "tests/devsim/DeviceSimulator.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

// One request as the device received it.
struct HttpRequestRecord {
    std::string raw;         // the bytes up to and including the empty line
    std::string path;        // of the request line
    std::string host;        // value of the Host line
    bool authorized = false; // the Basic credentials matched the device's login
    int status = 0;          // the status code answered, 0 when none
};

// Ways the interface misbehaves; take effect for the next connection.
struct HttpFaults {
    bool silent = false;            // read the request, never answer, keep the connection open
    bool closeWithoutReply = false; // read the request and close
    std::string reply;              // when not empty: sent instead of the normal reply
    int replyDelayMs = 0;           // the answer goes out this much later
};

class SimHttp {
  public:
    // Listens on `port` (0: an ephemeral one) for device `device` of `sim`; Port() is 0 when
    // the port cannot be had.
    SimHttp(DeviceSimulator& sim, int device, uint16_t port = 0);
    ~SimHttp(); // closes the connections and joins the threads
    SimHttp(const SimHttp&) = delete;
    SimHttp& operator=(const SimHttp&) = delete;

    uint16_t Port() const;
    void SetFaults(const HttpFaults& faults);

    std::vector<HttpRequestRecord> Requests() const;
    // Waits until `count` requests were received; false after `timeout`.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
