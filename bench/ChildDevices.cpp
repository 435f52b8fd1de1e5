// The benches' simulated devices in a child process.
#include "bench/ChildDevices.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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

// The device side: runs in the child until the parent closes its end of `control`.
[[noreturn]] void RunDevices(int devices, const devsim::DeviceOptions& options, int portsOut,
                             int control) {
    std::vector<uint16_t> ports;
    {
        devsim::DeviceSimulator sim;
        // On a negative result `ports` stays empty, so the parent receives a count of 0 and its
        // size check fails.
        if (sim.AddDevices(devices, options) >= 0) {
            for (int i = 0; i < devices; ++i) {
                ports.push_back(sim.Port(i));
            }
        }
        // The count goes first so that the parent knows how much follows: 3 devices make 4 + 3 * 2
        // = 10 bytes.
        const uint32_t count = static_cast<uint32_t>(ports.size());
        if (write(portsOut, &count, sizeof count) != sizeof count ||
            write(portsOut, ports.data(), ports.size() * sizeof(uint16_t)) !=
                static_cast<ssize_t>(ports.size() * sizeof(uint16_t))) {
            _exit(1);
        }
        char byte = 0;
        // The parent writes nothing here; the read blocks until its end closes, then returns 0.
        // `sim` must stay in scope until then.
        while (read(control, &byte, 1) > 0) {
        }
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(0);
}

} // namespace

bool ChildDevices::Start(int count, const devsim::DeviceOptions& options) {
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
        // If the child kept this copy of the write end, its own read of `control` would not see
        // end of file.
        close(controlPipe[1]);
        RunDevices(count, options, portsPipe[1], controlPipe[0]);
    }
    // With the parent's copy closed, a child that dies early gives end of file in ReadAll instead
    // of a wait without end.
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
    // After a false return here `child_` and `control_` are still set, so Stop or the destructor
    // ends the child.
    if (ports_.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "the simulator could not start %d devices\n", count);
        return false;
    }
    return true;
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
