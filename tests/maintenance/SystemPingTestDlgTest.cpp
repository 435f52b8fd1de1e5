// The system test and ping test dialogs against a simulated device: requests through the
// poll worker, result rows from the device's events, stops, closes and disconnects.
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include "TestDialogFixture.h"
#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/PingTestDlg.h"
#include "maintenance/SystemTestDlg.h"

using namespace testdlg;

namespace {

// Operates the system test and ping test dialogs as a user would and checks them from three sides:
// their buttons and rows, the commands the simulator received, and the server record they share
// with the poll worker. A click leaves a request in requestCode, the worker sends it while
// testDialogOpen is set, and the device's answer comes back to the dialog as a notice or an error.
// Tests clear testDialogOpen to hold a request in place and set it again to let it go. Start has
// to come before Open, because the dialog is opened for the server that the simulated device
// provides. Answers arrive later, so results are awaited with WaitUntil, while checks right after
// a click cover what the dialog does at once.
class SystemTestDlgTest : public DeviceTestFixture {
  protected:
    // Shows the dialog without a modal loop, so the test keeps control and can click and wait by
    // itself. A failed ASSERT in here leaves only this helper, not the calling test.
    void Open() {
        dialog = std::make_unique<CSystemTestDlg>(Frame());
        ASSERT_TRUE(dialog->Open(server));
        dialog->show();
    }
    std::vector<std::string> Results() {
        return Column(dialog.get(), CSystemTestDlg::IDC_RESULT_LIST, 0);
    }
    std::unique_ptr<CSystemTestDlg> dialog;
};

TEST_F(SystemTestDlgTest, SystemCheckShowsTheDevicesLinesAndReturnsToIdle) {
    devsim::DeviceOptions options;
    // The blank line and the final line break must not become rows: four breaks, three rows.
    options.hwTestResult = "CPU OK\n\nMEMORY OK\nFLASH OK\n";
    Start(options);
    Open();
    EXPECT_EQ(server->testDialogOpen.load(), 1);
    auto* start = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START);
    start->click();
    // Read directly after the click, so the buttons have to be locked by the click itself and not
    // by the device's answer.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDCANCEL)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Results().size() == 3; }));
    EXPECT_EQ(Results(), (std::vector<std::string>{"CPU OK", "MEMORY OK", "FLASH OK"}));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->text(), "Start");
    EXPECT_FALSE(dialog->Running());
    // One command only: the system check ends with its result and needs no stop request.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdHwTest), 1u);
}

TEST_F(SystemTestDlgTest, UnansweredCheckReturnsToIdleAfterItsTime) {
    Start();
    devsim::ReplyRule noResult; // answered, but no result follows
    noResult.id = devsim::kCmdHwTest;
    noResult.kind = devsim::ReplyRule::kBody;
    noResult.body = Words({0});
    sim.AddReplyRule(0, noResult);
    Open();
    // Shortened so that the test does not sit through the normal waiting time.
    dialog->SetCheckTimeout(300);
    Click(dialog.get(), CSystemTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Running(); }));
    EXPECT_TRUE(Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START)->isEnabled());
    EXPECT_TRUE(Results().empty());
    // Running out of time is silent: the dialog becomes idle again with no row and no message box.
    EXPECT_TRUE(boxes.requests.empty());
}

