// The network test dialog against a simulated device, both directions: measured rates and
// loss, Set Bitrate during a test, refused starts, disconnects, closes and the saved report.
#include <QTemporaryDir>

#include "TestDialogFixture.h"
#include "maintenance/NetworkTestDlg.h"

using namespace testdlg;

namespace {

// Runs the network test dialog against a simulated device, with real UDP traffic over loopback in
// both directions. Open creates the dialog on the server record, and StartTest fills in the form
// and presses Start. The dialog then puts a request code on the record, a poll worker sends it to
// the device, and the confirmation starts the worker that sends or receives. Tests therefore wait
// for rows, commands or the worker, and set testDialogOpen to 0 when they need a request to stay
// pending.
class NetworkTestDlgTest : public DeviceTestFixture {
  protected:
    void Open() {
        // The assignment builds the new dialog before it destroys an old one, so tests that open
        // again reset the pointer first.
        dialog = std::make_unique<CNetworkTestDlg>(Frame());
        ASSERT_TRUE(dialog->Open(server));
        dialog->show();
    }
    void Set(int id, const QString& text) { Control<QLineEdit>(dialog.get(), id)->setText(text); }
    void StartTest(bool pcToDevice, int bitrate) {
        // The direction is picked by clicking, as a user would, so the dialog's own handlers run.
        Click(dialog.get(),
              pcToDevice ? CNetworkTestDlg::IDC_PC_TO_DEVICE : CNetworkTestDlg::IDC_DEVICE_TO_PC);
        Set(CNetworkTestDlg::IDC_BITRATE, QString::number(bitrate));
        // One second per row, so waiting for five rows takes about five seconds.
        Set(CNetworkTestDlg::IDC_INTERVAL, "1");
        Click(dialog.get(), CNetworkTestDlg::IDC_START);
    }
    int RowCount() { return Rows(dialog.get(), CNetworkTestDlg::IDC_RESULT_LIST); }
    std::vector<std::string> ColumnTexts(int column) {
        return Column(dialog.get(), CNetworkTestDlg::IDC_RESULT_LIST, column);
    }
    // The mean received rate of the rows from `from` on (the first may hold part of a second).
    double MeanReceived(size_t from) {
        const std::vector<std::string> received = ColumnTexts(2);
        double sum = 0;
        for (size_t i = from; i < received.size(); ++i) {
            // std::stod skips leading blanks and throws if the cell holds no number, so a
            // malformed row fails the test.
            sum += std::stod(received[i]);
        }
        // With no row at or after `from` the mean is 0, which fails the callers' rate checks
        // without dividing by zero.
        return received.size() > from ? sum / static_cast<double>(received.size() - from) : 0;
    }
    // Declared in the derived class, so it is destroyed before the base fixture's members that it
    // works with.
    std::unique_ptr<CNetworkTestDlg> dialog;
};

// The parameters are the direction, true for PC to device, and the bitrate in kbps.
class NetworkTestRates : public NetworkTestDlgTest,
                         public testing::WithParamInterface<std::tuple<bool, int>> {};

// Rows at the asked rate in either direction, without loss on loopback.
TEST_P(NetworkTestRates, RowsShowTheMeasuredRate) {
    const auto [pcToDevice, bitrate] = GetParam();
    Start();
    Open();
    StartTest(pcToDevice, bitrate);
    // True from the click on. The worker is checked only after rows have come, because it starts
    // when the device confirms.
    EXPECT_TRUE(dialog->Running());
    ASSERT_TRUE(WaitUntil([&] { return RowCount() >= 5; }, 30000));
    EXPECT_TRUE(dialog->WorkerRunning());
    const auto start =
        sim.Received(0, pcToDevice ? devsim::kCmdNetTxStart : devsim::kCmdNetRxStart);
    ASSERT_EQ(start.size(), 1u);
    // Protocol 0, the rate, the PC's address on the session and the port it listens on.
    const std::vector<uint8_t> expected =
        Words({0, static_cast<uint32_t>(bitrate), 0x7F000001,
               static_cast<uint32_t>(server->netTestPcPort.load())});
    // Four words of four bytes each; 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(start[0].body, expected);
    // The address word byte for byte: its most significant byte, the first octet, goes last.
    ASSERT_EQ(start[0].body.size(), 16u);
    // The expected body above comes from the Words helper, so the third word is also spelled out
    // by hand. A wrong byte order shared by both sides would otherwise pass.
    EXPECT_EQ(std::vector<uint8_t>(start[0].body.begin() + 8, start[0].body.begin() + 12),
              (std::vector<uint8_t>{1, 0, 0, 127}));
    // The comparison above would also hold if both ports were 0.
    EXPECT_NE(server->netTestPcPort.load(), 0);
    // Row 0 is left out because it may cover part of a second. The tolerance is a tenth: 64
    // accepts 57.6 to 70.4, 2400 accepts 2160 to 2640.
    EXPECT_NEAR(MeanReceived(1), bitrate, bitrate * 0.1);
    // Column 1 shows the rate asked for and must match exactly; column 2, averaged above, holds
    // the measured one.
    for (const std::string& text : ColumnTexts(1)) {
        EXPECT_EQ(text, std::to_string(bitrate));
    }
    for (const std::string& text : ColumnTexts(4)) {
        EXPECT_EQ(text, "0 %");
    }
    // The same button stops a running test. The PC side has ended when the click returns, while
    // the stop command still has to reach the device, hence the wait below.
    Click(dialog.get(), CNetworkTestDlg::IDC_START);
    EXPECT_FALSE(dialog->WorkerRunning());
    EXPECT_FALSE(dialog->Running());
    ASSERT_TRUE(WaitUntil([&] {
        return sim.CountReceived(0, pcToDevice ? devsim::kCmdNetTxStop : devsim::kCmdNetRxStop) ==
               1;
    }));
}

// Two directions times three rates: six runs.
INSTANTIATE_TEST_SUITE_P(BothDirections, NetworkTestRates,
                         testing::Combine(testing::Bool(), testing::Values(64, 800, 2400)));

TEST_F(NetworkTestDlgTest, SetBitrateDuringATestChangesTheRate) {
    Start();
    Open();
    for (bool pcToDevice : {true, false}) {
        SCOPED_TRACE(pcToDevice);
        StartTest(pcToDevice, 400);
        ASSERT_TRUE(WaitUntil([&] { return RowCount() >= 2; }, 30000));
        Set(CNetworkTestDlg::IDC_BITRATE, "1600");
        Click(dialog.get(), CNetworkTestDlg::IDC_SET_BITRATE);
        // The record takes the new rate within the click, in both directions.
        EXPECT_EQ(server->netTestBitrate.load(), 1600);
        // Here the device is the sender, so it has to be told the new rate. With the PC sending,
        // no such command is expected.
        if (!pcToDevice) {
            ASSERT_TRUE(WaitUntil([&] {
                const auto band = sim.Received(0, devsim::kCmdNetRxSetBand);
                return !band.empty() && band.back().body == Words({1600});
            }));
        }
        // Counted after the change, so that rows at the old rate can be left out of the mean.
        const int before = RowCount();
        ASSERT_TRUE(WaitUntil([&] { return RowCount() >= before + 5; }, 30000));
        EXPECT_EQ(ColumnTexts(1).back(), "1600");
        // The first two new rows may still mix both rates. With 2 rows before, the wait ends at 7
        // or more and the mean starts at row index 4.
        EXPECT_NEAR(MeanReceived(static_cast<size_t>(before) + 2), 1600, 160);
        // Stops the test, so that the click inside the next StartTest starts one.
        Click(dialog.get(), CNetworkTestDlg::IDC_START);
    }
}

TEST_F(NetworkTestDlgTest, OutOfRangeValuesAreRefused) {
    Start();
    Open();
    // The numbers lie one step outside each limit, and "fast" is no number at all. The other field
    // is valid in each case, so the message can come from one field only.
    const struct {
        const char* bitrate;
        const char* interval;
        const char* message;
    } cases[] = {
        {"7", "1", "Please confirm bitrate. Bitrate range : 8 ~ 4000 kbps."},
        {"4001", "1", "Please confirm bitrate. Bitrate range : 8 ~ 4000 kbps."},
        {"fast", "1", "Please confirm bitrate. Bitrate range : 8 ~ 4000 kbps."},
        {"256", "0", "Please confirm interval. Interval range : 1 ~ 60 sec."},
        {"256", "61", "Please confirm interval. Interval range : 1 ~ 60 sec."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitrate);
        Set(CNetworkTestDlg::IDC_BITRATE, c.bitrate);
        Set(CNetworkTestDlg::IDC_INTERVAL, c.interval);
        // Cleared for each case, so the count of one belongs to this case alone.
        boxes.requests.clear();
        Click(dialog.get(), CNetworkTestDlg::IDC_START);
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].text, c.message);
        EXPECT_FALSE(dialog->Running());
        // A refused start leaves no request for the poll worker to send.
        EXPECT_EQ(server->requestCode.load(), 0);
    }
    boxes.requests.clear();
    // Set Bitrate applies the same range without a running test, and a refused value does not
    // reach the record, which stays at 256.
    Set(CNetworkTestDlg::IDC_BITRATE, "9000");
    Click(dialog.get(), CNetworkTestDlg::IDC_SET_BITRATE);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(server->netTestBitrate.load(), 256);
}

