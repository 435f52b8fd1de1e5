// The Server Setup dialog over simulated devices: its list, the controls a list click fills,
// the parameter writes of each page's apply, the summary, Cancel and Close mid-apply, and the
// main window's command.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include "connection/DeviceParams.h"
#include "mainframe/CommandIds.h"
#include "mainframe/ServerListDlg.h"
#include "maintenance/ServerSetupDlg.h"
#include "tests/devsim/DeviceSimulator.h"
#include "tests/mainframe/FrameTestSupport.h"
#include "tests/mainframe/SimFrameTestSupport.h"

using namespace frametest;

namespace {

using Bytes = std::vector<uint8_t>;
using Write = std::pair<uint16_t, Bytes>;

// Every parameter written to the device, in order, one entry per id of each 378 request.
std::vector<Write> ParamWrites(const devsim::DeviceSimulator& sim, int device) {
    // A request body is read as a four-byte little-endian count, then that many entries of a
    // two-byte id followed by the value. With the body 01 00 00 00 13 04 90 1F the result is one
    // write, {0x0413, {0x90, 0x1F}}, and pos ends at 8.
    std::vector<Write> writes;
    for (const devsim::ReceivedCommand& command : sim.Received(device, devsim::kCmdParamWrite)) {
        const Bytes& body = command.body;
        // A body too short to hold the count adds nothing, and the requests after it are still
        // read.
        if (body.size() < 4) {
            continue;
        }
        // The top byte is widened to uint32_t before the shift because moving a set high bit of an
        // int by 24 would reach its sign bit.
        const uint32_t count = body[0] | body[1] << 8 | body[2] << 16 | uint32_t(body[3]) << 24;
        size_t pos = 4;
        for (uint32_t i = 0; i < count && pos + 2 <= body.size(); ++i) {
            const uint16_t id = static_cast<uint16_t>(body[pos] | body[pos + 1] << 8);
            // Entries carry no length of their own, so the size has to come from the id. An id of
            // unknown size, or a value cut off by the end of the body, ends this request's parsing
            // because the start of the next entry can no longer be found. Writes already collected
            // are kept.
            const size_t size = static_cast<size_t>(ParamValueSize(id));
            if (size == 0 || pos + 2 + size > body.size()) {
                break;
            }
            writes.emplace_back(id, Bytes(body.begin() + static_cast<long>(pos + 2),
                                          body.begin() + static_cast<long>(pos + 2 + size)));
            pos += 2 + size;
        }
    }
    return writes;
}

// Builds the wire form of a name: 16 bytes, padded with zeros. The text must have at most 16
// characters, since std::copy does not check the room in the target.
Bytes Text16(const std::string& text) {
    Bytes value(16, 0);
    std::copy(text.begin(), text.end(), value.begin());
    return value;
}

// Each test gets its own simulator, main frame, message-box log and dialog. The usual order is
// Start, Open, CheckRow or ClickRow, Tab and the page's controls, then Apply, after which the
// device's writes and the logged box texts are compared. Helpers that use ASSERT macros return
// void because those macros need a void function.
class ServerSetup : public testing::Test {
  protected:
    // `count` devices, each a connected server "cam-<i>" in device order.
    void Start(int count, const devsim::DeviceOptions& options = {}) {
        ASSERT_EQ(sim.AddDevices(count, options), 0);
        CMainFrame& frame = simframetest::CreateFrameOverDevices(fixture, sim, count, count);
        ASSERT_TRUE(WaitUntil([&] {
            for (const ServerRecordPtr& record : frame.Servers().Snapshot()) {
                if (record->state.load() != StateConnected) {
                    return false;
                }
            }
            return true;
        }));
        // Traffic from connecting is let through first and then cleared, so that a later
        // ParamWrites shows just what the test's own actions caused.
        Settle();
        for (int i = 0; i < count; ++i) {
            sim.ClearReceived(i);
        }
    }

    // The default filter "no" lists every server, while an address limits the list to servers at
    // that address. The list is filled by OnInitDialog, before the window is shown.
    void Open(const QString& filter = QStringLiteral("no")) {
        dialog = std::make_unique<CServerSetupDlg>(*fixture.frame);
        dialog->OnInitDialog(filter);
        dialog->show();
    }

    void TearDown() override {
        // Tests that never open the dialog, or have already reset it, leave the pointer null.
        // Otherwise Close is only a request while an apply runs, so the dialog is destroyed after
        // Applying() turns false, and before the frame it was built on.
        if (dialog) {
            Click(IDC_SETUP_CLOSE);
            WaitUntil([&] { return !dialog->Applying(); });
            dialog.reset();
        }
    }