// Each check that runs until Stop: its start and stop requests, and the rows of its notices.
TEST_F(SystemTestDlgTest, ChecksRunUntilStopWithTheirRows) {
    struct Case {
        int radio;
        int port;
        uint32_t command;
        std::vector<std::vector<uint8_t>> bodies;
        std::vector<std::string> running;
        std::vector<std::string> stopped;
    };
    // The video and audio requests carry on or off in the second word, the serial request in the
    // first, with the port in the second: {1, 1} starts port 1 and {0, 1} stops it. Stopping video
    // or audio replaces the rows with one line, while the serial counts stay as they are.
    const std::vector<Case> cases = {
        {CSystemTestDlg::IDC_VIDEO_OUT,
         0,
         devsim::kCmdVideoOutTest,
         {Words({0, 1}), Words({0, 0})},
         {"Video Out Test Started", "Please check if color bar comes from video output port"},
         {"Video Out Test Stopped"}},
        {CSystemTestDlg::IDC_AUDIO_OUT,
         0,
         devsim::kCmdAudioOutTest,
         {Words({0, 1}), Words({0, 0})},
         {"Audio Out Test Started", "Please check if audio comes from audio output port"},
         {"Audio Out Test Stopped"}},
        {CSystemTestDlg::IDC_SERIAL_LOOPBACK,
         1,
         devsim::kCmdSerialTest,
         {Words({1, 1}), Words({0, 1})},
         {"send : 1024 bytes", "receive : 1000 bytes"},
         {"send : 1024 bytes", "receive : 1000 bytes"}},
    };
    devsim::DeviceOptions options;
    // Bytes sent and received, in that order. They differ so that swapped values would show up in
    // the rows.
    options.serialTestResult = {1024, 1000};
    Start(options);
    Open();
    auto* start = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        Click(dialog.get(), c.radio);
        // The port has to be chosen before Start, since the request is built from it.
        Control<QComboBox>(dialog.get(), CSystemTestDlg::IDC_COM_PORT)->setCurrentIndex(c.port);
        start->click();
        EXPECT_EQ(start->text(), "Stop");
        EXPECT_FALSE(Control<QWidget>(dialog.get(), c.radio)->isEnabled());
        ASSERT_TRUE(WaitUntil([&] { return Results() == c.running; }));
        start->click();
        // The button turns back at the click, before the device has confirmed the stop.
        EXPECT_EQ(start->text(), "Start");
        // Start and stop use the same command, so two of them mean that the stop has arrived. Each
        // case has a command of its own, and the counts need no clearing between rounds.
        ASSERT_TRUE(WaitUntil([&] { return sim.CountReceived(0, c.command) == 2; }));
        // For the serial check the expected rows are the same before and after the stop, so the
        // wait below could succeed before the stop's notice is handled. Settling first makes a
        // wrongly changed list visible.
        frametest::Settle();
        ASSERT_TRUE(WaitUntil([&] { return Results() == c.stopped; }));
        std::vector<std::vector<uint8_t>> bodies;
        for (const auto& received : sim.Received(0, c.command)) {
            bodies.push_back(received.body);
        }
        EXPECT_EQ(bodies, c.bodies);
    }
}

TEST_F(SystemTestDlgTest, ResolutionChangeOnlyTurnsTheButton) {
    Start();
    Open();
    sim.ClearReceived(0);
    Click(dialog.get(), CSystemTestDlg::IDC_RESOLUTION_CHANGE);
    auto* start = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START);
    start->click();
    EXPECT_EQ(start->text(), "Stop");
    // 0 means that no request waits for the poll worker, neither after Start nor after Stop.
    EXPECT_EQ(server->requestCode.load(), 0);
    start->click();
    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(server->requestCode.load(), 0);
}

// While a check runs no other choice can be made, and Stop and Close stop the check that runs.
TEST_F(SystemTestDlgTest, StopAndCloseStopTheRunningCheck) {
    Start();
    Open();
    auto* start = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START);
    // Close has to be the second round, because it ends the dialog that both rounds use.
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose);
        Click(dialog.get(), CSystemTestDlg::IDC_VIDEO_OUT);
        start->click();
        ASSERT_TRUE(WaitUntil([&] { return Results().size() == 2; }));
        auto* other = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_RESOLUTION_CHANGE);
        EXPECT_FALSE(other->isEnabled());
        // A click on the disabled choice must change nothing. If it did, the stop below would go
        // to the resolution change and the device would never receive the video stop.
        other->click();
        if (byClose) {
            dialog->close();
        } else {
            start->click();
        }
        ASSERT_TRUE(WaitUntil([&] { return sim.CountReceived(0, devsim::kCmdVideoOutTest) == 2; }));
        EXPECT_EQ(sim.Received(0, devsim::kCmdVideoOutTest).back().body, Words({0, 0}));
        // Makes the count of 2 in the next round mean that round's own start and stop.
        sim.ClearReceived(0);
        if (!byClose) {
            // Waits for the notice of this stop, so that it cannot arrive in the middle of the
            // next round and alter its rows.
            ASSERT_TRUE(WaitUntil(
                [&] { return Results() == std::vector<std::string>{"Video Out Test Stopped"}; }));
        }
    }
    // The close waited for the stop's notice.
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 0);
}

