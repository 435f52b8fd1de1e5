// Simulated devices in a child process, forked before the bench starts any thread, so that the
// bench's CPU and memory figures are its own. The devices run until the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/devsim/DeviceSimulator.h"

class ChildDevices {
  public:
    ChildDevices() = default;
    ~ChildDevices(); // ends the child and waits for it
    ChildDevices(const ChildDevices&) = delete;
    ChildDevices& operator=(const ChildDevices&) = delete;

    // Starts `count` devices with `options` on 127.0.0.1; false (said on standard error) when
    // the child could not start them all.
    bool Start(int count, const devsim::DeviceOptions& options);
    // Starts `count` devices that answer IP discovery on UDP `port` (0.0.0.0, replies to
    // 127.255.255.255), shared out over `responders` sockets; false (said on standard error)
    // when the child could not start them all.
    bool StartDiscovery(int count, int responders, uint16_t port);
    // The devices' ports, in device order.
    const std::vector<uint16_t>& Ports() const { return ports_; }
    // Ends the child now (the destructor's work, for a bench that measures after it).
    void Stop();

  private:
    // What the child runs: it starts its devices, then calls `serve` with their ports, which
    // returns when the parent ends the child.
    using Serve = std::function<void(const std::vector<uint16_t>& ports)>;
    using Body = std::function<void(const Serve& serve)>;
    // Forks a child that runs `body`; true when it started `count` ports' worth.
    bool Fork(size_t count, const Body& body);

    pid_t child_ = -1;
    int control_ = -1; // closing it ends the child
    std::vector<uint16_t> ports_;
};