    // The index is the device number because Start creates the servers in device order. It is not
    // the list row, which changes when the list is sorted.
    ServerRecordPtr Server(int i) {
        return fixture.frame->Servers().Snapshot()[static_cast<size_t>(i)];
    }
    // The result is null when the control is not of type T, so the type asked for has to match the
    // id.
    template <typename T> T* Get(int id) { return qobject_cast<T*>(dialog->Control(id)); }
    QTreeWidget* List() { return Get<QTreeWidget>(IDC_SETUP_LIST); }
    void Click(int id) { Get<QAbstractButton>(id)->click(); }
    void Choose(int id, int entry) {
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is emitted by hand to reach the handler a real choice would reach.
        Get<QComboBox>(id)->setCurrentIndex(entry);
        emit Get<QComboBox>(id)->activated(entry);
    }
    void CheckRow(int row, bool checked = true) {
        List()->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    void ClickRow(int row) {
        QTreeWidgetItem* item = List()->topLevelItem(row);
        // As with Choose, selecting the row in code does not produce itemClicked, so it is emitted
        // here. Column 2 is the name column.
        List()->setCurrentItem(item);
        emit List()->itemClicked(item, 2);
    }
    void Tab(int page) { Get<QTabBar>(IDC_SETUP_TAB)->setCurrentIndex(page); }
    // Presses Apply and waits for the apply to end and its boxes to be answered.
    void Apply(int button = IDC_APPLY_SETTINGS) {
        // Suits applies that run to their end. Tests that act mid-apply, or expect the apply to be
        // refused, use Click instead so that they can look at Applying() straight away.
        Click(button);
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Applying(); }));
        Settle();
    }
    // The device's parameter writes once `entries` of them have arrived (writes wait for no
    // reply, so the device may still be reading them when the apply ends).
    std::vector<Write> Writes(int device, size_t entries) {
        // The result of the wait is not checked on purpose of the caller's comparison: after five
        // seconds the list is returned as it stands, and a missing write shows up there as a
        // difference. The wait ends at `entries` writes or more, so surplus ones that have arrived
        // are returned too.
        sim.WaitUntil([&] { return ParamWrites(sim, device).size() >= entries; },
                      std::chrono::seconds(5));
        return ParamWrites(sim, device);
    }
    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const auto& request : boxes.requests) {
            texts.push_back(request.text);
        }
        return texts;
    }

    // Members are destroyed in reverse order: the dialog first, then the log, the frame, and last
    // the simulator that the frame's servers connect to. Keep this order when adding members.
    devsim::DeviceSimulator sim;
    FrameFixture fixture;
    // Each box is answered with Yes and logged, so confirmations such as the factory reset go
    // ahead without a user.
    MessageBoxLog boxes{QMessageBox::Yes};
    std::unique_ptr<CServerSetupDlg> dialog;
};

TEST_F(ServerSetup, ListsConnectedServersAndFollowsTheirState) {
    Start(3);
    Open();
    ASSERT_EQ(List()->topLevelItemCount(), 3);
    EXPECT_EQ(Get<QLabel>(IDC_SETUP_COUNT)->text(), "3");
    // The same item pointer is used across the drop and the reconnect, so the test relies on the
    // row being updated in place and not rebuilt.
    QTreeWidgetItem* row = List()->topLevelItem(1);
    EXPECT_EQ(row->text(1), "Connected");
    EXPECT_EQ(row->text(2), "cam-1");
    EXPECT_EQ(row->text(3), "Encoder");
    EXPECT_EQ(row->text(4), "127.0.0.1");
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);

    // A dropped server shows its state and loses its check; back again it stays unchecked.
    CheckRow(1);
    // Only the sessions are dropped and the device still accepts connections, which is why the row
    // returns to "Connected" without any step by the test.
    sim.DropSessions(1);
    ASSERT_TRUE(WaitUntil([&] { return row->text(1) != "Connected"; }));
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    ASSERT_TRUE(WaitUntil([&] { return row->text(1) == "Connected"; }));
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);

    Click(IDC_SELECT_ALL);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(List()->topLevelItem(i)->checkState(0), Qt::Checked);
    }

    // A second click on "Name" sorts descending; the timer keeps the list sorted and the
    // check marks travel with their rows.
    CheckRow(0, false);
    emit List()->header()->sectionClicked(2);
    emit List()->header()->sectionClicked(2);
    // The order is not expected at once: the wait gives the list's timer up to three seconds to
    // sort.
    ASSERT_TRUE(WaitUntil([&] { return List()->topLevelItem(0)->text(2) == "cam-2"; }, 3000));
    EXPECT_EQ(List()->topLevelItem(2)->text(2), "cam-0");
    EXPECT_EQ(List()->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(List()->topLevelItem(0)->checkState(0), Qt::Checked);
    // The lookup goes by server record, so it has to give the row after sorting, 2 for cam-0, and
    // not the device number.
    EXPECT_EQ(dialog->FindServerRow(Server(0).get()), 2);
}