// A choice the device has no request for ends at once when closed.
TEST_F(SystemTestDlgTest, CloseDuringTheResolutionChangeEndsAtOnce) {
    Start();
    Open();
    Click(dialog.get(), CSystemTestDlg::IDC_RESOLUTION_CHANGE);
    Click(dialog.get(), CSystemTestDlg::IDC_START);
    EXPECT_TRUE(dialog->Running());
    dialog->close();
    // Checked without waiting: no stop notice is due for this choice, so the dialog must be gone
    // when close returns.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(server->testDialogOpen.load(), 0);
}

TEST_F(SystemTestDlgTest, EscapeDuringATestClosesOnlyAtTheStopNotice) {
    Start();
    Open();
    Click(dialog.get(), CSystemTestDlg::IDC_VIDEO_OUT);
    Click(dialog.get(), CSystemTestDlg::IDC_START);
    // The start has to be answered before the delay rule is added, because start and stop share
    // the command and the rule would slow both.
    ASSERT_TRUE(WaitUntil([&] { return Results().size() == 2; }));
    const devsim::ReplyRule late = devsim::DelayRule(
        devsim::kCmdVideoOutTest, 500); // the stop's notice comes a while after the close
    sim.AddReplyRule(0, late);
    dialog->close(); // Escape and the close box alike
    frametest::Settle();
    // Handling the pending events did not end the dialog; it is still waiting for the delayed
    // notice.
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(server->testDialogOpen.load(), 0);
}

// A stop the device fails still ends the Close that waits for it; another error does not.
TEST_F(SystemTestDlgTest, CloseEndsWhenTheDeviceFailsTheStop) {
    Start();
    const struct {
        int choice;
        ServerErrorCode stopError;
    } cases[] = {{CSystemTestDlg::IDC_VIDEO_OUT, ERR_TESTVIDEOOUT},
                 {CSystemTestDlg::IDC_AUDIO_OUT, ERR_TESTAUDIOOUT},
                 {CSystemTestDlg::IDC_SERIAL_LOOPBACK, ERR_TESTSERIAL}};
    // Each check has its own error code for a failed stop, and the dialog must match the code to
    // the check that is running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        Open();
        Click(dialog.get(), c.choice);
        Click(dialog.get(), CSystemTestDlg::IDC_START);
        ASSERT_TRUE(dialog->Running());
        server->testDialogOpen = 0; // the poll worker holds the stop meanwhile
        dialog->close();
        ASSERT_TRUE(dialog->isVisible());
        // An error about something else says nothing about the stop, so the dialog has to stay.
        Frame().OnServerError(ERR_CHANNELSTATE, server);
        EXPECT_TRUE(dialog->isVisible());
        Frame().OnServerError(c.stopError, server);
        EXPECT_FALSE(dialog->isVisible());
        // The worker never took the held stop. It must be withdrawn with the dialog, or it would
        // be sent later with no dialog to receive the answer.
        EXPECT_EQ(server->requestCode.load(), REQ_NONE);
        // Destroys this dialog before the next round. The assignment in Open alone would build the
        // new dialog while the old one still exists.
        dialog.reset();
    }
}

TEST_F(SystemTestDlgTest, DisconnectStopsTheTestAndReconnectEnablesStart) {
    Start();
    Open();
    Click(dialog.get(), CSystemTestDlg::IDC_VIDEO_OUT);
    Click(dialog.get(), CSystemTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return Results().size() == 2; }));
    server->requestCode = REQ_TESTVIDEOOUT_STOP; // a request still waiting is dropped
    // Refused before the sessions are dropped. The other way round, a quick reconnect could enable
    // Start again before the checks below have run.
    sim.SetFaults(0, {.refuseConnections = true});
    sim.DropSessions(0);
    ASSERT_TRUE(WaitUntil([&] { return SawMessage("Server Disconnected. Test Stopped."); }));
    EXPECT_EQ(boxes.requests.back().icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.requests.back().caption, "Velmoor");
    // The stop that was put in above must not survive, or it would reach the device after the
    // reconnect.
    EXPECT_EQ(server->requestCode.load(), 0);
    auto* start = Control<QAbstractButton>(dialog.get(), CSystemTestDlg::IDC_START);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->text(), "Start");
    sim.SetFaults(0, {});
    // The dialog stays usable: the new connection alone enables Start, without reopening.
    ASSERT_TRUE(WaitUntil([&] { return start->isEnabled(); }));
}

