// The manager's sessions read what the devices send on their data connections, so a device's
// media sender never stalls on a connected server.
#include "tests/connection/manager/ManagerFixture.h"

namespace manager_test {
namespace {

TEST_F(ManagerTest, DataConnectionsOfEverySessionKeepFlowing) {
    const int first = sim.AddDevices(3);
    ASSERT_GE(first, 0);
    std::vector<ServerRecordPtr> records;
    for (int device = first; device < first + 3; ++device) {
        records.push_back(AddServer(device));
    }
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    // Far more than the connections' buffers hold: a sender finishes only if its session
    // reads (one that cannot send for 5 s gives up).
    devsim::MediaStreamSettings video;
    video.enabled = true;
    video.frameSize = 200000;
    video.framesPerSecond = 0;
    video.frameLimit = 40;
    devsim::MediaStreamSettings audio;
    audio.enabled = true;
    audio.frameSize = 832;
    audio.framesPerSecond = 0;
    audio.frameLimit = 8000;
    for (int device = first; device < first + 3; ++device) {
        ASSERT_EQ(sim.StartMedia(device, video, audio), 1);
    }
    const auto finished = [&] {
        for (int device = first; device < first + 3; ++device) {
            if (sim.MediaFramesSent(device, 0) < video.frameLimit ||
                sim.MediaFramesSent(device, 1) < audio.frameLimit) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(finished));
    for (int device = first; device < first + 3; ++device) {
        SCOPED_TRACE(device);
        EXPECT_EQ(sim.MediaFramesSent(device, 0), video.frameLimit);
        EXPECT_EQ(sim.MediaFramesSent(device, 1), audio.frameLimit);
    }
    // The sessions stayed up throughout.
    for (const ServerRecordPtr& record : records) {
        EXPECT_EQ(record->state, StateConnected);
        EXPECT_EQ(sink.Count(RecordedEvent::kPosted, WP_CA_DISCONNECTED, record), 0u);
    }
    for (int device = first; device < first + 3; ++device) {
        sim.StopMedia(device);
    }
}

} // namespace
} // namespace manager_test