TEST_F(ServerSetup, FilterListsOnlyThatAddress) {
    Start(1);
    Open(QStringLiteral("10.9.9.9"));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(Get<QLabel>(IDC_SETUP_COUNT)->text(), "0");
    EXPECT_EQ(Get<QComboBox>(IDC_INPUT_FORMAT)->currentIndex(), kInputChoicePrompt);
    // The first dialog is destroyed before the second is built. Open alone would construct the new
    // one while the old one still existed, because the assignment releases the old pointer last.
    dialog.reset();
    Open(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(List()->topLevelItemCount(), 1);
}

TEST_F(ServerSetup, ListClickFillsTheControlsFromTheDevice) {
    Start(2);
    Open();
    // The values are changed on the device after the servers connected, so the controls can show
    // them only if the click reads the device again. Multi-byte values are little-endian: {0xB8,
    // 0x0B} is 0x0BB8, or 3000, and {0x90, 0x1F} is 0x1F90, or 8080.
    sim.SetParam(1, 0x0223, {0x00, 0x01}); // Composite PAL
    sim.SetParam(1, 0x0203, {2});          // "16" in the PAL list
    sim.SetParam(1, 0x0201, {1});          // bit-rate mode
    sim.SetParam(1, 0x0205, {0xB8, 0x0B}); // 3000
    sim.SetParam(1, 0x0306, {1});          // AAC
    sim.SetParam(1, 0x0303, {1});          // 128 kbps
    sim.SetParam(1, 0x0301, {2});          // Rx Only
    sim.SetParam(1, 0x010A, {69});
    sim.SetParam(1, 0x0413, {0x90, 0x1F}); // 8080
    // The name is read from 0x0118, while the apply tests expect it to be written to 0x0119.
    sim.SetParam(1, 0x0118, Text16("CAM-X"));
    ClickRow(1);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Reading(); }));
    EXPECT_EQ(Get<QLabel>(IDC_CURRENT_INPUT)->text(), "Composite PAL");
    // The input format decides which frame-rate list is loaded, 15 entries for PAL and 16 for
    // NTSC, so the same code can stand for different rates. The list has to be in place before the
    // code is turned into a selection.
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->count(), 15);
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->currentText(), "16");
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE2)->currentText(), "12");
    EXPECT_EQ(Get<QLineEdit>(IDC_BITRATE1)->text(), "3000");
    // Rate mode 1 opens the bit-rate field and closes the quality box; the two are not editable
    // together.
    EXPECT_TRUE(Get<QLineEdit>(IDC_BITRATE1)->isEnabled());
    EXPECT_FALSE(Get<QComboBox>(IDC_QUALITY1)->isEnabled());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_AAC)->isChecked());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_AAC_128)->isChecked());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_AUDIO_RX)->isChecked());
    EXPECT_EQ(Get<QComboBox>(IDC_TIME_ZONE)->currentIndex(), 69);
    EXPECT_EQ(Get<QLineEdit>(IDC_HTTP_PORT)->text(), "8080");
    EXPECT_EQ(Get<QLineEdit>(IDC_MODEL_NAME)->text(), "CAM-X");

    // Another server: the NTSC lists, "60" for code 160, input 600 reads "-".
    sim.SetParam(0, 0x0223, {0x58, 0x02});
    sim.SetParam(0, 0x0203, {160});
    ClickRow(0);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Reading(); }));
    EXPECT_EQ(Get<QLabel>(IDC_CURRENT_INPUT)->text(), "-");
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->count(), 16);
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->currentText(), "60");
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE2)->currentText(), "15");
}

// A server that answers a read in 4 s is waited for off the window's thread, the pages waiting
// under a note, and a click never ends its session.
TEST_F(ServerSetup, ListClickReadsWithoutBlockingOrDisconnecting) {
    Start(2);
    Open();
    sim.SetParam(1, 0x0413, {0x91, 0x1F}); // 8081
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 4000, 1);
    sim.AddReplyRule(1, slow);
    ClickRow(1);
    // This must hold directly after the click, while the device has not answered yet. A read done
    // inside the click handler would already be over here.
    EXPECT_TRUE(dialog->Reading());
    QLabel* note = Get<QLabel>(IDC_SETUP_READING);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "Reading the settings of cam-1 (127.0.0.1)...");
    EXPECT_FALSE(Get<QLineEdit>(IDC_MODEL_NAME)->isEnabled());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_APPLY_SETTINGS)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Reading(); }, 60000));
    EXPECT_TRUE(note->isHidden());
    EXPECT_TRUE(Get<QLineEdit>(IDC_MODEL_NAME)->isEnabled());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_APPLY_SETTINGS)->isEnabled());
    EXPECT_EQ(Get<QLineEdit>(IDC_HTTP_PORT)->text(), "8081");
    EXPECT_EQ(Server(1)->state.load(), StateConnected);
    // The state alone would not prove this, since a session that was closed and reopened also
    // reads as connected. The count of closed sessions tells the two apart.
    EXPECT_EQ(sim.SessionsClosed(1), 0);

    // A read that fails keeps the session too, and says so.
    devsim::ReplyRule silent;
    silent.id = devsim::kCmdParamRead;
    silent.kind = devsim::ReplyRule::kBody;
    silent.body.assign(600, 0); // larger than the read's buffer: that read fails alone
    silent.times = 1;
    sim.AddReplyRule(1, silent);
    ClickRow(1);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Reading(); }, 60000));
    // The note has two uses: it is hidden after a good read, but stays up with a different text
    // after a failed one.
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("The settings of cam-1 (127.0.0.1) could not be read"));
    EXPECT_EQ(Server(1)->state.load(), StateConnected);
    EXPECT_EQ(sim.SessionsClosed(1), 0);
}

