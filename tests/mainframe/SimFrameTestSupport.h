// A main window over the simulator's devices, for the suites that run the frame against them.
#pragma once

#include <cstdio>
#include <string>

#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace simframetest {

// Writes the program's server list with one server per device for the first `count` devices
// ("cam-<i>" on 127.0.0.1 at the device's port, login "admin"), the first `checked` of them
// to be connected, and creates the window over it. The list holds no passwords: every record
// gets the simulator's.
inline CMainFrame& CreateFrameOverDevices(frametest::FrameFixture& fixture,
                                          const devsim::DeviceSimulator& sim, int count,
                                          int checked) {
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
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        ServerUserFields fields = GetUserFields(*record);
        fields.password = "9876";
        SetUserFields(*record, fields);
    }
    return frame;
}

} // namespace simframetest
