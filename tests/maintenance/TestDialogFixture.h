// What the device test dialog suites share: a main window over one simulated device, its
// server connected, message boxes and file dialogs answered, the network test on a free port.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "connection/NetworkTest.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"

namespace testdlg {

using frametest::WaitUntil;

// Puts a real main window in front of a simulated device and holds what a dialog test needs to
// drive and observe it. Start must run first: it adds the device, writes its port into the
// window's configuration, creates the window and waits for the connection. After that, server is
// the record shared by the window and the dialogs, and boxes logs the messages shown. The free
// functions below reach controls by id.
class DeviceTestFixture : public testing::Test {
  protected:
    DeviceTestFixture() { nettest::SetPcPort(0); }
    // Both settings live outside the fixture and would otherwise carry over into the next test.
    ~DeviceTestFixture() override {
        seams::SetFileDialogHandler({});
        nettest::SetPcPort(nettest::kDefaultPcPort);
    }

    // One server for one simulated device, connected.
    void Start(const devsim::DeviceOptions& options = {}) {
        // Index 0 is what the tests pass to the simulator for this device.
        ASSERT_EQ(sim.AddDevice(options), 0);
        std::string config = "[GENERAL]\nServer Count=1\n[SERVER_0000]\nServer Name=cam-0\n"
                             "Address=127.0.0.1\nPort Number=" +
                             std::to_string(sim.Port(0)) +
                             "\nHTTP Port Number=80\nID=admin\nConnection Checked=1\n";
        frametest::WriteFile(fixture.DefaultFile(), config);
        CMainFrame& frame = fixture.Create();
        server = frame.Servers().Snapshot().front();
        // The configuration holds no password, so it is added to the record by reading all user
        // fields, changing one and writing them back.
        ServerUserFields fields = GetUserFields(*server);
        fields.password = "9876";
        SetUserFields(*server, fields);
        ASSERT_TRUE(WaitConnected());
    }

    CMainFrame& Frame() { return *fixture.frame; }
    bool WaitConnected() {
        return WaitUntil([&] { return server->state.load() == StateConnected; });
    }
    // Answers the next save dialogs with `path`.
    void SaveTo(const QString& path) {
        // Captures the path by value, since the handler outlives this call and callers pass
        // temporaries.
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest&) { return path; });
    }
    bool SawMessage(const QString& start) const {
        for (const auto& request : boxes.requests) {
            if (request.text.startsWith(start)) {
                return true;
            }
        }
        return false;
    }

    // Members are destroyed in reverse order, so the simulator outlasts the window connected to
    // it.
    devsim::DeviceSimulator sim;
    frametest::FrameFixture fixture;
    frametest::MessageBoxLog boxes{QMessageBox::Ok};
    ServerRecordPtr server;
};

using frametest::Control;

// Works for push and radio buttons alike; a disabled button ignores the click.
inline void Click(QWidget* dialog, int id) {
    Control<QAbstractButton>(dialog, id)->click();
}

inline std::vector<std::string> Column(QWidget* dialog, int listId, int column) {
    std::vector<std::string> texts;
    auto* list = Control<QTreeWidget>(dialog, listId);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts.push_back(list->topLevelItem(i)->text(column).toStdString());
    }
    return texts;
}

inline int Rows(QWidget* dialog, int listId) {
    return Control<QTreeWidget>(dialog, listId)->topLevelItemCount();
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    return devsim::Words(words);
}

} // namespace testdlg
