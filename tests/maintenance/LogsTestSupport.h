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
#include "tests/mainframe/SimFrameTestSupport.h"

namespace logstest {

using namespace frametest;

class LiveFrame : public testing::Test {
  protected:
    // One server per device, in device order; the first `enabled` are connected.
    void Start(int enabled) {
        CMainFrame& frame =
            simframetest::CreateFrameOverDevices(fixture, sim, sim.DeviceCount(), enabled);
        ConnectionTiming timing = frame.ConnectionManager().GetTiming();
        timing.commandTimeoutSeconds = 3;
        timing.loginTimeoutSeconds = 3;
        frame.ConnectionManager().SetTiming(timing);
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

using frametest::Control;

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
