// The benches' simulated devices in a child process.
#include "bench/ChildDevices.h"

#include "tests/devsim/discovery/DiscoveryResponder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// A pipe read may return fewer bytes than asked for, so this loops until `size` bytes have
// arrived. End of file or an error before that gives false, and the buffer may then be partly
// filled.
bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A discovery device of the bench: MAC 02:5A:3C plus its number, address 10.x.y.z.
devsim::DiscoveryDevice DiscoveryDevice(int index) {
    devsim::DiscoveryDevice device;
    const uint32_t n = static_cast<uint32_t>(index) + 1;
    device.mac = {0x02,
                  0x5A,
                  0x3C,
                  static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 8),
                  static_cast<uint8_t>(n)};
    device.ipAddress = 0x0A000000u | n;
    device.gateway = 0x0A000001u;
    device.subnetMask = 0xFF000000u;
    device.model = "QV-E100";
    device.firmware = "2.4.1";
    return device;
}

} // namespace

bool ChildDevices::Fork(size_t count, const Body& body) {
    int portsPipe[2];
    int controlPipe[2];
    if (pipe(portsPipe) != 0 || pipe(controlPipe) != 0) {
        std::perror("pipe");
        return false;
    }
    child_ = fork();
    if (child_ < 0) {
        std::perror("fork");
        return false;
    }
    if (child_ == 0) {
        close(portsPipe[0]);
        close(controlPipe[1]);
        // Runs until the parent closes its end of the control pipe.
        body([&](const std::vector<uint16_t>& ports) {
            const uint32_t started = static_cast<uint32_t>(ports.size());
            if (write(portsPipe[1], &started, sizeof started) != sizeof started ||
                write(portsPipe[1], ports.data(), ports.size() * sizeof(uint16_t)) !=
                    static_cast<ssize_t>(ports.size() * sizeof(uint16_t))) {
                _exit(1);
            }
            char byte = 0;
            while (read(controlPipe[0], &byte, 1) > 0) {
            }
        });
        _exit(0);
    }
    close(portsPipe[1]);
    close(controlPipe[0]);
    control_ = controlPipe[1];
    uint32_t started = 0;
    if (ReadAll(portsPipe[0], &started, sizeof started)) {
        ports_.resize(started);
        if (!ReadAll(portsPipe[0], ports_.data(), started * sizeof(uint16_t))) {
            ports_.clear();
        }
    }
    close(portsPipe[0]);
    return ports_.size() == count;
}

bool ChildDevices::Start(int count, const devsim::DeviceOptions& options) {
    const bool started = Fork(static_cast<size_t>(count), [&](const Serve& serve) {
        std::vector<uint16_t> ports;
        devsim::DeviceSimulator sim;
        if (sim.AddDevices(count, options) >= 0) {
            for (int i = 0; i < count; ++i) {
                ports.push_back(sim.Port(i));
            }
        }
        serve(ports);
    });
    if (!started) {
        std::fprintf(stderr, "the simulator could not start %d devices\n", count);
    }
    return started;
}

bool ChildDevices::StartDiscovery(int count, int responders, uint16_t port) {
    const bool started = Fork(static_cast<size_t>(responders), [&](const Serve& serve) {
        std::vector<std::unique_ptr<devsim::DiscoveryResponder>> running;
        std::vector<uint16_t> ports;
        for (int r = 0; r < responders; ++r) {
            std::vector<devsim::DiscoveryDevice> devices;
            for (int i = r; i < count; i += responders) {
                devices.push_back(DiscoveryDevice(i));
            }
            running.push_back(std::make_unique<devsim::DiscoveryResponder>(std::move(devices)));
            if (running.back()->Start(port)) {
                ports.push_back(port);
            }
        }
        serve(ports);
    });
    if (!started) {
        std::fprintf(stderr, "the simulator could not answer discovery for %d devices\n", count);
    }
    return started;
}

// The pipe must close before waitpid, because the child exits only on that end of file. Resetting
// both members makes a second call, such as the destructor's, do nothing.
void ChildDevices::Stop() {
    if (control_ >= 0) {
        close(control_);
        control_ = -1;
    }
    if (child_ > 0) {
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

ChildDevices::~ChildDevices() {
    Stop();
}
