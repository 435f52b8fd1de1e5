// The upgrade dialog's record steps against the connection manager and the simulator: what
// the servers receive is the checked image, and ending the dialog mid-transfer stops every
// sender before the servers are let go.
#include "maintenance/FirmwareImage.h"
#include "maintenance/UpgradeSteps.h"
#include "tests/connection/manager/ManagerFixture.h"

#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace manager_test;

namespace {

// A valid firmware file of `size` bytes with a version header, removed with the object.
class UpqFile {
  public:
    // The size seeds the generator, so the same size always gives the same bytes and a failure can
    // be repeated. The header and its end mark overwrite the first 16 bytes, so `size` must be at
    // least 16.
    explicit UpqFile(size_t size) : bytes_(size) {
        std::mt19937 random(static_cast<uint32_t>(size));
        for (uint8_t& byte : bytes_) {
            byte = static_cast<uint8_t>(random());
        }
        const uint8_t header[] = {0x15, 0x03, 0x12, 0x20, 59, 0, 0, 0, 0, 0, 0, 0, '9', '.', '1'};
        std::copy(std::begin(header), std::end(header), bytes_.begin());
        // The header fills bytes 0 to 14, with the version text "9.1" at 12 to 14. This zero ends
        // that text; without it the random bytes behind would run on into the version.
        bytes_[15] = 0;
        // mkstemp writes the final name over the X characters, so it needs a writable array, and
        // the name can be kept only after the call.
        char path[] = "/tmp/velmoor-upgrade-XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_EQ(::write(fd, bytes_.data(), bytes_.size()), static_cast<ssize_t>(size));
        ::close(fd);
        path_ = path;
    }
    ~UpqFile() { ::unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }
    // Taken from the bytes in memory with the simulator's own function, so it can be compared both
    // with what a device received and with what the image loader computed.
    uint64_t Hash() const { return devsim::FirmwareHash(bytes_.data(), bytes_.size()); }

  private:
    std::vector<uint8_t> bytes_;
    std::string path_;
};

std::unique_ptr<FirmwareImage> LoadImage(const UpqFile& file) {
    // Starting from a failure value means that a loader which never sets the result can't pass as
    // a success. The image may be null, so callers check it before use.
    FirmwareLoad load = FirmwareLoad::OpenFailed;
    auto image = FirmwareImage::Load(file.Path(), &load);
    EXPECT_EQ(load, FirmwareLoad::Loaded);
    return image;
}

} // namespace

// Runs the full order of an upgrade: connect, switch the manager to upgrade mode, prepare each
// record, wait for the end, release the records, and leave upgrade mode. Releasing comes only
// after UpgradeSendersStopped is true.
TEST_F(ManagerTest, PreparedServersReceiveTheCheckedImage) {
    devsim::DeviceOptions options;
    options.timing.firmwareUpdateMs = 300;
    options.timing.restartRefuseMs = 200;
    const std::vector<ServerRecordPtr> records = AddServers(2, options);
    UpqFile file(50000);
    const auto image = LoadImage(file);
    ASSERT_TRUE(image);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    manager.SetUpgradeMode(1);
    for (const ServerRecordPtr& record : records) {
        ASSERT_TRUE(PrepareServerUpgrade(*record, *image));
    }
    EXPECT_TRUE(UpgradeInProgress(records));
    for (size_t i = 0; i < records.size(); ++i) {
        // Records and simulator devices share the same index. Byte count and hash together show
        // that the device got the whole image unchanged, and the image's own hash ties the loaded
        // copy to the file.
        ASSERT_TRUE(WaitUntil([&] { return records[i]->upgradeState == UPGRADE_SUCCEEDED; }));
        const devsim::FirmwareStatus firmware = sim.Firmware(static_cast<int>(i));
        EXPECT_EQ(firmware.received, 50000u);
        EXPECT_EQ(firmware.hash, file.Hash());
        EXPECT_EQ(image->Hash(), file.Hash());
    }
    EXPECT_FALSE(UpgradeInProgress(records));
    EXPECT_TRUE(UpgradeSendersStopped(records));
    ReleaseServerUpgrades(records);
    manager.SetUpgradeMode(0);
    for (const ServerRecordPtr& record : records) {
        EXPECT_EQ(record->upgradeSelected.load(), 0);
        EXPECT_EQ(record->upgradeFile.load(), -1);
    }
}

TEST_F(ManagerTest, StoppingMidTransferEndsEverySenderBeforeRelease) {
    const std::vector<ServerRecordPtr> records = AddServers(2);
    for (int device = 0; device < 2; ++device) {
        const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdFirmwareBlock, 20);
        sim.AddReplyRule(device, slow);
    }
    UpqFile file(4088 * 400);
    const auto image = LoadImage(file);
    ASSERT_TRUE(image);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    manager.SetUpgradeMode(1);
    for (const ServerRecordPtr& record : records) {
        ASSERT_TRUE(PrepareServerUpgrade(*record, *image));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return sim.CountReceived(0, devsim::kCmdFirmwareBlock) >= 3 &&
               sim.CountReceived(1, devsim::kCmdFirmwareBlock) >= 3;
    }));

    ASSERT_TRUE(WaitUntil([&] {
        StopServerUpgrades(manager, records);
        return UpgradeSendersStopped(records);
    }));
    ReleaseServerUpgrades(records);
    manager.SetUpgradeMode(0);
    const size_t blocks0 = sim.CountReceived(0, devsim::kCmdFirmwareBlock);
    const size_t blocks1 = sim.CountReceived(1, devsim::kCmdFirmwareBlock);
    for (const ServerRecordPtr& record : records) {
        EXPECT_EQ(record->upgradeState.load(), UPGRADE_FILEREAD_FAILED);
        EXPECT_EQ(record->upgradeFile.load(), -1);
        EXPECT_LT(record->upgradeBytesSent.load(), image->Size());
    }
    // Nothing more is sent once the senders have stopped.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), blocks0);
    EXPECT_EQ(sim.CountReceived(1, devsim::kCmdFirmwareBlock), blocks1);
    EXPECT_LT(blocks0, 400u);
}

// Preparing and stopping both happen before upgrade mode is on, so no sender has begun. The file
// handle is therefore already -1 right after the stop.
TEST_F(ManagerTest, StoppingBeforeTheWorkerStartsSendsNothing) {
    const ServerRecordPtr record = AddServers(1).front();
    UpqFile file(20000);
    const auto image = LoadImage(file);
    ASSERT_TRUE(image);
    StartManager();
    ASSERT_TRUE(WaitConnected({record}));
    ASSERT_TRUE(PrepareServerUpgrade(*record, *image));
    StopServerUpgrades(manager, {record});
    EXPECT_EQ(record->upgradeFile.load(), -1);
    // The worker takes its turn in upgrade mode and finds no file to send.
    manager.SetUpgradeMode(1);
    ASSERT_TRUE(WaitUntil([&] { return UpgradeSendersStopped({record}); }));
    EXPECT_EQ(record->upgradeState.load(), UPGRADE_FILEREAD_FAILED);
    ReleaseServerUpgrades({record});
    manager.SetUpgradeMode(0);
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdFirmwareBlock), 0u);
}
