// A main window over the simulator's devices, for the suites that run the frame against them.
#pragma once

#include <cstdio>
#include <string>

#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace simframetest {

// The section of server `i`: "cam-<i>" on 127.0.0.1 at `port` and `httpPort`, login "admin".
inline std::string ServerSection(int i, uint16_t port, uint16_t httpPort, bool checked) {
    char section[32];
    std::snprintf(section, sizeof section, "[SERVER_%04d]\n", i);
    std::string text = section;
    text += "Server Name=cam-" + std::to_string(i) + "\nAddress=127.0.0.1\n";
    text += "Port Number=" + std::to_string(port) + "\n";
    text += "HTTP Port Number=" + std::to_string(httpPort) + "\n";
    text += "ID=admin\nConnection Checked=" + std::string(checked ? "1" : "0") + "\n";
    return text;
}

// The server list holds no passwords: every record gets the simulator's.
inline void GiveSimulatorPassword(CMainFrame& frame) {
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        ServerUserFields fields = GetUserFields(*record);
        fields.password = "9876";
        SetUserFields(*record, fields);
    }
}

// Writes the program's server list with one server per device for the first `count` devices
// (HTTP port 80), the first `checked` of them to be connected, and creates the window over it.
inline CMainFrame& CreateFrameOverDevices(frametest::FrameFixture& fixture,
                                          const devsim::DeviceSimulator& sim, int count,
                                          int checked) {
    std::string config = "[GENERAL]\nServer Count=" + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        config += ServerSection(i, sim.Port(i), 80, i < checked);
    }
    frametest::WriteFile(fixture.DefaultFile(), config);
    CMainFrame& frame = fixture.Create();
    GiveSimulatorPassword(frame);
    return frame;
}

} // namespace simframetest
