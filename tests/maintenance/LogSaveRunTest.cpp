// Save-all-logs runs against simulated devices over loopback.
#include "maintenance/LogSaveRun.h"

#include "maintenance/LogText.h"
#include "tests/connection/manager/ManagerFixture.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace manager_test;
namespace fs = std::filesystem;

// Checks save-all-logs runs by the counts they report and the files they leave. A LogSaveRun
// begins work when constructed and calls the listener from Reports, so tests wait for a finished
// call; the listener and the test share the collected counts under one mutex. The run's threads
// can outlive the run object, which is why teardown stops the manager, waits for those threads and
// only then removes the folder. Reply rules on the simulated devices produce the refusals,
// silences and delays.
struct Reports {
    std::mutex mutex;
    std::vector<LogSaveCounts> progress;
    std::vector<LogSaveCounts> results;
    bool afterCancel = false; // a call came after Cancel returned
    // Set by the test under the mutex, so a listener call falls clearly before or after it.
    bool cancelled = false;

    // The lambda keeps a pointer to this object, so Reports must outlive the threads that may call
    // it. The fixture ensures that by waiting for them in its destructor.
    LogSaveListener Listener() {
        return [this](const LogSaveCounts& counts, bool finished) {
            std::lock_guard<std::mutex> guard(mutex);
            // Sticky: one late call keeps the flag true whatever follows.
            afterCancel = afterCancel || cancelled;
            (finished ? results : progress).push_back(counts);
        };
    }
    size_t Results() {
        std::lock_guard<std::mutex> guard(mutex);
        return results.size();
    }
    LogSaveCounts Result() {
        std::lock_guard<std::mutex> guard(mutex);
        // Before the first finished call this gives default counts, so tests wait on Results
        // first.
        return results.empty() ? LogSaveCounts{} : results.back();
    }
};

