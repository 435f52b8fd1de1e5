// The console program itself: exit codes, the picture it saves of its window, the save on
// SIGTERM, and the console at the open-file limits of a desktop.
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "FrameTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "platform/ProcessLimits.h"
#include "registry/KdxFile.h"
#include "tests/devsim/DeviceSimulator.h"
#include "viewer/PopupViewerDlg.h"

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

constexpr int kLimitServers = 300;
constexpr int kViewedServers = 20; // the servers with a camera, rows 0 to 19
// Set in the copy of this test that plays the console: its program folder.
constexpr char kConsoleFolderVariable[] = "VELMOOR_TEST_CONSOLE_FOLDER";

int ConnectedCount(CMainFrame& frame) {
    int count = 0;
    for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
        count += record->state.load() == StateConnected ? 1 : 0;
    }
    return count;
}

// Waits until `count` has not grown for ten seconds (the connects have taken what the
// descriptors beyond the reserve allow); the count then, or -1 when it never settles.
int SettledCount(const std::function<int()>& count) {
    int seen = -1;
    QElapsedTimer steady;
    steady.start();
    const bool settled = frametest::WaitUntil(
        [&] {
            const int now = count();
            if (now != seen) {
                seen = now;
                steady.restart();
            }
            return now > 0 && steady.elapsed() > 10000;
        },
        180000);
    return settled ? seen : -1;
}

// A hard limit of 1024 open files for the program a process starts.
void LimitTo1024(QProcess& process) {
    process.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_max = std::min<rlim_t>(1024, limit.rlim_max);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

// A popup whose stream is up and whose picture has changed since `last`.
bool Streaming(CPopupViewerDlg* popup, const viewer::PicturePtr& last = nullptr) {
    const viewer::PicturePtr picture = popup->VideoArea()->Picture();
    return popup->isVisible() && popup->Control().StreamSession(popup->StreamHandle()) != 0 &&
           picture && picture != last;
}

// Every popup still shows new pictures.
void ExpectStreaming(const std::vector<CPopupViewerDlg*>& popups) {
    for (CPopupViewerDlg* popup : popups) {
        const viewer::PicturePtr last = popup->VideoArea()->Picture();
        EXPECT_TRUE(frametest::WaitUntil([&] { return Streaming(popup, last); }, 20000))
            << popup->windowTitle().toStdString();
    }
}

// Opens a popup for the server of each row as the command does. Each new popup is added to
// `popups` once it streams; a refused one opens none.
void OpenPopups(CMainFrame& frame, const std::vector<int>& rows,
                std::vector<CPopupViewerDlg*>& popups) {
    for (int row : rows) {
        frame.ServerPaneDlg()->SelectRow(row);
        frame.OnCommand(ID_POPUP_VIEWER);
    }
    for (CPopupViewerDlg* popup : frame.findChildren<CPopupViewerDlg*>()) {
        if (std::find(popups.begin(), popups.end(), popup) == popups.end()) {
            ASSERT_TRUE(frametest::WaitUntil([&] { return Streaming(popup); }, 30000))
                << popup->windowTitle().toStdString();
            popups.push_back(popup);
        }
    }
}

// Answers the next file dialog as a user would: types `path` and presses Save.
void AnswerFileDialog(const QString& path) {
    auto* timer = new QTimer(frametest::App());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // Save, as pressed
        }
    });
    timer->start();
}