TEST_F(SystemTestDlgTest, NoticesOfAnotherServerAreIgnored) {
    Start();
    Open();
    auto other = frametest::MakeServer("other", "127.0.0.2");
    // Both notices would have a visible effect for the dialog's own server, a row for the start
    // and a message box for the disconnect. That makes the empty results below meaningful.
    dialog->OnNetNotify(WP_CA_TESTVIDEOOUT_START, other);
    dialog->OnNetNotify(WP_CA_DISCONNECTED, other);
    frametest::Settle();
    EXPECT_TRUE(Results().empty());
    EXPECT_TRUE(boxes.requests.empty());
}

class PingTestDlgTest : public DeviceTestFixture {
  protected:
    void Open() {
        dialog = std::make_unique<CPingTestDlg>(Frame());
        ASSERT_TRUE(dialog->Open(server));
        dialog->show();
    }
    // Counts from 0 and relies on the four address fields having consecutive ids, so Target(1) is
    // the field that messages and reports call IP 2.
    QLineEdit* Target(int n) { return Control<QLineEdit>(dialog.get(), CPingTestDlg::IDC_IP1 + n); }
    void SetInterval(const QString& text) {
        Control<QLineEdit>(dialog.get(), CPingTestDlg::IDC_INTERVAL)->setText(text);
    }
    std::unique_ptr<CPingTestDlg> dialog;
};

devsim::DeviceOptions PingDevice() {
    devsim::DeviceOptions options;
    options.pingTargets = {0x0A010203}; // 10.1.2.3
    // One value for each result column, covering the four ways a time is shown: 500 is below 1000
    // and reads "time < 1ms", 1500 reads "1ms" with the rest cut off, 0 reads "not set" and the
    // largest value reads "time out".
    options.pingResults = {500, 1500, 0, 0xFFFFFFFF};
    // A short interval between results, so that tests waiting for several rows finish quickly.
    options.timing.testResultMs = 200;
    return options;
}

