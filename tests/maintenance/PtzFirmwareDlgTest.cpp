// The PTZ firmware list over a main window and simulated devices.
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "maintenance/PtzFirmwareDlg.h"
#include "tests/maintenance/SimFrameSupport.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QThread>
#include <QTimer>

using namespace frametest;

namespace {

// Opens the PTZ firmware list over simulated devices and checks its cells, its sorting and its
// closing. Answers are planted in the simulator before the frame connects, while delays and stalls
// are set between connecting and opening the dialog, which asks its questions as it is built. The
// cells are then polled until the answers have come. Rows are looked up by server name, as sorting
// moves them.
std::vector<uint8_t> PtzAnswer(uint8_t version, uint8_t revision) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = revision;
    bytes[5] = version;
    return bytes;
}

// Searches anew on each call, so a sort between two calls does no harm. The text for a missing row
// differs from an empty cell, which is what a server without a connection shows for its address.
QString Cell(const CPtzFirmwareDlg& dialog, const QString& name, int column) {
    QTreeWidget* list = dialog.List();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        if (list->topLevelItem(row)->text(CPtzFirmwareDlg::ColName) == name) {
            return list->topLevelItem(row)->text(column);
        }
    }
    return QStringLiteral("<no row>");
}

class PtzList : public testing::Test {
  protected:
    // Declared before the frame and so destroyed after it: the devices are still there while the
    // frame shuts down.
    devsim::DeviceSimulator sim;
    FrameFixture fixture;
};

} // namespace

// cam-0 to cam-2 answer (slowly, so the list is re-sorted meanwhile), cam-3 is silent, cam-4
// is not connected.
TEST_F(PtzList, AnswersLandInTheirOwnRowsAfterAResort) {
    sim.AddDevices(5);
    const uint8_t versions[] = {2, 3, 0};
    for (int i = 0; i < 3; ++i) {
        sim.SetParam(i, 0xAFFF, PtzAnswer(versions[i], static_cast<uint8_t>(10 + i)));
    }
    ASSERT_TRUE(simframe::StartFrame(fixture, sim, 4));
    const devsim::ReplyRule slow = devsim::DelayRule(devsim::kCmdParamRead, 400);
    for (int i = 0; i < 3; ++i) {
        sim.AddReplyRule(i, slow);
    }
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim.SetFaults(3, silent);

    CPtzFirmwareDlg dialog(*fixture.frame, fixture.frame.get(), 2);
    dialog.show();
    QTreeWidget* list = dialog.List();
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(dialog.QueryCount(), 4);
    EXPECT_EQ(list->columnCount(), 7);
    EXPECT_EQ(list->headerItem()->text(CPtzFirmwareDlg::ColPtzFirmware), "PTZ F/W");
    EXPECT_EQ(Cell(dialog, "cam-0", CPtzFirmwareDlg::ColState), "Connected");
    EXPECT_EQ(Cell(dialog, "cam-0", CPtzFirmwareDlg::ColIp), "127.0.0.1");
    EXPECT_EQ(Cell(dialog, "cam-0", CPtzFirmwareDlg::ColMac), "00:1C:63:00:00:01");
    EXPECT_EQ(Cell(dialog, "cam-0", CPtzFirmwareDlg::ColModel), "VS-1000");
    EXPECT_EQ(Cell(dialog, "cam-4", CPtzFirmwareDlg::ColState), "Disconnected");
    EXPECT_EQ(Cell(dialog, "cam-4", CPtzFirmwareDlg::ColIp), "");
    EXPECT_EQ(Cell(dialog, "cam-4", CPtzFirmwareDlg::ColMac), "");

    // Name descending while every question still waits: the rows change places.
    dialog.OnColumnClick(CPtzFirmwareDlg::ColName);
    EXPECT_EQ(list->topLevelItem(0)->text(CPtzFirmwareDlg::ColName), "cam-4");
    ASSERT_TRUE(WaitUntil([&] {
        return Cell(dialog, "cam-0", CPtzFirmwareDlg::ColPtzFirmware) == "2 / 10" &&
               Cell(dialog, "cam-1", CPtzFirmwareDlg::ColPtzFirmware) == "3 / 11" &&
               Cell(dialog, "cam-2", CPtzFirmwareDlg::ColPtzFirmware) == "-" &&
               Cell(dialog, "cam-3", CPtzFirmwareDlg::ColPtzFirmware) == "-";
    }));
    EXPECT_EQ(Cell(dialog, "cam-4", CPtzFirmwareDlg::ColPtzFirmware), "");
    dialog.OnClose();
}

TEST_F(PtzList, ColumnClicksTurnTheDirection) {
    sim.AddDevices(2);
    sim.SetParam(0, 0xAFFF, PtzAnswer(1, 1));
    sim.SetParam(1, 0xAFFF, PtzAnswer(2, 2));
    ASSERT_TRUE(simframe::StartFrame(fixture, sim, 2));
    CPtzFirmwareDlg dialog(*fixture.frame, fixture.frame.get(), 2);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] {
        return Cell(dialog, "cam-1", CPtzFirmwareDlg::ColPtzFirmware) == "2 / 2" &&
               Cell(dialog, "cam-0", CPtzFirmwareDlg::ColPtzFirmware) == "1 / 1";
    }));
    int column = 0;
    int direction = 0;
    dialog.GetSortState(column, direction);
    // No column is sorted at first. A first click on the column keeps direction 1, which puts the
    // larger value on top, and a second click turns it to -1.
    EXPECT_EQ(column, -1);
    EXPECT_EQ(direction, 1);
    QTreeWidget* list = dialog.List();
    // Through the header, as a user's click.
    emit list->header()->sectionClicked(CPtzFirmwareDlg::ColPtzFirmware);
    dialog.GetSortState(column, direction);
    EXPECT_EQ(column, CPtzFirmwareDlg::ColPtzFirmware);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(list->topLevelItem(0)->text(CPtzFirmwareDlg::ColName), "cam-1");
    emit list->header()->sectionClicked(CPtzFirmwareDlg::ColPtzFirmware);
    dialog.GetSortState(column, direction);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(list->topLevelItem(0)->text(CPtzFirmwareDlg::ColName), "cam-0");
    dialog.OnClose();
}

TEST_F(PtzList, ClosingWhileQuestionsWaitReturnsAtOnce) {
    sim.AddDevices(2);
    ASSERT_TRUE(simframe::StartFrame(fixture, sim, 2));
    devsim::DeviceFaults silent;
    silent.stall = true;
    sim.SetFaults(0, silent);
    sim.SetFaults(1, silent);
    // Opened from the menu with the design's long time-out, then closed at once.
    bool closedQuickly = false;
    // Queued before the command, because OnCommand stays in the dialog's loop until this callback
    // closes it.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil(
            [] { return qobject_cast<CPtzFirmwareDlg*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<CPtzFirmwareDlg*>(QApplication::activeModalWidget());
        EXPECT_EQ(dialog->QueryCount(), 2);
        QThread::msleep(100); // the questions are on their way
        QElapsedTimer clock;
        clock.start();
        dialog->OnClose();
        // Both devices are silent, so a close that waited for the answers would take the whole
        // time-out.
        closedQuickly = clock.elapsed() < 1000;
    });
    fixture.frame->OnCommand(ID_SHOW_PTZ_FIRMWARE);
    EXPECT_TRUE(closedQuickly);
    // The window goes while the questions still wait: its stop ends them.
}
