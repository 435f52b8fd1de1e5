// Writes then reads a configuration of many servers in 100 groups; prints the times last.
#include "registry/KdxFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Servers are dealt out in turn, so server 250 goes to group 250 % 100 = 50.
constexpr int kGroups = 100;

// The steady clock keeps a change of the system time out of the measured intervals.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int servers = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--servers") == 0 && i + 1 < argc) {
            servers = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--servers N]\n", argv[0]);
            return 2;
        }
    }
    if (servers < 0) {
        std::fprintf(stderr, "the server count must not be negative\n");
        return 2;
    }

    ServerList list;
    GroupList groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.Add(std::make_unique<Group>("Group " + std::to_string(g)));
    }
    for (int i = 0; i < servers; ++i) {
        auto record = std::make_shared<ServerRecord>();
        const std::string name = "Server " + std::to_string(i);
        SetUserFields(*record,
                      ServerUserFields{name,
                                       "10." + std::to_string(i / 65536 % 256) + "." +
                                           std::to_string(i / 256 % 256) + "." +
                                           std::to_string(i % 256),
                                       "2222", "80", "admin", "pass" + std::to_string(i), i % 2});
        list.Add(record);
        groups.At(static_cast<size_t>(i % kGroups))->AddServerName(name);
    }
    KdxSettings settings;
    settings.options.ddnsServerIp = "10.0.0.53";

    char folder[] = "/tmp/velmoor-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/Velmoor.kdx";

    auto start = std::chrono::steady_clock::now();
    std::string error;
    const bool saved = WriteKdxFile(path, KdxScope::Full, list, groups, settings, &error);
    const double saveSeconds = SecondsSince(start);

    ServerList readList;
    Group root;
    GroupList readGroups;
    KdxSettings readSettings;
    start = std::chrono::steady_clock::now();
    const bool loaded = ReadKdxFile(path, KdxScope::Full, readList, root, readGroups,
                                    readSettings) == KdxReadStatus::Read;
    const double loadSeconds = SecondsSince(start);

    ::unlink(path.c_str());
    ::rmdir(folder);
    if (!saved || !loaded || readList.Size() != static_cast<size_t>(servers) ||
        readGroups.Size() != kGroups) {
        std::fprintf(stderr, "round trip failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("servers=%d save_s=%.3f load_s=%.3f\n", servers, saveSeconds, loadSeconds);
    return 0;
}
