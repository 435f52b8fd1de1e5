// A main window over simulated devices for the log and disk dialog suites.
#pragma once

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace logstest {

using namespace frametest;

class LiveFrame : public testing::Test {
  protected:
    // One server per device, in device order; the first `enabled` are connected.
    void Start(int enabled) {
        const int count = sim.DeviceCount();
        std::string config = "[GENERAL]\nServer Count=" + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) {
            char section[32];
            std::snprintf(section, sizeof section, "[SERVER_%04d]\n", i);
            config += section;
            config += "Server Name=cam-" + std::to_string(i) + "\nAddress=127.0.0.1\n";
            config += "Port Number=" + std::to_string(sim.Port(i)) + "\nHTTP Port Number=80\n";
            config += "ID=admin\nConnection Checked=" + std::string(i < enabled ? "1" : "0") + "\n";
        }
        WriteFile(fixture.DefaultFile(), config);
        CMainFrame& frame = fixture.Create();
        ConnectionTiming timing = frame.ConnectionManager().GetTiming();
        timing.commandTimeoutSeconds = 3;
        timing.loginTimeoutSeconds = 3;
        frame.ConnectionManager().SetTiming(timing);
        for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
            ServerUserFields fields = GetUserFields(*record);
            fields.password = "9876";
            SetUserFields(*record, fields);
        }
    }
    bool WaitConnected(int count) {
        return WaitUntil([&] {
            for (int i = 0; i < count; ++i) {
                if (Server(i)->state.load() != StateConnected) {
                    return false;
                }
            }
            return true;
        });
    }

    CMainFrame& Frame() { return *fixture.frame; }
    ServerRecordPtr Server(int i) { return Frame().Servers().Snapshot()[static_cast<size_t>(i)]; }

    devsim::DeviceSimulator sim;
    FrameFixture fixture;
};

template <typename T> T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

// Runs `command` (which opens a modal dialog) while `step` is called with the dialog every 20 ms
// until it returns true, having closed the dialog. Waiting happens in the dialog's own loop.
inline void WithModal(const std::function<void()>& command,
                      const std::function<bool(QWidget*)>& step) {
    QTimer poll;
    poll.setInterval(20);
    bool finished = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && !finished) {
            finished = step(modal);
        }
    });
    poll.start();
    command();
    poll.stop();
}

inline QString Folder(const QTemporaryDir& dir, const char* name) {
    QDir(dir.path()).mkpath(QString::fromUtf8(name));
    return dir.path() + "/" + name;
}

} // namespace logstest