TEST_F(PingTestDlgTest, FourTargetsAndTheDevicesTimes) {
    Start(PingDevice());
    Open();
    // The device's own targets are read first.
    ASSERT_TRUE(WaitUntil([&] { return Target(0)->text() == "10.1.2.3"; }));
    // The device reported one target, so the second field stays empty and does not show 0.0.0.0.
    EXPECT_EQ(Target(1)->text(), "");
    const char* targets[] = {"127.0.0.1", "127.0.0.2", "", "127.0.0.4"};
    for (int n = 0; n < 4; ++n) {
        Target(n)->setText(targets[n]);
    }
    SetInterval("2");
    auto* start = Control<QAbstractButton>(dialog.get(), CPingTestDlg::IDC_START);
    start->click();
    EXPECT_EQ(start->text(), "Stop");
    // Targets and interval belong to the running test, so they cannot be edited until it stops,
    // and the report cannot be saved half way.
    EXPECT_FALSE(Target(0)->isEnabled());
    EXPECT_FALSE(Control<QWidget>(dialog.get(), CPingTestDlg::IDC_SAVE)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST) >= 2; }));
    const auto set = sim.Received(0, devsim::kCmdPingSetParam);
    ASSERT_EQ(set.size(), 1u);
    // Each target a little-endian word whose most significant byte is the first octet.
    EXPECT_EQ(set[0].body,
              (std::vector<uint8_t>{1, 0, 0, 127, 2, 0, 0, 127, 0, 0, 0, 0, 4, 0, 0, 127}));
    // The first run command starts the test: 1 for on, then the interval of 2 seconds typed above.
    // The stop further down is a single 0 without an interval.
    EXPECT_EQ(sim.Received(0, devsim::kCmdPingRun).front().body, Words({1, 2}));
    for (int column = 1; column <= 4; ++column) {
        // The first element is a filler, so that the index equals the column; the times begin in
        // column 1.
        const char* expected[] = {"", "time < 1ms", "1ms", "not set", "time out"};
        EXPECT_EQ(Column(dialog.get(), CPingTestDlg::IDC_RESULT_LIST, column).front(),
                  expected[column]);
    }
    EXPECT_EQ(Column(dialog.get(), CPingTestDlg::IDC_RESULT_LIST, 0).front().size(), 8u);

    start->click();
    EXPECT_EQ(start->text(), "Start");
    ASSERT_TRUE(WaitUntil([&] { return sim.CountReceived(0, devsim::kCmdPingRun) == 2; }));
    EXPECT_EQ(sim.Received(0, devsim::kCmdPingRun).back().body, Words({0}));

    // The saved report holds the targets and the rows, line by line with CR LF.
    QTemporaryDir folder;
    const QString path = folder.filePath("result.ptr");
    SaveTo(path);
    // Lets a result that is still on its way reach the list before the rows are counted, so that
    // the count and the saved report describe the same rows.
    frametest::Settle();
    const int rows = Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST);
    Click(dialog.get(), CPingTestDlg::IDC_SAVE);
    const std::string report = frametest::ReadFile(path);
    EXPECT_EQ(report.rfind("*********************\r\n* PING TEST RESULT *\r\n", 0), 0u);
    EXPECT_NE(report.find("Name : cam-0\r\nIP Address : 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(report.find("Interval : 2 sec.\r\nIP 1 : 127.0.0.1\r\nIP 2 : 127.0.0.2\r\n"
                          "IP 3 : 0.0.0.0\r\nIP 4 : 127.0.0.4\r\n"),
              std::string::npos);
    // Each time is padded on the left to ten characters after its tab: "1ms" gets seven blanks and
    // "not set" three, while "time < 1ms" already fills the width.
    EXPECT_NE(report.find("\ttime < 1ms\t       1ms\t   not set\t  time out\r\n"),
              std::string::npos);
    size_t lines = 0;
    // The device always reports a time-out for the fourth target, so each result line ends with
    // this text and the matches count the lines.
    for (size_t at = report.find("time out\r\n"); at != std::string::npos;
         at = report.find("time out\r\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(rows));
}

TEST_F(PingTestDlgTest, InvalidTargetsAndIntervalsAreRefused) {
    Start(PingDevice());
    Open();
    // Opening the dialog asks the device for its targets. That request must be finished first, or
    // its answer could overwrite the texts typed below and requestCode would not be 0.
    ASSERT_TRUE(WaitUntil([&] { return server->requestCode.load() == 0; }));
    // The target index counts from 0 and the message from 1, so index 1 is reported as IP 2. Names
    // are refused as well as bad numbers, and 0 and 61 are the nearest intervals outside 1 to 60.
    const struct {
        int target;
        const char* text;
        const char* interval;
        const char* message;
    } cases[] = {
        {1, "300.1.1.1", "1", "Please confirm IP 2."},
        {2, "camera.local", "1", "Please confirm IP 3."},
        {0, "127.0.0.1", "0", "Please confirm interval. Interval range : 1 ~ 60 sec."},
        {0, "127.0.0.1", "61", "Please confirm interval. Interval range : 1 ~ 60 sec."},
        {0, "127.0.0.1", "x", "Please confirm interval. Interval range : 1 ~ 60 sec."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (int n = 0; n < 4; ++n) {
            // The other fields are left blank, which is allowed; otherwise the last three rows
            // would be stopped at an address and never reach the interval check.
            Target(n)->setText(n == c.target ? c.text : "");
        }
        SetInterval(c.interval);
        boxes.requests.clear();
        Click(dialog.get(), CPingTestDlg::IDC_START);
        // One message for each attempt, and the text read below needs it to exist.
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_TRUE(boxes.requests[0].text.startsWith(c.message))
            << boxes.requests[0].text.toStdString();
        EXPECT_FALSE(dialog->Running());
        EXPECT_EQ(server->requestCode.load(), 0);
    }
    // No refused attempt has sent its targets to the device.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdPingSetParam), 0u);
}

TEST_F(PingTestDlgTest, CloseDuringATestWaitsForTheStop) {
    Start(PingDevice());
    Open();
    Click(dialog.get(), CPingTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST) >= 1; }));
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    // Close turned into a stop request; the dialog ends when the device has confirmed it.
    EXPECT_EQ(server->requestCode.load(), REQ_TESTPING_STOP);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(sim.Received(0, devsim::kCmdPingRun).back().body, Words({0}));
    EXPECT_EQ(server->testDialogOpen.load(), 0);
}