// Only the last click's read fills the pages; a read still running when the dialog goes is
// dropped.
TEST_F(ServerSetup, ALateReadIsDropped) {
    Start(2);
    Open();
    sim.SetParam(0, 0x0413, {0x40, 0x1F}); // 8000
    sim.SetParam(1, 0x0413, {0x91, 0x1F}); // 8081
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 1500, 1);
    sim.AddReplyRule(1, slow);
    // Server 1 answers after 1.5 seconds and server 0 at once, so the reads end in the opposite
    // order to the clicks. The two ports, 8081 and 8000, show whose values reached the page.
    ClickRow(1);
    ClickRow(0);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Reading(); }, 60000));
    EXPECT_EQ(Get<QLineEdit>(IDC_HTTP_PORT)->text(), "8000");
    // The first click's read ends later and changes nothing on the pages.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The late read still stores its values in the server's own record, which is shared
            // between threads and so read under its lock. Seeing 8081 there proves that the read
            // has ended; without this wait the check of the page could pass too early.
            std::lock_guard<std::mutex> guard(Server(1)->lock);
            return Server(1)->settings.httpPortSetting == 8081;
        },
        60000));
    Settle();
    EXPECT_EQ(Get<QLineEdit>(IDC_HTTP_PORT)->text(), "8000");

    sim.AddReplyRule(1, slow);
    ClickRow(1);
    ASSERT_TRUE(dialog->Reading());
    Click(IDC_SETUP_CLOSE);
    dialog.reset();
    ASSERT_TRUE(sim.WaitForCommand(1, devsim::kCmdParamRead, std::chrono::seconds(10)));
    // The condition is never true, so this simply lets 2.5 seconds pass, longer than the 1.5
    // second delay of the reply. The read therefore ends after its dialog has been destroyed.
    WaitUntil([] { return false; }, 2500); // the read ends meanwhile
    EXPECT_EQ(Server(1)->state.load(), StateConnected);
}

TEST_F(ServerSetup, SystemPageSendsTheTickedOptionsToCheckedServers) {
    Start(3);
    Open();
    // Row 1 stays unchecked as the control: its device must receive no write at all.
    CheckRow(0);
    CheckRow(2);
    Click(IDC_LANGUAGE_TICK);
    Choose(IDC_LANGUAGE, 3);
    Click(IDC_ZONE_TICK);
    Choose(IDC_TIME_ZONE, 69);
    Click(IDC_MODEL_TICK);
    Get<QLineEdit>(IDC_MODEL_NAME)->setText("NEWNAME");
    Apply();
    // The comparison covers order as well as content. The combo-box indexes 3 and 69 go out
    // unchanged as the values, and the name goes out as a full 16-byte field.
    const std::vector<Write> expected = {
        {0x0116, {3}}, {0x010A, {69}}, {0x0119, Text16("NEWNAME")}};
    EXPECT_EQ(Writes(0, 3), expected);
    EXPECT_EQ(Writes(2, 3), expected);
    EXPECT_TRUE(ParamWrites(sim, 1).empty());
    // The record holds the new name because the apply reads it back from the device after writing
    // it.
    EXPECT_EQ(AnsiFieldText(Server(2)->modelName), "NEWNAME");
    // The Servers pane shows the name read back.
    CServerListDlg* pane = fixture.frame->ServerPaneDlg();
    EXPECT_EQ(pane->RowText(pane->FindServerRow(Server(2)), 4), "NEWNAME");
    // Two servers were changed and both have the same address, so it appears twice, the second
    // time on an indented line.
    EXPECT_EQ(Texts(), (std::vector<QString>{
                           "Server : 127.0.0.1 \r\n           127.0.0.1 \r\n\r\n\tLanguage\r\n\t"
                           "Time Zone\r\n Model Name\r\n\r\n Setting(s) are Changed"}));
    // Rows stay checked.
    EXPECT_EQ(List()->topLevelItem(0)->checkState(0), Qt::Checked);
}

TEST_F(ServerSetup, VideoPageFoldsTheChannelIntoTheIds) {
    devsim::DeviceOptions previewOff;
    previewOff.params[0x0226] = {0};
    Start(2, previewOff);
    Open();
    CheckRow(1);
    Tab(PageVideo);
    // The second channel is chosen, and its ids start with 0x12 where first-channel writes such as
    // 0x0222 start with 0x02. Applying with the wrong channel would thus still send plausible
    // values, but under other ids.
    Click(IDC_CHANNEL1 + 1);
    Click(IDC_RESOLUTION1_TICK);
    Choose(IDC_RESOLUTION1, 17);
    Click(IDC_IFRAME1_TICK);
    Get<QSlider>(IDC_IFRAME1)->setValue(40);
    EXPECT_EQ(Get<QLabel>(IDC_IFRAME1_VALUE)->text(), "40");
    Click(IDC_PREFERENCE2_TICK);
    Choose(IDC_PREFERENCE2, 1);
    Click(IDC_BITRATE2_TICK);
    // 1500 is 0x05DC and is sent low byte first, as {0xDC, 0x05}.
    Get<QLineEdit>(IDC_BITRATE2)->setText("1500");
    Click(IDC_DUAL_ENCODE_TICK);
    Click(IDC_DUAL_ON);
    Apply();
    EXPECT_EQ(
        Writes(1, 5),
        (std::vector<Write>{
            {0x1202, {17}}, {0x1206, {40}}, {0x121D, {1}}, {0x1221, {0xDC, 0x05}}, {0x121B, {1}}}));
    EXPECT_TRUE(ParamWrites(sim, 0).empty());
}

