// Name lookups that a caller can leave behind: each runs on a detached thread with its state
// shared, so the thread never touches anything of a caller that has gone.
#include "platform/NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

bool SystemLookup(const std::string& host, std::string& numeric) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = host == "localhost" ? AF_INET : AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    const bool ok = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                                NI_NUMERICHOST) == 0;
    freeaddrinfo(found);
    if (ok) {
        numeric = text;
    }
    return ok;
}

std::atomic<NameLookup> g_lookup{&SystemLookup};

bool IsNumericAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// What a lookup thread and its caller share; the last of the two to let go frees it.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    std::string numeric;
};

} // namespace

ResolveResult ResolveHostName(const std::string& host, std::string& numeric,
                              const std::function<bool()>& keepWaiting, int stepMs) {
    if (IsNumericAddress(host)) {
        numeric = host;
        return ResolveResult::kResolved;
    }
    auto shared = std::make_shared<Lookup>();
    try {
        std::thread([shared, host, lookup = g_lookup.load()] {
            std::string address;
            const bool found = lookup(host, address);
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->found = found;
            shared->numeric = std::move(address);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return ResolveResult::kFailed; // no thread to be had: as a name that does not resolve
    }
    std::unique_lock<std::mutex> guard(shared->lock);
    while (!shared->finished) {
        if (!keepWaiting()) {
            return ResolveResult::kAbandoned;
        }
        shared->done.wait_for(guard, std::chrono::milliseconds(stepMs));
    }
    if (!shared->found) {
        return ResolveResult::kFailed;
    }
    numeric = shared->numeric;
    return ResolveResult::kResolved;
}

NameLookup SetNameLookup(NameLookup lookup) {
    return g_lookup.exchange(lookup != nullptr ? lookup : &SystemLookup);
}

} // namespace platform