// A Stop before the device took the targets keeps its stop request: nothing starts later.
TEST_F(PingTestDlgTest, ConfirmedTargetsAfterStopStartNothing) {
    Start(PingDevice());
    Open();
    ASSERT_TRUE(WaitUntil([&] { return server->requestCode.load() == 0; }));
    server->testDialogOpen = 0; // the poll worker holds the requests meanwhile
    Click(dialog.get(), CPingTestDlg::IDC_START);
    // The same button again, now as Stop. Its request takes the place of the one that sends the
    // targets, which the worker has not picked up.
    Click(dialog.get(), CPingTestDlg::IDC_START);
    // Normally this confirmation leads on to the run request. Here it arrives after the Stop, and
    // writing the run request would overwrite the stop and start a test that nobody wants.
    dialog->OnNetNotify(WP_CA_TESTPING_SETPARAM, server);
    EXPECT_EQ(server->requestCode.load(), REQ_TESTPING_STOP);
}

// A Close while the device still confirms the targets: the test never starts, and the
// stop's notice ends the dialog.
TEST_F(PingTestDlgTest, CloseWhileTheTargetsAreConfirmedStartsNothing) {
    Start(PingDevice());
    Open();
    ASSERT_TRUE(WaitUntil([&] { return server->requestCode.load() == 0; }));
    server->testDialogOpen = 0; // the poll worker holds the requests meanwhile
    Click(dialog.get(), CPingTestDlg::IDC_START);
    dialog->close();
    dialog->OnNetNotify(WP_CA_TESTPING_SETPARAM, server); // the targets' confirmation
    EXPECT_EQ(server->requestCode.load(), REQ_TESTPING_STOP);
    dialog->close(); // a later Close keeps the stop on its way
    EXPECT_EQ(server->requestCode.load(), REQ_TESTPING_STOP);
    // The worker may send again: the stop goes out and its notice ends the dialog.
    server->testDialogOpen = 1;
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 0);
    // A run command with a start would carry 1 and the interval, so bodies with a single 0 show
    // that the device was never told to begin.
    for (const auto& run : sim.Received(0, devsim::kCmdPingRun)) {
        EXPECT_EQ(run.body, Words({0}));
    }
}

// A Close right after Stop waits until the stop has reached the device.
TEST_F(PingTestDlgTest, CloseRightAfterStopWaitsForTheStop) {
    Start(PingDevice());
    Open();
    Click(dialog.get(), CPingTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST) >= 1; }));
    server->testDialogOpen = 0; // the poll worker holds the stop meanwhile
    Click(dialog.get(), CPingTestDlg::IDC_START);
    // After the Stop the button already reads Start, but the stop has not been sent. Closing now
    // must still wait for it, or the device would go on pinging with no dialog open.
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    server->testDialogOpen = 1;
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(sim.Received(0, devsim::kCmdPingRun).back().body, Words({0}));
}

TEST_F(PingTestDlgTest, DisconnectStopsTheTestAndCloseEndsTheDialog) {
    Start(PingDevice());
    Open();
    Click(dialog.get(), CPingTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST) >= 1; }));
    sim.SetFaults(0, {.refuseConnections = true});
    sim.DropSessions(0);
    ASSERT_TRUE(WaitUntil([&] { return SawMessage("Server Disconnected. Test Stopped."); }));
    // No Close was pending, so the disconnect ends the test and not the dialog. The rows received
    // so far stay, which is why Save is enabled while Start is not.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->Running());
    EXPECT_EQ(server->requestCode.load(), REQ_NONE);
    EXPECT_FALSE(Control<QWidget>(dialog.get(), CPingTestDlg::IDC_START)->isEnabled());
    EXPECT_TRUE(Control<QWidget>(dialog.get(), CPingTestDlg::IDC_SAVE)->isEnabled());
    dialog->close();
    // Closes without delay, as there is no longer a session that could deliver a stop notice.
    EXPECT_FALSE(dialog->isVisible());
}