// The console in this process, at the hard limit its starter set: three popups open early,
// the connects take what the descriptors beyond the reserve allow, more popups open until one
// is refused, and Save as and the close still work.
void RunConsoleAtTheLimit(const QString& folder) {
    platform::RaiseOpenFileLimit();
    frametest::App();
    CMainFrame frame(folder);
    ASSERT_TRUE(frame.OnCreate());
    frame.show();
    frametest::MessageBoxLog boxes(QMessageBox::Ok);
    // Three viewers opened before the connects have taken their share.
    std::vector<CPopupViewerDlg*> popups;
    ASSERT_NO_FATAL_FAILURE(OpenPopups(frame, {0, 1, 2}, popups));
    ASSERT_EQ(popups.size(), 3u);
    ASSERT_TRUE(boxes.requests.empty()) << boxes.requests.front().text.toStdString();

    const int connected = SettledCount([&] { return ConnectedCount(frame); });
    EXPECT_GT(connected, 0);
    EXPECT_LT(connected, kLimitServers);

    // Viewers one after another, each streaming before the next, until one is refused.
    bool refused = false;
    for (int row = 3; row < kViewedServers && !refused; ++row) {
        ASSERT_NO_FATAL_FAILURE(OpenPopups(frame, {row}, popups));
        refused = !boxes.requests.empty();
    }
    EXPECT_TRUE(refused); // and the save below shows what taking the reserve does
    if (refused) {
        ASSERT_EQ(boxes.requests.size(), 1u);
        const QString text = boxes.requests.front().text;
        EXPECT_TRUE(text.startsWith("Not enough free file descriptors to open another viewer: "))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(" free, 128 kept for the window and files."))
            << text.toStdString();
        EXPECT_EQ(boxes.requests.front().caption, "Velmoor");
    }
    // The refused one left no window; the others go on as they were.
    EXPECT_EQ(frame.findChildren<CPopupViewerDlg*>().size(), static_cast<qsizetype>(popups.size()));
    ExpectStreaming(popups);

    // Save as through the file dialog itself, which opens descriptors and threads of its own.
    boxes.requests.clear();
    const QString savedAs = folder + "/saved-as.kdx";
    AnswerFileDialog(savedAs);
    frame.OnCommand(ID_FILE_SAVE_AS);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests.front().text.contains("Saving"))
        << boxes.requests.front().text.toStdString();
    EXPECT_NE(
        frametest::ReadFile(savedAs).find("Server Name=cam " + std::to_string(kLimitServers - 1)),
        std::string::npos);
    ExpectStreaming(popups);

    // Closed as SIGTERM closes it: the exit save goes to the file saved as.
    frame.CloseFromMainLoop();
    EXPECT_TRUE(frametest::WaitUntil([&] { return !frame.isVisible(); }, 60000));
    EXPECT_TRUE(frame.findChildren<CPopupViewerDlg*>().isEmpty());
}

// A hard limit of 1024 open files, too few for 300 servers: the console connects what the
// descriptors allow beyond the reserve it keeps, runs on (the toolkit starts threads of its own
// long after start-up), and still saves and closes cleanly. Then this test starts itself again
// as the console at that limit (RunConsoleAtTheLimit), the simulated servers staying here, to
// open popups until one is refused and save with Save as.
TEST(ConsoleProgram, RunsSavesAndClosesAtAHardLimitOf1024) {
    if (const QString folder = qEnvironmentVariable(kConsoleFolderVariable); !folder.isEmpty()) {
        RunConsoleAtTheLimit(folder);
        return;
    }
    devsim::DeviceSimulator sim;
    ASSERT_EQ(sim.AddDevices(kLimitServers), 0);
    Console console;
    const QString config = console.folder.path() + "/Velmoor.kdx";
    frametest::WriteFile(config, CheckedServersConfig(sim, kLimitServers));
    LimitTo1024(console.process);
    console.Start({});
    ASSERT_TRUE(frametest::WaitUntil([&] { return console.CatchesSigterm(); }, 60000));
    const int reached = SettledCount([&sim] {
        int count = 0;
        for (int i = 0; i < kLimitServers; ++i) {
            count += sim.SessionsOpened(i) > 0 ? 1 : 0;
        }
        return count;
    });
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, kLimitServers);
    frametest::WaitUntil([] { return false; }, 40000);
    ASSERT_EQ(console.process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(120000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.process.exitCode(), 1);
    // Saved at close: the window's layout is written, every server is kept.
    const std::string saved = frametest::ReadFile(config);
    EXPECT_NE(saved.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(saved.find("Server Name=cam " + std::to_string(kLimitServers - 1)),
              std::string::npos);

    // The same, with popups.
    for (int i = 0; i < kViewedServers; ++i) {
        sim.StartCamera(i);
    }
    QTemporaryDir folder;
    frametest::WriteFile(folder.path() + "/Velmoor.kdx", CheckedServersConfig(sim, kLimitServers));
    QProcess viewing;
    LimitTo1024(viewing);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(kConsoleFolderVariable, folder.path());
    viewing.setProcessEnvironment(env);
    viewing.setProcessChannelMode(QProcess::MergedChannels);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    viewing.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    ASSERT_TRUE(viewing.waitForStarted(20000));
    const bool finished = viewing.waitForFinished(200000);
    const std::string output = viewing.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(viewing.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(viewing.exitCode(), 0) << output;
    // Saved at close into the file saved as: the window's layout, every server.
    const std::string savedAs = frametest::ReadFile(folder.path() + "/saved-as.kdx");
    EXPECT_NE(savedAs.find("[MONITOR]"), std::string::npos);
    EXPECT_NE(savedAs.find("Server Name=cam " + std::to_string(kLimitServers - 1)),
              std::string::npos);
}

} // namespace
