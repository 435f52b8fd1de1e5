// Shared by the main-window suites: the offscreen application, a waiting helper that keeps
// the event loop turning, and answers for the message-box and file-dialog seams.
#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mainframe/MainFrame.h"
#include "tests/registry/ServerRecordSupport.h"
#include "uikit/DialogSeams.h"
#include "uikit/EventLoop.h"

namespace frametest {

inline QApplication* App() {
    static int argc = 1;
    static char name[] = "mainframe_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Turns the event loop until the condition holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return uikit::TurnEventLoopUntil(condition, timeoutMs);
}

inline void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Records every message box and answers each with `answer`.
struct MessageBoxLog {
    explicit MessageBoxLog(QMessageBox::StandardButton reply = QMessageBox::Yes) : answer(reply) {
        seams::SetMessageBoxHandler([this](const seams::MessageBoxRequest& request) {
            requests.push_back(request);
            return answer;
        });
    }
    ~MessageBoxLog() { seams::SetMessageBoxHandler({}); }
    QMessageBox::StandardButton answer;
    std::vector<seams::MessageBoxRequest> requests;
};

// Answers every file dialog with `path` while the object lives.
struct FileAnswer {
    explicit FileAnswer(const QString& path) {
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest&) { return path; });
    }
    ~FileAnswer() { seams::SetFileDialogHandler({}); }
};

using ::MakeServer;

// The dialog's control with template id `id` (its object name).
template <typename T> T* Control(QWidget* dialog, int id) {
    T* control = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// Threads of the process but those of Qt's global pool, which come and go with its work.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name != "Thread (pooled)";
        }
        closedir(d);
    }
    return n;
}

inline void WriteFile(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

inline std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A main window over its own temporary program folder, with short connection timings and
// the neighbour-table flush counted instead of run.
class FrameFixture {
  public:
    FrameFixture() {
        App();
        seams::SetNeighbourFlusher([this] { ++flushes; });
    }
    ~FrameFixture() {
        frame.reset();
        seams::SetNeighbourFlusher({});
    }

    QString Folder() const { return folder.path(); }
    QString DefaultFile() const { return folder.path() + "/Velmoor.kdx"; }

    CMainFrame& Create() {
        frame = std::make_unique<CMainFrame>(folder.path());
        ConnectionTiming timing = frame->ConnectionManager().GetTiming();
        timing.connectSpacingMs = 200;
        timing.pollIntervalMs = 200;
        timing.keepAliveSeconds = 30;
        frame->ConnectionManager().SetTiming(timing);
        EXPECT_TRUE(frame->OnCreate());
        return *frame;
    }

    QTemporaryDir folder;
    std::unique_ptr<CMainFrame> frame;
    int flushes = 0;
};

} // namespace frametest
