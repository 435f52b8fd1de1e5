// The simulated camera with several sessions: a reader that falls behind loses frames and
// never holds back the others.
#include "tests/devsim/DeviceSimulator.h"
#include "tests/devsim/tests/TestClient.h"

#include "quevo/include/quevo_wire.h"

#include <gtest/gtest.h>

#include <chrono>

namespace devsim {
namespace {

constexpr int kVideo = 2; // the session's video data connection

TEST(DevsimCamera, AReaderThatFallsBehindLosesFramesWithoutHoldingBackTheOthers) {
    DeviceSimulator sim;
    DeviceOptions options;
    options.params[0x0202] = {17}; // 1920 x 1080, so the connections fill in seconds
    const int dev = sim.AddDevice(options);
    TestClient stalled; // never reads its data connections
    TestClient reader;
    ASSERT_TRUE(stalled.Open(sim.Port(dev)));
    ASSERT_TRUE(reader.Open(sim.Port(dev)));
    ASSERT_TRUE(
        sim.WaitUntil([&] { return sim.OpenSessions(dev) == 2; }, std::chrono::seconds(20)));
    sim.StartCamera(dev);

    // Many times what the stalled session's connection holds (the camera's fixed send buffer
    // and the reader's receive buffer): a camera that waited for it would stop long before.
    constexpr size_t kBytes = 2 * 1024 * 1024;
    size_t bytes = 0;
    size_t frames = 0;
    std::vector<uint8_t> packet;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (bytes < kBytes && std::chrono::steady_clock::now() < deadline &&
           reader.ReadMedia(kVideo, &packet, 10000)) {
        if (frames == 0) {
            EXPECT_NE(quevo_get_u32(packet.data() + 28) & QUEVO_PACK_FLAG_KEY, 0u);
        }
        bytes += packet.size();
        ++frames;
    }
    EXPECT_GE(bytes, kBytes) << frames << " frames";
    EXPECT_GT(sim.CameraFramesDropped(dev), 0u);

    // The stalled session, read at last, resumes at a key frame after what it lost.
    std::vector<uint32_t> kept;
    bool keyAfterGap = false;
    while (!keyAfterGap && kept.size() < 1000 && stalled.ReadMedia(kVideo, &packet, 5000)) {
        const uint32_t index = quevo_get_u32(packet.data() + 16);
        const bool key = (quevo_get_u32(packet.data() + 28) & QUEVO_PACK_FLAG_KEY) != 0;
        if (!kept.empty() && index != (kept.back() + 1) % 60) {
            EXPECT_TRUE(key) << "frame " << index << " after " << kept.back();
            keyAfterGap = true;
        }
        kept.push_back(index);
    }
    EXPECT_TRUE(keyAfterGap);
}

} // namespace
} // namespace devsim