TEST_F(NetworkTestDlgTest, APortThatCannotBeBoundIsShownAndNothingStarts) {
    Start();
    // Opened with port 0, so the system picks a free one. The link must live to the end of the
    // test to keep that port occupied.
    nettest::NetworkTestLink taken;
    ASSERT_TRUE(taken.Open(0, nullptr));
    // Points the dialog at the occupied port; without this it would bind another one and start.
    nettest::SetPcPort(taken.LocalPort());
    Open();
    StartTest(false, 256);
    ASSERT_EQ(boxes.requests.size(), 1u);
    // Only the beginning is compared; the text after the port is left open.
    EXPECT_TRUE(boxes.requests[0].text.startsWith(
        QStringLiteral("UDP port %1 cannot be opened").arg(taken.LocalPort())));
    EXPECT_FALSE(dialog->Running());
    EXPECT_EQ(server->requestCode.load(), 0);
    // The button has not turned into a stop button, so the user can try again.
    EXPECT_EQ(Control<QAbstractButton>(dialog.get(), CNetworkTestDlg::IDC_START)->text(), "Start");
}

TEST_F(NetworkTestDlgTest, DisconnectDuringATestStopsThePcSide) {
    Start();
    Open();
    for (bool pcToDevice : {true, false}) {
        SCOPED_TRACE(pcToDevice);
        StartTest(pcToDevice, 512);
        ASSERT_TRUE(WaitUntil([&] { return dialog->WorkerRunning(); }));
        // The message of the first direction would otherwise satisfy the wait in the second.
        boxes.requests.clear();
        // Set before the sessions drop: a quick reconnect could enable the buttons again before
        // they are checked.
        sim.SetFaults(0, {.refuseConnections = true});
        sim.DropSessions(0);
        ASSERT_TRUE(WaitUntil([&] { return SawMessage("Server Disconnected. Test Stopped."); }));
        EXPECT_FALSE(dialog->Running());
        EXPECT_FALSE(dialog->WorkerRunning());
        // No stop is left pending that would go out on the next session.
        EXPECT_EQ(server->requestCode.load(), 0);
        EXPECT_FALSE(Control<QWidget>(dialog.get(), CNetworkTestDlg::IDC_START)->isEnabled());
        EXPECT_FALSE(Control<QWidget>(dialog.get(), CNetworkTestDlg::IDC_SET_BITRATE)->isEnabled());
        // Lets the server reconnect. The next direction needs Start enabled again, so the pass
        // ends with that wait.
        sim.SetFaults(0, {});
        ASSERT_TRUE(WaitUntil([&] {
            return Control<QWidget>(dialog.get(), CNetworkTestDlg::IDC_START)->isEnabled();
        }));
    }
}

