// Start-up with a large configuration: the console's main window (offscreen) over a temporary
// folder whose Velmoor.kdx holds N servers with their check boxes cleared, so nothing
// connects. The clock runs from the start of the console (before the application object is
// made) until the window is shown with every server in the Servers pane. Then Open of the
// same file, Remove All and New are timed as well (lines before the last).
//
//   startup_bench [--servers N]
//
// Last line: servers=N start_s=...
#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"
#include "mainframe/ServerPane.h"
#include "platform/ProcessLimits.h"
#include "registry/KdxFile.h"
#include "uikit/DialogSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool WriteConfig(const std::string& path, int servers) {
    std::string text = "[GENERAL]\nServer Count=" + std::to_string(servers) + "\n";
    const auto words = EncodePasswordWords("9876", kDefaultPasswordMask);
    for (int i = 0; i < servers; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[SERVER_%04d]\n", i);
        text += section;
        text += "Server Name=server " + std::to_string(i) + "\nAddress=127.0.0." +
                std::to_string(1 + i % 250) + "\nPort Number=2222\nHTTP Port Number=80\nID=admin\n";
        for (int w = 0; w < 4; ++w) {
            text += "Password " + std::to_string(w + 1) + "=" + std::to_string(words[w]) + "\n";
        }
        text += "Connection Checked=0\n";
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Seconds that `step` takes, with the events it posts handled.
template <typename Step> double Timed(Step step) {
    QElapsedTimer clock;
    clock.start();
    step();
    QApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int servers = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--servers") == 0) {
            servers = std::atoi(argv[i + 1]);
        }
    }
    if (servers < 1) {
        std::fprintf(stderr, "usage: startup_bench [--servers N]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The configuration is written before the clock starts: it is the user's file.
    QTemporaryDir folder;
    if (!folder.isValid() || !WriteConfig(folder.path().toStdString() + "/Velmoor.kdx", servers)) {
        std::fprintf(stderr, "the configuration could not be written\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    platform::RaiseOpenFileLimit();
    QApplication app(argc, argv);
    int rows = 0;
    double startSeconds = 0;
    {
        CMainFrame frame(folder.path());
        if (!frame.OnCreate()) {
            std::fprintf(stderr, "the main window could not be made\n");
            return 1;
        }
        frame.show();
        // The posted start of the connection manager and the first paint.
        QApplication::processEvents();
        rows = frame.Panes().front()->RowCount();
        startSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

        const QString path = folder.path() + "/Velmoor.kdx";
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest&) { return path; });
        seams::SetMessageBoxHandler(
            [](const seams::MessageBoxRequest&) { return QMessageBox::Yes; });
        const double openSeconds = Timed([&frame] { frame.OnFileOpen(); });
        const int openRows = frame.Panes().front()->RowCount();
        const double removeSeconds = Timed([&frame] { frame.OnCommand(ID_SERVER_REMOVE_ALL); });
        const size_t left = frame.Servers().Size();
        frame.OnFileOpen();
        const double newSeconds = Timed([&frame] { frame.OnFileNew(); });
        std::printf("open_s=%.3f rows=%d remove_all_s=%.3f servers_left=%zu new_s=%.3f\n",
                    openSeconds, openRows, removeSeconds, left, newSeconds);
        frame.close();
    }
    std::printf("servers in the Servers pane: %d\n", rows);
    std::printf("servers=%d start_s=%.3f\n", servers, startSeconds);
    return rows == servers ? 0 : 1;
}
