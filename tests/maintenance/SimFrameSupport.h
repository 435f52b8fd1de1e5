// A main window over the simulator's devices: one server per device ("cam-<i>" on 127.0.0.1
// at the device's port), the first `checked` to be connected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace simframe {

// Creates the window and waits until the checked servers are connected.
inline bool StartFrame(frametest::FrameFixture& fixture, const devsim::DeviceSimulator& sim,
                       int checked, uint32_t commandTimeoutSeconds = 3) {
    const int count = sim.DeviceCount();
    std::string config = "[GENERAL]\nServer Count=" + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[SERVER_%04d]\n", i);
        config += section;
        config += "Server Name=cam-" + std::to_string(i) + "\nAddress=127.0.0.1\n";
        config += "Port Number=" + std::to_string(sim.Port(i)) + "\nHTTP Port Number=80\n";
        config += "ID=admin\nConnection Checked=" + std::string(i < checked ? "1" : "0") + "\n";
    }
    frametest::WriteFile(fixture.DefaultFile(), config);
    CMainFrame& frame = fixture.Create();
    ConnectionTiming timing = frame.ConnectionManager().GetTiming();
    timing.commandTimeoutSeconds = commandTimeoutSeconds;
    frame.ConnectionManager().SetTiming(timing);
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        ServerUserFields fields = GetUserFields(*record);
        fields.password = "9876";
        SetUserFields(*record, fields);
    }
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