// The device never answers the stop: its time-out ends the Close that waits for it.
TEST_F(PingTestDlgTest, CloseEndsWhenTheStopIsNeverAnswered) {
    Start(PingDevice());
    Open();
    Click(dialog.get(), CPingTestDlg::IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), CPingTestDlg::IDC_RESULT_LIST) >= 1; }));
    devsim::ReplyRule silent;
    silent.id = devsim::kCmdPingRun;
    silent.kind = devsim::ReplyRule::kNoReply;
    // Added once rows have come in, so only the stop goes unanswered; the start uses the same
    // command and was answered normally.
    sim.AddReplyRule(0, silent);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }, 30000)); // the command time-out
    // Shows that the time-out of the command ended the dialog and not a lost session, which would
    // have the same effect.
    EXPECT_EQ(server->state.load(), StateConnected);
    EXPECT_EQ(server->testDialogOpen.load(), 0);
    EXPECT_EQ(sim.Received(0, devsim::kCmdPingRun).back().body, Words({0}));
}

TEST_F(PingTestDlgTest, AReportThatCannotBeWrittenSaysSo) {
    Start(PingDevice());
    Open();
    // The folder does not exist, so the file cannot be created.
    SaveTo(QDir::tempPath() + "/velmoor-no-such-folder/x/result.ptr");
    Click(dialog.get(), CPingTestDlg::IDC_START);
    // Stops again at once, since Save is locked while a test runs. No rows are needed for the
    // attempt to write a report.
    Click(dialog.get(), CPingTestDlg::IDC_START);
    Click(dialog.get(), CPingTestDlg::IDC_SAVE);
    ASSERT_FALSE(boxes.requests.empty());
    EXPECT_TRUE(boxes.requests.back().text.startsWith("Fail to create file"));
    EXPECT_EQ(boxes.requests.back().icon, QMessageBox::Critical);
}

// The three commands open their dialog for the selected Connected server.
TEST_F(PingTestDlgTest, CommandsOpenTheirDialogForTheSelectedServer) {
    Start(PingDevice());
    Frame().ServerPaneDlg()->SelectRow(0);
    ASSERT_EQ(Frame().GetSelectedServer(), server);
    const struct {
        int command;
        const char* title;
    } cases[] = {{ID_PING_TEST, "Ping Test"},
                 {ID_NETWORK_TEST, "Network Test"},
                 {ID_SYSTEM_TEST, "System Test"}};
    for (const auto& c : cases) {
        QString seen;
        bool open = false;
        // OnCommand returns only when its modal dialog has closed, so the check has to be set up
        // beforehand and run inside the dialog's own event loop. If no dialog has appeared, the
        // title stays empty and the test fails.
        QTimer::singleShot(100, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                seen = modal->windowTitle();
                // Must be read while the dialog is up, because the flag is cleared when it closes,
                // as the check after the command shows.
                open = server->testDialogOpen.load() == 1;
                modal->close();
            }
        });
        Frame().OnCommand(c.command);
        EXPECT_EQ(seen, c.title);
        EXPECT_TRUE(open);
        EXPECT_EQ(server->testDialogOpen.load(), 0);
    }
}

// A Close that waits for the device's stop, in either dialog, and how the session then ends.
struct WaitingClose {
    const char* name;
    bool ping;
    int choice;       // the system test's radio
    bool stopFirst;   // Stop before the Close: only the stop's notice is left to come
    bool managerStop; // the connection manager stops, rather than the device dropping
};

// GoogleTest finds this by the parameter's type and prints the name in its messages; without it a
// failure would show the bytes of the struct.
void PrintTo(const WaitingClose& c, std::ostream* os) {
    *os << c.name;
}

