// The console program itself: exit codes, the picture it saves of its window, and the save on
// SIGTERM.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "FrameTestSupport.h"
#include "registry/KdxFile.h"
#include "tests/devsim/DeviceSimulator.h"

#include <sys/resource.h>

namespace {

// A copy of the program in its own folder, since it keeps its configuration next to itself.
struct Console {
    Console() {
        frametest::App();
        binary = folder.path() + "/velmoor";
        EXPECT_TRUE(QFile::copy(QStringLiteral(VELMOOR_BINARY), binary));
    }
    void Start(const QStringList& environment) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // In a sanitizer build, fontconfig's never-freed cache is not the program's leak.
        const QString suppressions = folder.path() + "/lsan.supp";
        frametest::WriteFile(suppressions, "leak:libfontconfig.so\n");
        env.insert("LSAN_OPTIONS", "suppressions=" + suppressions);
        for (const QString& entry : environment) {
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        }
        process.setProcessEnvironment(env);
        process.start(binary, {});
        ASSERT_TRUE(process.waitForStarted(20000));
    }
    // True once the program has its SIGTERM handler (bit 15 of the caught-signal mask).
    bool CatchesSigterm() const {
        std::ifstream status("/proc/" + std::to_string(process.processId()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                return (mask >> (SIGTERM - 1)) & 1;
            }
        }
        return false;
    }
    QTemporaryDir folder;
    QString binary;
    QProcess process;
};

TEST(ConsoleProgram, ScreenshotRunSavesThePictureAndClosesWithExitCodeOne) {
    Console console;
    const QString picture = console.folder.path() + "/window.png";
    console.Start({"VELMOOR_SCREENSHOT=" + picture});
    ASSERT_TRUE(console.process.waitForFinished(120000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.process.exitCode(), 1);
    EXPECT_TRUE(QFile::exists(picture));
    EXPECT_NE(frametest::ReadFile(console.folder.path() + "/Velmoor.kdx").find("[MONITOR]"),
              std::string::npos);
}

TEST(ConsoleProgram, SigtermSavesTheConfigurationAndExitsWithOne) {
    Console console;
    frametest::WriteFile(console.folder.path() + "/Velmoor.kdx",
                         "[GENERAL]\nServer Count=1\n[SERVER_0000]\nServer Name=keep-me\n"
                         "Address=127.0.0.1\nPort Number=1\n");
    console.Start({});
    ASSERT_TRUE(frametest::WaitUntil([&] { return console.CatchesSigterm(); }, 60000));
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(120000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.process.exitCode(), 1);
    const std::string saved = frametest::ReadFile(console.folder.path() + "/Velmoor.kdx");
    EXPECT_NE(saved.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(saved.find("Server Name=keep-me"), std::string::npos);
}

} // namespace

namespace {

// A configuration of `count` checked servers "cam 0", "cam 1", ... on the simulator's devices.
std::string CheckedServersConfig(const devsim::DeviceSimulator& sim, int count) {
    std::string config = "[GENERAL]\nServer Count=" + std::to_string(count) + "\n";
    const auto words = EncodePasswordWords("9876", kDefaultPasswordMask);
    for (int i = 0; i < count; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[SERVER_%04d]\n", i);
        config += section;
        config += "Server Name=cam " + std::to_string(i) +
                  "\nAddress=127.0.0.1\nPort Number=" + std::to_string(sim.Port(i)) +
                  "\nHTTP Port Number=80\nID=admin\n";
        for (int w = 0; w < 4; ++w) {
            config += "Password " + std::to_string(w + 1) + "=" + std::to_string(words[w]) + "\n";
        }
        config += "Connection Checked=1\n";
    }
    return config;
}

// A desktop's usual soft limit of 1024 open files: the console raises it at start and connects
// 300 servers (about six descriptors each) without a fault.
TEST(ConsoleProgram, ConnectsThreeHundredServersFromASoftLimitOf1024) {
    constexpr int kServers = 300;
    devsim::DeviceSimulator sim;
    ASSERT_EQ(sim.AddDevices(kServers), 0);
    Console console;
    frametest::WriteFile(console.folder.path() + "/Velmoor.kdx",
                         CheckedServersConfig(sim, kServers));
    console.process.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    // The picture is taken once every server is connected; the wait is far beyond the test's.
    const QString picture = console.folder.path() + "/window.png";
    console.Start({"VELMOOR_SCREENSHOT=" + picture, "VELMOOR_SCREENSHOT_WAIT=3600"});
    ASSERT_TRUE(console.process.waitForFinished(240000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.process.exitCode(), 1);
    EXPECT_TRUE(QFile::exists(picture));
    for (int i = 0; i < kServers; ++i) {
        EXPECT_GE(sim.SessionsOpened(i), 1) << i;
    }
}

// A hard limit of 1024 open files, too few for 300 servers: the console connects what the
// descriptors allow beyond the reserve it keeps, runs on (the toolkit starts threads of its own
// long after start-up), and still saves and closes cleanly.
TEST(ConsoleProgram, RunsSavesAndClosesAtAHardLimitOf1024) {
    constexpr int kServers = 300;
    devsim::DeviceSimulator sim;
    ASSERT_EQ(sim.AddDevices(kServers), 0);
    Console console;
    const QString config = console.folder.path() + "/Velmoor.kdx";
    frametest::WriteFile(config, CheckedServersConfig(sim, kServers));
    console.process.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_max = std::min<rlim_t>(1024, limit.rlim_max);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    console.Start({});
    ASSERT_TRUE(frametest::WaitUntil([&] { return console.CatchesSigterm(); }, 60000));
    auto reached = [&sim] {
        int count = 0;
        for (int i = 0; i < kServers; ++i) {
            count += sim.SessionsOpened(i) > 0 ? 1 : 0;
        }
        return count;
    };
    // Connects go on until the descriptors beyond the reserve are taken: no server is reached
    // for the first time during ten seconds.
    int seen = -1;
    QElapsedTimer steady;
    steady.start();
    ASSERT_TRUE(frametest::WaitUntil(
        [&] {
            const int now = reached();
            if (now != seen) {
                seen = now;
                steady.restart();
            }
            return now > 0 && steady.elapsed() > 10000;
        },
        180000));
    EXPECT_LT(seen, kServers);
    frametest::WaitUntil([] { return false; }, 40000);
    ASSERT_EQ(console.process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(120000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.process.exitCode(), 1);
    // Saved at close: the window's layout is written, every server is kept.
    const std::string saved = frametest::ReadFile(config);
    EXPECT_NE(saved.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(saved.find("Server Name=cam " + std::to_string(kServers - 1)), std::string::npos);
}

} // namespace