TEST_F(ServerSetup, AudioAndNetworkPages) {
    Start(2);
    Open();
    CheckRow(0);
    Tab(PageAudio);
    Click(IDC_AUDIO_TICK);
    Click(IDC_AAC);
    // Choosing AAC shows its bit rates with 64 already selected, so the click on 128 below has to
    // replace a default.
    EXPECT_TRUE(Get<QAbstractButton>(IDC_AAC_64)->isVisible());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_AAC_64)->isChecked());
    Click(IDC_AAC_128);
    Click(IDC_AUDIO_TXRX);
    Apply();
    // The order is fixed: codec, then direction, then AAC bit rate. One tick covers all three.
    EXPECT_EQ(Writes(0, 3), (std::vector<Write>{{0x0306, {1}}, {0x0301, {3}}, {0x0303, {1}}}));
    // Received commands and logged boxes pile up over a test, so both are cleared before the next
    // apply is checked.
    sim.ClearReceived(0);
    boxes.requests.clear();

    Tab(PageNetwork);
    Click(IDC_HTTP_PORT_TICK);
    Get<QLineEdit>(IDC_HTTP_PORT)->setText("8080");
    Click(IDC_RTSP_PORT_TICK);
    Get<QLineEdit>(IDC_RTSP_PORT)->setText("8554");
    // WS Discovery has no tick in this test, yet its state is written along with the two ports.
    // 8554 is 0x216A, sent as {0x6A, 0x21}, and the off state is a two-byte zero.
    Click(IDC_WS_OFF);
    Apply();
    EXPECT_EQ(Writes(0, 3), (std::vector<Write>{
                                {0x0413, {0x90, 0x1F}}, {0x0422, {0x6A, 0x21}}, {0x0458, {0, 0}}}));
    EXPECT_EQ(Texts(), (std::vector<QString>{"Server : 127.0.0.1 \r\n\r\n\tHTTP Port\r\n\tRTSP "
                                             "Port\r\nWS Discovery Off\r\n\r\n Setting(s) are "
                                             "Changed"}));
    EXPECT_TRUE(ParamWrites(sim, 1).empty());

    // A port out of range sends nothing.
    sim.ClearReceived(0);
    boxes.requests.clear();
    Get<QLineEdit>(IDC_HTTP_PORT)->setText("70000");
    // Click is used instead of Apply because the port is checked before anything starts: the box
    // must be logged and Applying() false as soon as the click returns.
    Click(IDC_APPLY_SETTINGS);
    EXPECT_FALSE(dialog->Applying());
    EXPECT_EQ(Texts(), (std::vector<QString>{"The HTTP port must be a number from 1 to 65535."}));
    EXPECT_TRUE(ParamWrites(sim, 0).empty());
}

TEST_F(ServerSetup, BitrateMessageOncePerApplyAndChannelRequired) {
    devsim::DeviceOptions previewOff;
    previewOff.params[0x0226] = {0}; // the secondary controls are in play
    Start(2, previewOff);
    Open();
    CheckRow(0);
    CheckRow(1);
    Tab(PageVideo);
    // Without a channel: one message, and only the motion goes out.
    Click(IDC_PREVIEW_TICK);
    Click(IDC_SET_MOTION);
    Click(IDC_MOTION_ON);
    Apply();
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.requests[0].text, "Please check a channel.");
    EXPECT_EQ(boxes.requests[1].text, "Set motion on");
    EXPECT_EQ(boxes.requests[1].caption, "Orvane Manager");
    for (int device = 0; device < 2; ++device) {
        EXPECT_EQ(Writes(device, 1), (std::vector<Write>{{0x0216, {1}}}));
        sim.ClearReceived(device);
    }
    boxes.requests.clear();
    // A second click takes the motion tick off again, which keeps 0x0216 out of the next apply.
    // The preview tick stays on and accounts for the 0x0226 write there.
    Click(IDC_SET_MOTION);

    Click(IDC_CHANNEL1);
    Choose(IDC_PREFERENCE1, 1);
    Choose(IDC_PREFERENCE2, 1);
    Click(IDC_BITRATE1_TICK);
    // 31 is one below the lower limit in the message. The 2049 entered for the second stream is
    // not sent either, and the I-frame interval shows that the remaining settings still are.
    Get<QLineEdit>(IDC_BITRATE1)->setText("31");
    Click(IDC_BITRATE2_TICK);
    Get<QLineEdit>(IDC_BITRATE2)->setText("2049");
    Click(IDC_IFRAME2_TICK);
    Get<QSlider>(IDC_IFRAME2)->setValue(7);
    Apply();
    // Two servers with two refused bit rates each still give one error and one summary, not a box
    // per server or per field.
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.requests[0].text, "Invaild bitrate\nAllowed range : 32kbps <= Bitrate <= "
                                      "10240\nConfiguration except the bitrate is reflected.");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.requests[1].text.contains("I Frame interval(s)"));
    for (int device = 0; device < 2; ++device) {
        EXPECT_EQ(Writes(device, 2), (std::vector<Write>{{0x0226, {0}}, {0x0222, {7}}}));
    }
}