// One fixture for both dialogs, so that the rule for a lost session is tested with the same steps
// on each.
class WaitingCloseTest : public DeviceTestFixture,
                         public testing::WithParamInterface<WaitingClose> {};

// No stop notice comes from a session that has ended: the Close ends the dialog there.
TEST_P(WaitingCloseTest, SessionEndEndsTheDialog) {
    const WaitingClose& c = GetParam();
    Start(PingDevice());
    // The base class is enough: opening, closing and the result code are used in the same way for
    // both dialogs.
    std::unique_ptr<CTestDialogBase> dialog;
    if (c.ping) {
        dialog = std::make_unique<CPingTestDlg>(Frame());
    } else {
        dialog = std::make_unique<CSystemTestDlg>(Frame());
    }
    ASSERT_TRUE(dialog->Open(server));
    dialog->show();
    // The ping dialog reads the device's targets when it opens. Waiting here keeps that request
    // from being mixed up with the ones below.
    ASSERT_TRUE(WaitUntil([&] { return server->requestCode.load() == REQ_NONE; }));
    // The system check is the odd one: it gives its rows only at the end, so there is nothing to
    // wait for while it runs.
    const bool check = !c.ping && c.choice == CSystemTestDlg::IDC_SYSTEM_CHECK;
    if (!c.ping) {
        Click(dialog.get(), c.choice);
    }
    if (check) {
        server->testDialogOpen = 0; // the poll worker holds the check: no result comes
    }
    const int start = c.ping ? CPingTestDlg::IDC_START : CSystemTestDlg::IDC_START;
    Click(dialog.get(), start);
    if (!check) {
        const int list = c.ping ? CPingTestDlg::IDC_RESULT_LIST : CSystemTestDlg::IDC_RESULT_LIST;
        // A row shows that the device has really begun, so the Close below has a running test to
        // stop.
        ASSERT_TRUE(WaitUntil([&] { return Rows(dialog.get(), list) >= 1; }));
    }
    server->testDialogOpen = 0; // the poll worker holds the stop meanwhile
    if (c.stopFirst) {
        // The second click on the button is the Stop, which leaves the Close with only the notice
        // to wait for.
        Click(dialog.get(), start);
    }
    dialog->close();
    // The wait has to be under way before the session ends, or the test would show an ordinary
    // Close.
    ASSERT_TRUE(dialog->isVisible());
    if (c.managerStop) {
        // Ends the session from this side. The dialog must react to that just as it does when the
        // device goes away.
        Frame().ConnectionManager().Stop();
    } else {
        // As in the disconnect tests, new connections are refused first, so that a reconnect
        // cannot bring a late stop notice and end the dialog for another reason.
        sim.SetFaults(0, {.refuseConnections = true});
        sim.DropSessions(0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), CTestDialogBase::IDCANCEL);
    // The held request is withdrawn too, so that it cannot be sent in a later session.
    EXPECT_EQ(server->requestCode.load(), REQ_NONE);
    // The user already wants to leave, so the "Server Disconnected" message that an open dialog
    // shows is left out here.
    EXPECT_TRUE(boxes.requests.empty());
}

// The last argument turns each row's name into the test's name, so names must be unique and made
// of letters, digits or underscores. The ping rows have 0 as choice because only the system test
// reads it.
INSTANTIATE_TEST_SUITE_P(
    PingAndSystemTests, WaitingCloseTest,
    testing::Values(
        WaitingClose{"PingRunning", true, 0, false, false},
        WaitingClose{"PingStopped", true, 0, true, false},
        WaitingClose{"PingManagerStops", true, 0, false, true},
        WaitingClose{"VideoOutRunning", false, CSystemTestDlg::IDC_VIDEO_OUT, false, false},
        WaitingClose{"SystemCheckRunning", false, CSystemTestDlg::IDC_SYSTEM_CHECK, false, false},
        WaitingClose{"AudioOutStoppedManagerStops", false, CSystemTestDlg::IDC_AUDIO_OUT, true,
                     true}),
    [](const testing::TestParamInfo<WaitingClose>& info) { return std::string(info.param.name); });

} // namespace
