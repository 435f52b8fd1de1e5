// A main window over simulated devices that also serve their HTTP interface, for the suites of
// the MAC address change and the factory reset except network settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "connection/DeviceHttp.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/SimHttp.h"
#include "tests/mainframe/FrameTestSupport.h"
#include "tests/mainframe/SimFrameTestSupport.h"

namespace httptest {

class HttpDevices : public testing::Test {
  protected:
    // `count` devices, each with its HTTP interface; server i is checked when i < checked. A
    // group "G" holds the servers listed in `groupMembers`.
    void Start(int count, int checked, const std::vector<int>& groupMembers = {}) {
        ASSERT_EQ(sim.AddDevices(count), 0);
        std::string config = "[GENERAL]\nServer Count=" + std::to_string(count) +
                             "\nGroup Count=" + (groupMembers.empty() ? "0" : "1") + "\n";
        for (int i = 0; i < count; ++i) {
            http.push_back(std::make_unique<devsim::SimHttp>(sim, i));
            ASSERT_NE(http.back()->Port(), 0);
            config += simframetest::ServerSection(i, sim.Port(i), http.back()->Port(), i < checked);
        }
        if (!groupMembers.empty()) {
            config +=
                "[GROUP_0000]\nGroup Name=G\nEntry Count=" + std::to_string(groupMembers.size()) +
                "\n";
            for (size_t i = 0; i < groupMembers.size(); ++i) {
                char key[32];
                std::snprintf(key, sizeof key, "Entry %04zu=", i);
                config += key + std::string("cam-") + std::to_string(groupMembers[i]) + "\n";
            }
        }
        frametest::WriteFile(fixture.DefaultFile(), config);
        simframetest::GiveSimulatorPassword(fixture.Create());
        saved = GetDeviceHttpTiming();
        SetDeviceHttpTiming({2000, 1500});
    }
    void TearDown() override {
        if (fixture.frame) {
            SetDeviceHttpTiming(saved);
        }
    }

    CMainFrame& Frame() { return *fixture.frame; }
    ServerRecordPtr Server(int i) { return Frame().Servers().Snapshot()[static_cast<size_t>(i)]; }
    bool WaitConnected(int i) {
        return frametest::WaitUntil([&] { return Server(i)->state.load() == StateConnected; });
    }

    devsim::DeviceSimulator sim;
    std::vector<std::unique_ptr<devsim::SimHttp>> http;
    frametest::FrameFixture fixture;
    DeviceHttpTiming saved;
};

} // namespace httptest