TEST_F(ServerSetup, TicksAndRulesOfThePages) {
    Start(1);
    Open();
    Tab(PageVideo);
    Click(IDC_PREVIEW_TICK);
    // Ticking the input format takes the page over: other ticks and choices are cleared and the
    // preview buttons are disabled until the tick is gone.
    Click(IDC_INPUT_TICK);
    EXPECT_FALSE(Get<QAbstractButton>(IDC_PREVIEW_TICK)->isChecked());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_PREVIEW_ON)->isChecked());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_PREVIEW_OFF)->isChecked());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_G711)->isChecked());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_PREVIEW_ON)->isEnabled());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_PREVIEW_FORMAT_TICK)->isEnabled() ||
                !Get<QAbstractButton>(IDC_PREVIEW_FORMAT_TICK)->isChecked());
    // A tab change clears the video ticks and gives the other controls back.
    Tab(PageAudio);
    Tab(PageVideo);
    EXPECT_FALSE(Get<QAbstractButton>(IDC_INPUT_TICK)->isChecked());
    EXPECT_TRUE(Get<QAbstractButton>(IDC_PREVIEW_ON)->isEnabled());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_PREVIEW_ON)->isChecked());
    // System ticks survive a tab change.
    Tab(PageSystem);
    Click(IDC_LANGUAGE_TICK);
    Tab(PageNetwork);
    Tab(PageSystem);
    EXPECT_TRUE(Get<QAbstractButton>(IDC_LANGUAGE_TICK)->isChecked());
    // Resolution and frame rate exclude each other.
    Tab(PageVideo);
    Click(IDC_RESOLUTION1_TICK);
    // Ticking one locks the other, and unticking it frees the other again, so both can never be
    // sent in one apply.
    EXPECT_FALSE(Get<QAbstractButton>(IDC_FRAMERATE1_TICK)->isEnabled());
    Click(IDC_RESOLUTION1_TICK);
    EXPECT_TRUE(Get<QAbstractButton>(IDC_FRAMERATE1_TICK)->isEnabled());
    // The input-format choice refills the frame-rate lists without a selection.
    Choose(IDC_INPUT_FORMAT, 0);
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->count(), 15);
    // The old selection belonged to another list, so none is kept; an index of -1 means that
    // nothing is chosen.
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->currentIndex(), -1);
    Choose(IDC_INPUT_FORMAT, 1);
    EXPECT_EQ(Get<QComboBox>(IDC_FRAMERATE1)->count(), 16);
    // G.711 hides the AAC bit rates.
    Tab(PageAudio);
    // AAC is chosen first so that its bit rates are on show and G.711 has something to hide. The
    // Audio tab must be in front, since controls of a hidden page report isVisible() as false
    // anyway.
    Click(IDC_AAC);
    Click(IDC_G711);
    EXPECT_FALSE(Get<QAbstractButton>(IDC_AAC_64)->isVisible());
    EXPECT_FALSE(Get<QAbstractButton>(IDC_AAC_64)->isChecked());
    // NTP.
    Tab(PageSystem);
    EXPECT_FALSE(Get<QLineEdit>(IDC_NTP_SERVER)->isEnabled());
    Click(IDC_NTP_TICK);
    // The server field needs both steps: the tick alone leaves it closed, and it opens once Enable
    // is chosen too.
    EXPECT_FALSE(Get<QLineEdit>(IDC_NTP_SERVER)->isEnabled());
    Click(IDC_NTP_ENABLE);
    EXPECT_TRUE(Get<QLineEdit>(IDC_NTP_SERVER)->isEnabled());
}

TEST_F(ServerSetup, SystemModeAndFactoryReset) {
    Start(2);
    Open();
    // With no row checked the button answers with a box and starts nothing, which is why a plain
    // Click is enough.
    Click(IDC_SET_SYSTEM_MODE);
    EXPECT_EQ(Texts(), (std::vector<QString>{"Select Server(s) to apply settings"}));
    boxes.requests.clear();
    CheckRow(1);
    Choose(IDC_SYSTEM_MODE, 2);
    Apply(IDC_SET_SYSTEM_MODE);
    EXPECT_EQ(Writes(1, 1), (std::vector<Write>{{0x0101, {2}}}));
    EXPECT_TRUE(ParamWrites(sim, 0).empty());
    // A mode change takes the check off its row, unlike an apply of page settings, which leaves
    // rows checked. The factory-reset part therefore has to check a row anew.
    EXPECT_EQ(List()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Texts(),
              (std::vector<QString>{"System will be restarted to change the System Mode"}));

    // The factory reset is left to the poll worker.
    boxes.requests.clear();
    CheckRow(0);
    Click(IDC_FACTORY_RESET);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text, "Do you want to Factory Reset?\n");
    // The dialog only raises a request on the server record. The worker sends the command and then
    // sets the request back to 0, so both are waited for. The reset is a command of its own and
    // does not show up as a parameter write.
    EXPECT_TRUE(sim.WaitForCommand(0, devsim::kCmdFactoryReset, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitUntil([&] { return Server(0)->factoryResetRequest.load() == 0; }));
    EXPECT_TRUE(ParamWrites(sim, 0).empty());
}