TEST_F(NetworkTestDlgTest, CloseDuringATestEndsThePcSideAtOnceAndTheDialogAtTheStop) {
    Start();
    Open();
    StartTest(false, 512);
    ASSERT_TRUE(WaitUntil([&] { return dialog->WorkerRunning(); }));
    dialog->close();
    // Closing ends the worker at once, but the window stays until the device has confirmed the
    // stop.
    EXPECT_FALSE(dialog->WorkerRunning());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(server->requestCode.load(), REQ_TESTNETWORKRX_STOP);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(server->testDialogOpen.load(), 0);
    // Exactly one stop: the delayed close does not send a second.
    EXPECT_EQ(sim.CountReceived(0, devsim::kCmdNetRxStop), 1u);
}

// No stop notice comes from a session that has ended: the waiting Close ends the dialog there.
TEST_F(NetworkTestDlgTest, CloseWaitingForTheStopEndsAtTheDisconnect) {
    Start();
    Open();
    StartTest(false, 512);
    ASSERT_TRUE(WaitUntil([&] { return dialog->WorkerRunning(); }));
    server->testDialogOpen = 0; // the poll worker holds the stop meanwhile
    dialog->close();
    // A precondition: if the close had already finished, the disconnect below would prove nothing.
    ASSERT_TRUE(dialog->isVisible());
    boxes.requests.clear();
    sim.SetFaults(0, {.refuseConnections = true});
    sim.DropSessions(0);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    // The stop that was never sent is withdrawn with the session.
    EXPECT_EQ(server->requestCode.load(), REQ_NONE);
    // A dialog that is already closing ends without the disconnect message.
    EXPECT_TRUE(boxes.requests.empty());
}

