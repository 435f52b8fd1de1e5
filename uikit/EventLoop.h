// Waiting on the user interface thread while its events go on being handled.
#pragma once

#include <functional>

namespace uikit {

// Turns the event loop until `condition` holds, at most `timeoutMs`; false on time-out.
bool TurnEventLoopUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace uikit