// A device reporting a mode the list lacks leaves none chosen: "▶" sends nothing and says so.
TEST_F(ServerSetup, SystemModeWithNoneChosenSendsNothing) {
    devsim::DeviceOptions options;
    options.systemMode = 3;
    Start(1, options);
    Open();
    EXPECT_EQ(Get<QComboBox>(IDC_SYSTEM_MODE)->currentIndex(), -1);
    CheckRow(0);
    Click(IDC_SET_SYSTEM_MODE);
    EXPECT_FALSE(dialog->Applying());
    EXPECT_EQ(Texts(), (std::vector<QString>{QString::fromUtf8(kNoSystemModeText)}));
    // Gives a wrongly sent write time to arrive; checking at once could miss it.
    Settle();
    EXPECT_TRUE(ParamWrites(sim, 0).empty());
    EXPECT_EQ(List()->topLevelItem(0)->checkState(0), Qt::Checked);
}

// A server whose session ends during its writes is listed as not changed.
TEST_F(ServerSetup, AServerThatDropsDuringItsWritesIsNotReportedChanged) {
    Start(2);
    Open();
    CheckRow(0);
    CheckRow(1);
    devsim::ReplyRule drop;
    drop.id = devsim::kCmdParamWrite;
    drop.kind = devsim::ReplyRule::kDropSession;
    // One write request is let through and the session ends at the next, so the server fails with
    // part of its settings already sent. It must then be listed as not confirmed and not as
    // changed.
    drop.skip = 1;
    drop.times = 1;
    sim.AddReplyRule(0, drop);
    Tab(PageNetwork);
    Click(IDC_HTTP_PORT_TICK);
    Get<QLineEdit>(IDC_HTTP_PORT)->setText("8080");
    Click(IDC_RTSP_PORT_TICK);
    Get<QLineEdit>(IDC_RTSP_PORT)->setText("8554");
    Apply();
    // Both servers share one address, so the name cam-0 in the last part is what tells which of
    // them failed.
    ASSERT_EQ(boxes.requests.size(), 1u);
    const QString text = boxes.requests[0].text;
    EXPECT_TRUE(text.startsWith("Server : 127.0.0.1 \r\n\r\n\tHTTP Port\r\n\tRTSP Port\r\nWS "
                                "Discovery On\r\n\r\n Setting(s) are Changed\r\n\r\nNot "
                                "changed :\r\n\tcam-0 (127.0.0.1) : not confirmed by the device"))
        << text.toStdString();
}

// A device that stores writes and answers nothing: its model name went out but was never read
// back. The other server's new name shows in the Servers pane as soon as it is read back.
TEST_F(ServerSetup, ANameNotReadBackIsReportedSentButNotConfirmed) {
    Start(2);
    Open();
    CheckRow(0);
    CheckRow(1);
    // No status poll of the first server rewrites its rows meanwhile (as while its log dialog
    // is open): only the apply can show the new name.
    Server(0)->logDialogOpen = 1;
    devsim::ReplyRule silent;
    silent.id = devsim::kCmdParamRead;
    silent.kind = devsim::ReplyRule::kNoReply;
    sim.AddReplyRule(1, silent);
    Click(IDC_MODEL_TICK);
    Get<QLineEdit>(IDC_MODEL_NAME)->setText("M1");
    Click(IDC_APPLY_SETTINGS);
    // Once the second server has been asked for its name, the first one is finished but the apply
    // is still running. The name must be in the pane during that time, which the Applying() check
    // below confirms.
    ASSERT_TRUE(sim.WaitForCommand(1, devsim::kCmdParamRead, std::chrono::seconds(10)));
    CServerListDlg* pane = fixture.frame->ServerPaneDlg();
    EXPECT_TRUE(
        WaitUntil([&] { return pane->RowText(pane->FindServerRow(Server(0)), 4) == "M1"; }));
    EXPECT_TRUE(dialog->Applying());
    // The wait is long because the apply must first give up on a reply that never comes.
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Applying(); }, 60000));
    Settle();
    EXPECT_EQ(Texts(), (std::vector<QString>{"Server : 127.0.0.1 \r\n\r\n Model Name\r\n\r\n "
                                             "Setting(s) are Changed\r\n\r\nNot changed :\r\n\t"
                                             "cam-1 (127.0.0.1) : not confirmed by the device "
                                             "(sent Model Name)"}));
    // The write did reach the device, which is what sets "sent Model Name" apart from "nothing
    // sent" in the summary.
    EXPECT_EQ(Writes(1, 1), (std::vector<Write>{{0x0119, Text16("M1")}}));
    EXPECT_EQ(Server(1)->state.load(), StateConnected);
}