// A dialog destroyed with its receiver or sender running joins it first.
TEST_F(NetworkTestDlgTest, DestroyedDuringATestJoinsItsWorker) {
    Start();
    for (bool pcToDevice : {true, false}) {
        Open();
        StartTest(pcToDevice, 2000);
        ASSERT_TRUE(WaitUntil([&] { return dialog->WorkerRunning(); }));
        // Destroyed with no Stop and no close, so the destructor has to end the worker itself.
        dialog.reset();
        EXPECT_EQ(server->testDialogOpen.load(), 0);
        // Lets events still queued run with the dialog gone; one that reached for it would surface
        // here.
        frametest::Settle();
    }
}

// A start the device confirms after Stop starts no worker.
TEST_F(NetworkTestDlgTest, StartConfirmedAfterStopStartsNothing) {
    Start();
    Open();
    server->testDialogOpen = 0; // the poll worker holds the requests meanwhile
    StartTest(false, 256);
    // The second click is a Stop given before the device has confirmed the start.
    Click(dialog.get(), CNetworkTestDlg::IDC_START);
    // Confirmations are delivered by hand, for the direction used and for the other one; neither
    // may start a worker.
    dialog->OnNetNotify(WP_CA_TESTNETWORKRX_START, server);
    dialog->OnNetNotify(WP_CA_TESTNETWORKTX_START, server);
    EXPECT_FALSE(dialog->WorkerRunning());
    // The stop request is still the pending one, so the late notices did not replace it.
    EXPECT_EQ(server->requestCode.load(), REQ_TESTNETWORKRX_STOP);
}

TEST_F(NetworkTestDlgTest, SavedReportHoldsTheRows) {
    Start();
    Open();
    // With no rows there is nothing to save.
    EXPECT_FALSE(Control<QWidget>(dialog.get(), CNetworkTestDlg::IDC_SAVE)->isEnabled());
    StartTest(true, 800);
    ASSERT_TRUE(WaitUntil([&] { return RowCount() >= 2; }, 30000));
    Click(dialog.get(), CNetworkTestDlg::IDC_START);
    ASSERT_TRUE(Control<QWidget>(dialog.get(), CNetworkTestDlg::IDC_SAVE)->isEnabled());
    QTemporaryDir folder;
    const QString path = folder.filePath("result.ntr");
    // Sets the file dialog's answer, so it has to come before the click on Save.
    SaveTo(path);
    const std::vector<std::string> times = ColumnTexts(0);
    Click(dialog.get(), CNetworkTestDlg::IDC_SAVE);
    const std::string report = frametest::ReadFile(path);
    // rfind with position 0 matches only at the start, so nothing may precede the banner.
    EXPECT_EQ(report.rfind("*************************\r\n* NETWORK TEST RESULT *\r\n", 0), 0u);
    EXPECT_NE(report.find("Name : cam-0\r\nAddress : 127.0.0.1\r\nSystem ID : VELMOOR-SIM\r\n"),
              std::string::npos);
    EXPECT_NE(report.find("Direction : PC -> Device\r\nProtocol : UDP\r\n"), std::string::npos);
    for (const std::string& time : times) {
        // A row starts on a new line with its time, then a tab and the rate right-aligned to ten
        // characters: seven blanks and "800".
        EXPECT_NE(report.find("\r\n" + time + "\t       800\t"), std::string::npos) << time;
    }
    // Opened again, the dialog offers what this server used last.
    dialog.reset();
    Open();
    // This is a new dialog object, so the 800 was kept outside the old one.
    EXPECT_EQ(Control<QLineEdit>(dialog.get(), CNetworkTestDlg::IDC_BITRATE)->text(), "800");
}

} // namespace
