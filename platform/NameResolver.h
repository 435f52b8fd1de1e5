// Host names resolved on a thread of their own, so that a caller can stop waiting and leave a
// slow resolver behind: what that lookup finds later is dropped.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class ResolveResult {
    kResolved,  // `numeric` holds the address
    kFailed,    // the name has no address
    kAbandoned, // the caller stopped waiting; the lookup goes on alone and its result is dropped
};

// The lookup itself: the first stream-socket address of `host` as numeric text, IPv4 only for
// "localhost"; false when there is none. It may block for as long as the resolver takes.
using NameLookup = bool (*)(const std::string& host, std::string& numeric);

// The address of `host` as numeric text. An IPv4 or IPv6 address is returned as it stands, at
// once. A name is looked up on a detached thread that owns what it uses, and is waited for as
// long as `keepWaiting()` holds (asked every `stepMs`).
ResolveResult ResolveHostName(const std::string& host, std::string& numeric,
                              const std::function<bool()>& keepWaiting, int stepMs = 50);

// Replaces the lookup that later resolutions use (a stand-in resolver for tests); nullptr
// restores the system's. Returns the one it replaces.
NameLookup SetNameLookup(NameLookup lookup);

} // namespace platform