class LogSaveRunTest : public ManagerTest {
  protected:
    LogSaveRunTest() {
        // Process id and test name keep parallel test processes out of each other's folders.
        folder = fs::temp_directory_path() /
                 ("logsave-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Runs write into the child folder, which leaves the parent free to show stray files.
        fs::create_directories(folder / "run");
    }
    ~LogSaveRunTest() override {
        // Stopping first releases threads still waiting on a device. Removing the folder before
        // they end could pull it away under a write.
        manager.Stop();
        EXPECT_TRUE(WaitForLogSaveThreads(kWait));
        fs::remove_all(folder);
    }

    std::set<std::string> Files(const fs::path& where) const {
        // Directory order is unspecified; the set makes comparisons independent of it.
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(where)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    static std::string ReadAll(const fs::path& path) {
        // Binary mode keeps CRLF as it is on platforms that translate line ends.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void SetAddress(const ServerRecordPtr& record, const std::string& address) {
        ServerUserFields fields = GetUserFields(*record);
        fields.address = address;
        SetUserFields(*record, fields);
    }

    fs::path folder;
    Reports reports;
};

TEST_F(LogSaveRunTest, CountsEveryKindOfServer) {
    devsim::DeviceOptions options;
    options.logText = "boot\n\nlink up\n";
    std::vector<ServerRecordPtr> connected = AddServers(4, options);
    const ServerRecordPtr offline = AddServer(sim.AddDevice(options), "9876", false);
    // Device 2 refuses the log (a reply larger than any log), device 3 never answers it.
    devsim::ReplyRule refuse;
    refuse.id = devsim::kCmdLog;
    refuse.kind = devsim::ReplyRule::kBody;
    refuse.body.assign(kLogReplySize + 100, 1);
    sim.AddReplyRule(2, refuse);
    devsim::ReplyRule silent;
    silent.id = devsim::kCmdLog;
    silent.kind = devsim::ReplyRule::kNoReply;
    sim.AddReplyRule(3, silent);
    StartManager();
    ASSERT_TRUE(WaitConnected(connected));
    // Changed only after the connection is up, so it affects the file name and not the connecting.
    // The colon becomes an underscore in the name.
    SetAddress(connected[1], "127.0.0.1:second");

    std::vector<ServerRecordPtr> rows = connected;
    // The rows are now device 0, device 1, the offline one, device 2, device 3: a server that is
    // not connected sits in the middle and must not hold up those after it.
    rows.insert(rows.begin() + 2, offline);
    LogSaveSettings settings;
    // Shorter than the 5 second command timeout, so the run's own bound ends the wait for the
    // silent device, which then counts as notConnected and not as failed.
    settings.boundMs = 1500;
    settings.commandTimeoutSeconds = 5;
    LogSaveRun run(manager.GetInstance(), rows, (folder / "run").string(), settings,
                   reports.Listener());
    ASSERT_TRUE(WaitUntil([&] { return reports.Results() == 1; }));
    const LogSaveCounts result = reports.Result();
    EXPECT_EQ(result.total, 5);
    EXPECT_EQ(result.saved, 2);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.notConnected, 2); // the offline one and the silent one past the bound
    EXPECT_TRUE(run.Finished());

    EXPECT_EQ(Files(folder / "run"),
              (std::set<std::string>{"LOG_[127.0.0.1].log", "LOG_[127.0.0.1_second].log"}));
    const std::string text = ReadAll(folder / "run" / "LOG_[127.0.0.1].log");
    // Three banner lines of 17 bytes, one empty line and a 17 byte name line make 69. The banner
    // ends its lines in a bare LF, while the identity and the log use CRLF.
    EXPECT_EQ(text.substr(0, 69), "****************\n* LOG MESSAGES *\n****************\n\n"
                                  "Name : server 0\r\n");
    EXPECT_NE(text.find("Address : 127.0.0.1\r\nSystem ID : VELMOOR-SIM\r\nModel : VS-1000\r\n"
                        "Type : Encoder\r\nFirmware Version : 1.0.0\r\n\r\nboot\r\nlink up\r\n"),
              std::string::npos);

    // The silent device's late answer changes nothing: the run has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(reports.Results(), 1u);
    for (const LogSaveCounts& counts : reports.progress) {
        // More than 5 would mean that a server was counted twice.
        EXPECT_LE(counts.Done(), 5);
    }
}

TEST_F(LogSaveRunTest, HostileAddressesWriteOnlyIntoTheFolder) {
    std::vector<ServerRecordPtr> records = AddServers(5);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    // Two climbing paths that are equal, one subfolder, one plain name that equals the cleaned
    // form of "a/b", and one absolute path.
    const std::string addresses[] = {"../../x", "a/b", "a_b", "/etc/evil", "../../x"};
    for (size_t i = 0; i < records.size(); ++i) {
        SetAddress(records[i], addresses[i]);
    }
    const std::set<std::string> around = Files(folder);
    // The trailing slash must not change where the files land.
    LogSaveRun run(manager.GetInstance(), records, (folder / "run").string() + "/", {},
                   reports.Listener());
    ASSERT_TRUE(WaitUntil([&] { return reports.Results() == 1; }));
    EXPECT_EQ(reports.Result().saved, 5);
    // Separators turn into underscores, so "a/b" and "a_b" meet at the same name and the second
    // gets " (2)", as does the repeated "../../x". No log overwrites another.
    EXPECT_EQ(Files(folder / "run"),
              (std::set<std::string>{"LOG_[.._.._x].log", "LOG_[.._.._x] (2).log", "LOG_[a_b].log",
                                     "LOG_[a_b] (2).log", "LOG_[_etc_evil].log"}));
    EXPECT_EQ(Files(folder), around);
}

TEST_F(LogSaveRunTest, AFileThatCannotBeWrittenCountsAsFailed) {
    std::vector<ServerRecordPtr> records = AddServers(1);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    // The fixture never creates this folder, and the run does not make it either.
    LogSaveRun run(manager.GetInstance(), records, (folder / "missing").string(), {},
                   reports.Listener());
    ASSERT_TRUE(WaitUntil([&] { return reports.Results() == 1; }));
    EXPECT_EQ(reports.Result().saved, 0);
    EXPECT_EQ(reports.Result().failed, 1);
}

TEST_F(LogSaveRunTest, NoServersFinishAtOnce) {
    // A null manager is accepted with no rows, and the finished call still comes.
    LogSaveRun run(nullptr, {}, (folder / "run").string(), {}, reports.Listener());
    ASSERT_TRUE(WaitUntil([&] { return reports.Results() == 1; }));
    const LogSaveCounts result = reports.Result();
    EXPECT_EQ(result.total, 0);
    EXPECT_EQ(result.Done(), 0);
}

TEST_F(LogSaveRunTest, CancelledRunTakesNoMoreResults) {
    devsim::DeviceOptions options;
    std::vector<ServerRecordPtr> records = AddServers(3, options);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    for (int device = 0; device < 3; ++device) {
        const devsim::ReplyRule delay = devsim::DelayRule(devsim::kCmdLog, 300);
        sim.AddReplyRule(device, delay);
    }
    {
        LogSaveSettings settings;
        settings.boundMs = 5000;
        LogSaveRun run(manager.GetInstance(), records, (folder / "run").string(), settings,
                       reports.Listener());
        // The request is on its way before the cancel, so a reply is due afterwards.
        ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdLog, kWait));
        // Called without the mutex, which a listener call in progress needs to finish. The guard
        // below is declared after the run, so it unlocks before the run is destroyed.
        run.Cancel();
        std::lock_guard<std::mutex> guard(reports.mutex);
        reports.cancelled = true;
    } // the run goes while its threads still wait for the devices
    ASSERT_TRUE(WaitUntil([&] {
        return sim.CountReceived(0, devsim::kCmdLog) == 1 &&
               sim.CountReceived(2, devsim::kCmdLog) == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the replies arrive
    EXPECT_TRUE(WaitForLogSaveThreads(kWait));
    EXPECT_FALSE(reports.afterCancel);
    // A cancelled run makes no finished call at all, and its late replies write no file.
    EXPECT_EQ(reports.Results(), 0u);
    EXPECT_TRUE(Files(folder / "run").empty());
}

TEST_F(LogSaveRunTest, ThreadsOfAClosedRunEndWhenTheManagerStops) {
    std::vector<ServerRecordPtr> records = AddServers(2);
    StartManager();
    ASSERT_TRUE(WaitConnected(records));
    for (int device = 0; device < 2; ++device) {
        devsim::ReplyRule silent;
        silent.id = devsim::kCmdLog;
        silent.kind = devsim::ReplyRule::kNoReply;
        sim.AddReplyRule(device, silent);
    }
    // Held by pointer so that the run can be destroyed before the manager stops.
    auto run =
        std::make_unique<LogSaveRun>(manager.GetInstance(), records, (folder / "run").string(),
                                     LogSaveSettings{}, reports.Listener());
    ASSERT_TRUE(sim.WaitForCommand(1, devsim::kCmdLog, kWait));
    run.reset();
    // The devices never answer, so it is the stop that ends the threads' wait.
    manager.Stop();
    EXPECT_TRUE(WaitForLogSaveThreads(kWait));
    EXPECT_EQ(reports.Results(), 0u);
    EXPECT_TRUE(Files(folder / "run").empty());
}

} // namespace
