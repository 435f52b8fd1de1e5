// A main window over the simulator's devices: one server per device ("cam-<i>" on 127.0.0.1
// at the device's port), the first `checked` to be connected.
#pragma once

#include <gtest/gtest.h>

#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"
#include "tests/mainframe/SimFrameTestSupport.h"

namespace simframe {

// Creates the window and waits until the checked servers are connected.
inline bool StartFrame(frametest::FrameFixture& fixture, const devsim::DeviceSimulator& sim,
                       int checked, uint32_t commandTimeoutSeconds = 3) {
    CMainFrame& frame =
        simframetest::CreateFrameOverDevices(fixture, sim, sim.DeviceCount(), checked);
    ConnectionTiming timing = frame.ConnectionManager().GetTiming();
    timing.commandTimeoutSeconds = commandTimeoutSeconds;
    frame.ConnectionManager().SetTiming(timing);
    return frametest::WaitUntil([&] {
        const auto records = frame.Servers().Snapshot();
        for (int i = 0; i < checked; ++i) {
            if (records[static_cast<size_t>(i)]->state.load() != StateConnected) {
                return false;
            }
        }
        return frame.ConnectionManager().IsRunning() != 0;
    });
}

} // namespace simframe
