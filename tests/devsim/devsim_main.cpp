// devsim: runs simulated devices on 127.0.0.1 until SIGINT or SIGTERM, for demos and manual
// tests of the console. Prints one line per device with the port it listens on.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/FaultPlan.h"
#include "tests/devsim/SimHttp.h"
#include "tests/devsim/discovery/DiscoveryResponder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Usage() {
    std::fprintf(stderr, "usage: devsim [--count N] [--base-port P] [--login ID] [--password PW]\n"
                         "              [--mode 0|1|2] [--channels N] [--mac XX:XX:XX:XX:XX:XX]\n"
                         "              [--model TEXT] [--firmware TEXT] [--discovery-port P]\n"
                         "              [--http] [--camera]\n"
                         "base port 0 (the default) gives every device an ephemeral port;\n"
                         "discovery port 0 answers IP discovery on a free UDP port.\n"
                         "--http gives every device its HTTP interface on an ephemeral port.\n"
                         "--camera sends live video and audio on every session.\n"
                         "DEVSIM_PASSWORD in the environment sets the password without showing it\n"
                         "in the process list.\n");
    std::fputs(devsim::FaultOptionsUsage(), stderr);
}

// Accepts a whole decimal number within low and high, both included. An empty text or trailing
// characters, as in "12x", fail, and *out is then left alone. A number too large for long is
// clamped by strtol and so fails the range check here.
bool ParseNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// The extra %c catches trailing text: "02:00:00:00:00:01" converts 6 items, the same text with an
// "x" after it converts 7 and is refused. The bytes are written only after the whole text has
// matched.
bool ParseMac(const char* text, std::array<uint8_t, 6>* mac) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        (*mac)[static_cast<size_t>(i)] = static_cast<uint8_t>(b[i]);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    devsim::DeviceOptions options;
    // A device log as the demo shows it, one line wider than the log dialog.
    options.logText = "2026-12-30 08:00:01 System started\n2026-12-30 08:00:03 Network up\n"
                      "2026-12-30 08:00:04 RTSP server listening on port 554 for 2 streams "
                      "(primary 1920x1080 H.264, secondary 720x480 MJPEG)\n"
                      "2026-12-30 08:00:09 NTP time set from pool.ntp.org\n";
    // A long run keeps a bounded recording and no firmware images.
    options.maxRecorded = 1000;
    options.keepFirmwareBytes = false;
    // Read before the command line, so --password overrides it. An empty variable counts as unset.
    if (const char* password = std::getenv("DEVSIM_PASSWORD"); password && *password) {
        // The same limit of 15 characters that --login and --password apply below.
        if (std::strlen(password) > 15) {
            std::fprintf(stderr, "devsim: DEVSIM_PASSWORD is longer than 15 characters\n");
            return 2;
        }
        options.password = password;
    }
    long count = 1;
    long basePort = 0;
    long discoveryPort = -1; // no discovery responder
    devsim::FaultPlan faults;
    bool http = false;
    bool camera = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        if (arg == "--http") {
            http = true;
            continue;
        }
        if (arg == "--camera") {
            camera = true;
            continue;
        }
        // The parser sees all remaining arguments and returns how many it used: 0 means the option
        // is not one of its own, a negative number that it is malformed.
        if (const int used = devsim::ParseFaultOption(argc - i, argv + i, faults); used != 0) {
            if (used < 0) {
                std::fprintf(stderr, "devsim: bad option %s\n", arg.c_str());
                Usage();
                return 2;
            }
            // The loop's own increment covers one argument, so an option that used 2 moves the
            // index by 1 here.
            i += used - 1;
            continue;
        }
        // Every option from here on takes exactly one value. As the last argument it has none, ok
        // starts out false, and the option is reported as bad.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        // Each branch checks first and assigns last: the comma expression stores the value and
        // yields true, and && keeps it from running when a check failed.
        bool ok = value != nullptr;
        if (arg == "--count")
            ok = ok && ParseNumber(value, 1, 20000, &count);
        else if (arg == "--base-port")
            ok = ok && ParseNumber(value, 0, 65535, &basePort);
        else if (arg == "--login")
            ok = ok && std::strlen(value) <= 15 && (options.loginId = value, true);
        else if (arg == "--password")
            ok = ok && std::strlen(value) <= 15 && (options.password = value, true);
        else if (arg == "--mode")
            ok = ok && ParseNumber(value, 0, 2, &number) &&
                 (options.systemMode = static_cast<uint32_t>(number), true);
        else if (arg == "--channels")
            ok = ok && ParseNumber(value, 0, 4096, &number) &&
                 (options.channelCount = static_cast<int32_t>(number), true);
        else if (arg == "--mac")
            ok = ok && ParseMac(value, &options.mac);
        else if (arg == "--model")
            ok = ok && (options.model = value, true);
        else if (arg == "--firmware")
            ok = ok && (options.firmwareVersion = value, true);
        else if (arg == "--discovery-port")
            ok = ok && ParseNumber(value, 0, 65535, &discoveryPort);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "devsim: bad option %s\n", arg.c_str());
            Usage();
            return 2;
        }
        // Steps over the value just used.
        ++i;
    }

    // Signals are taken by sigwait below, so block them before any thread starts.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Threads inherit the mask of the thread that creates them. With a signal left unblocked, its
    // default action would end the process before the summary is printed. A signal that arrives
    // during the setup stays pending, and sigwait then returns at once.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    devsim::DeviceSimulator sim;
    // Receives the port that could not be opened, for the message below.
    uint16_t failed = 0;
    int first =
        sim.AddDevices(static_cast<int>(count), options, static_cast<uint16_t>(basePort), &failed);
    if (first < 0) {
        std::fprintf(stderr, "devsim: could not listen on 127.0.0.1:%u\n", failed);
        return 1;
    }
    std::vector<devsim::DiscoveryDevice> described;
    // Declared after sim, as the fault runner is further down, so these objects, which were handed
    // sim, are destroyed before it.
    std::vector<std::unique_ptr<devsim::SimHttp>> httpServers;
    // The devices just added are numbered consecutively from first.
    for (int d = first; d < first + count; ++d) {
        // The description is built from the options the simulator holds for this device, not from
        // the shared command-line options.
        devsim::DeviceOptions o = sim.Options(d);
        std::printf("device %d listening on 127.0.0.1:%u\n", d, sim.Port(d));
        if (camera)
            sim.StartCamera(d);
        if (http) {
            httpServers.push_back(std::make_unique<devsim::SimHttp>(sim, d));
            if (httpServers.back()->Port() == 0) {
                std::fprintf(stderr, "devsim: no HTTP port for device %d\n", d);
                return 1;
            }
            std::printf("device %d http on 127.0.0.1:%u\n", d, httpServers.back()->Port());
        }
        devsim::DiscoveryDevice info;
        info.mac = o.mac;
        info.ipAddress = 0x7F000001;
        info.subnetMask = 0xFF000000;
        info.basePort = sim.Port(d);
        info.model = o.model;
        info.firmware = o.firmwareVersion;
        described.push_back(info);
    }
    // Output to a pipe or file is buffered in full, and the program soon blocks in sigwait.
    // Without the flush, a script waiting for the port lines would not see them until exit.
    std::fflush(stdout);

    std::unique_ptr<devsim::DiscoveryResponder> responder;
    // From here on -1 still means no responder, while 0 is replaced by a real port, so that the
    // line printed below names the one in use.
    if (discoveryPort == 0) {
        discoveryPort = devsim::FreeUdpPort();
    }
    if (discoveryPort > 0) {
        // The responder works on its own copy of the list, so a set-network request changes what
        // discovery reports and not the devices in sim.
        responder = std::make_unique<devsim::DiscoveryResponder>(described);
        if (!responder->Start(static_cast<uint16_t>(discoveryPort))) {
            std::fprintf(stderr, "devsim: could not answer discovery on port %ld\n", discoveryPort);
            return 1;
        }
        std::printf("discovery on udp port %ld\n", discoveryPort);
        std::fflush(stdout);
    }

    std::unique_ptr<devsim::FaultRunner> faultRunner;
    // With no fault requested there is no runner, and no summary at the end.
    if (faults.Any()) {
        faultRunner =
            std::make_unique<devsim::FaultRunner>(sim, faults, first, static_cast<int>(count));
    }

    int signal = 0;
    // The main thread sleeps here for the whole run; the simulator's work goes on in other
    // threads.
    sigwait(&stop, &signal);
    if (responder)
        responder->Stop();
    if (faultRunner) {
        // The summary is copied out first, because the reset destroys the runner.
        const std::string summary = faultRunner->Summary();
        faultRunner.reset();
        std::printf("%s\n", summary.c_str());
    }
    return 0;
}