TEST_F(ServerSetup, SummaryNamesAServerThatDroppedMidApply) {
    Start(2);
    Open();
    CheckRow(0);
    CheckRow(1);
    // The model-name read-back of the first server is slow; meanwhile the second one drops.
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 3000);
    sim.AddReplyRule(0, slow);
    Click(IDC_MODEL_TICK);
    Get<QLineEdit>(IDC_MODEL_NAME)->setText("M1");
    Click(IDC_APPLY_SETTINGS);
    ASSERT_TRUE(dialog->Applying());
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamRead, std::chrono::seconds(5)));
    // Connections are refused before the session is dropped. In the other order the server could
    // reconnect and be connected again by the time its turn comes.
    sim.SetFaults(1, [] {
        devsim::DeviceFaults faults;
        faults.refuseConnections = true;
        return faults;
    }());
    sim.DropSessions(1);
    // The limit of 2.5 seconds is below the 3 second delay of the first server's read-back, so the
    // drop is noticed while that server is still being handled.
    ASSERT_TRUE(WaitUntil([&] { return Server(1)->state.load() != StateConnected; }, 2500));
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Applying(); }));
    Settle();
    EXPECT_EQ(Texts(), (std::vector<QString>{"Server : 127.0.0.1 \r\n\r\n Model Name\r\n\r\n "
                                             "Setting(s) are Changed\r\n\r\nNot changed :\r\n\t"
                                             "cam-1 (127.0.0.1) : not connected, nothing sent"}));
    EXPECT_TRUE(ParamWrites(sim, 1).empty());
    EXPECT_EQ(List()->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

TEST_F(ServerSetup, CancelAndCloseStopBeforeTheNextServer) {
    Start(3);
    Open();
    Click(IDC_SELECT_ALL);
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 1500);
    sim.AddReplyRule(0, slow);
    Click(IDC_MODEL_TICK);
    Get<QLineEdit>(IDC_MODEL_NAME)->setText("M2");
    Click(IDC_APPLY_SETTINGS);
    // Waiting for the first write makes sure that Cancel lands while server 0 is in progress;
    // pressed earlier, it could stop the apply before anything was sent.
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamWrite, std::chrono::seconds(5)));
    EXPECT_TRUE(Get<QAbstractButton>(IDC_APPLY_CANCEL)->isVisible());
    Click(IDC_APPLY_CANCEL);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Applying(); }));
    Settle();
    // Cancel does not interrupt the current server: its write stands, and only cam-1 and cam-2 are
    // listed as cancelled.
    EXPECT_EQ(Writes(0, 1), (std::vector<Write>{{0x0119, Text16("M2")}}));
    EXPECT_TRUE(ParamWrites(sim, 1).empty());
    EXPECT_TRUE(ParamWrites(sim, 2).empty());
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(boxes.requests[0].text.endsWith(
        "\tcam-1 (127.0.0.1) : cancelled, nothing sent\r\n\tcam-2 (127.0.0.1) : cancelled, "
        "nothing sent"));
    EXPECT_FALSE(Get<QAbstractButton>(IDC_APPLY_CANCEL)->isVisible());

    // Close mid-apply: the dialog goes once the current server is done, without a summary.
    boxes.requests.clear();
    // Without clearing, the wait for a write below would be met by the one from the first apply.
    // The rows and the model tick are still set, so Apply can be pressed again as it is.
    sim.ClearReceived(0);
    sim.AddReplyRule(0, slow);
    Click(IDC_APPLY_SETTINGS);
    ASSERT_TRUE(sim.WaitForCommand(0, devsim::kCmdParamWrite, std::chrono::seconds(5)));
    Click(IDC_SETUP_CLOSE);
    // The window must still be there right after the click, because the running apply uses it
    // until the current server is finished.
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_FALSE(dialog->Applying());
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_TRUE(ParamWrites(sim, 1).empty());
    dialog.reset();
}

TEST_F(ServerSetup, MainWindowCommandOpensTheDialog) {
    Start(1);
    // Stays at -1 if no dialog is found, so the check after the command fails instead of passing
    // unnoticed.
    int listed = -1;
    // OnCommand runs the dialog modally and returns only after it closes, so the steps to take
    // inside it are queued beforehand and run from the dialog's own event loop.
    QTimer::singleShot(100, [&] {
        auto* open = qobject_cast<CServerSetupDlg*>(QApplication::activeModalWidget());
        if (open == nullptr) {
            return;
        }
        listed = qobject_cast<QTreeWidget*>(open->Control(IDC_SETUP_LIST))->topLevelItemCount();
        // Device events reach the dialog's rows while it is open.
        sim.DropSessions(0);
        WaitUntil([&] {
            return qobject_cast<QTreeWidget*>(open->Control(IDC_SETUP_LIST))
                       ->topLevelItem(0)
                       ->text(1) != "Connected";
        });
        // Closing ends the modal loop; without this click OnCommand would not return and the test
        // would hang.
        qobject_cast<QAbstractButton*>(open->Control(IDC_SETUP_CLOSE))->click();
    });
    EXPECT_TRUE(CMainFrame::HasCommandHandler(ID_SERVER_SETUP));
    fixture.frame->OnCommand(ID_SERVER_SETUP);
    EXPECT_EQ(listed, 1);
    // Events after Close go nowhere near the dialog.
    ASSERT_TRUE(WaitUntil([&] { return Server(0)->state.load() == StateConnected; }));
}

} // namespace
