// Closing the window when the configuration cannot be saved: the user is told why and chooses;
// a close by a signal only reports it on standard error.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "FrameTestSupport.h"

using namespace frametest;

namespace {

// A window with one server whose program folder is gone, so the save at close fails.
struct FailingSave {
    FailingSave() {
        CMainFrame& frame = fixture.Create();
        frame.AddServer(MakeServer("kept", "127.0.0.1"));
        frame.show();
        Settle();
        EXPECT_TRUE(fixture.folder.remove());
    }
    CMainFrame& Frame() { return *fixture.frame; }
    FrameFixture fixture;
};

TEST(CloseWithFailedSave, TheUserIsToldWhyAndMayCloseWithoutSaving) {
    FailingSave window;
    MessageBoxLog boxes(QMessageBox::Discard);
    window.Frame().close();
    ASSERT_EQ(boxes.requests.size(), 1u);
    const seams::MessageBoxRequest& box = boxes.requests[0];
    EXPECT_EQ(box.caption, "Velmoor");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_TRUE(box.text.contains(window.Frame().ExitConfigFile())) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("No such file or directory")) << box.text.toStdString();
    EXPECT_FALSE(window.Frame().isVisible());
    EXPECT_EQ(window.Frame().ConnectionManager().IsRunning(), 0);
}

TEST(CloseWithFailedSave, CancelKeepsTheWindowAndItsServers) {
    FailingSave window;
    MessageBoxLog boxes(QMessageBox::Cancel);
    window.Frame().close();
    EXPECT_EQ(boxes.requests.size(), 1u);
    EXPECT_TRUE(window.Frame().isVisible());
    EXPECT_EQ(window.Frame().Servers().Size(), 1u);
    // Once the folder is back the next close saves as usual and asks nothing.
    ASSERT_TRUE(QDir().mkpath(window.fixture.Folder()));
    window.Frame().close();
    EXPECT_EQ(boxes.requests.size(), 1u);
    EXPECT_FALSE(window.Frame().isVisible());
    EXPECT_NE(ReadFile(window.fixture.DefaultFile()).find("kept"), std::string::npos);
}

TEST(CloseWithFailedSave, SaveOffersTheSaveAsDialogAndClosesOnceSaved) {
    FailingSave window;
    QTemporaryDir elsewhere;
    const QString chosen = elsewhere.path() + "/rescued.kdx";
    int dialogs = 0;
    seams::SetFileDialogHandler([&](const seams::FileDialogRequest& request) {
        EXPECT_TRUE(request.save);
        return ++dialogs == 1 ? QString() : chosen; // cancelled once, then a file
    });
    std::vector<seams::MessageBoxRequest> boxes;
    seams::SetMessageBoxHandler([&](const seams::MessageBoxRequest& request) {
        boxes.push_back(request);
        return request.buttons.testFlag(QMessageBox::Save) ? QMessageBox::Save : QMessageBox::Ok;
    });
    window.Frame().close();
    seams::SetMessageBoxHandler({});
    seams::SetFileDialogHandler({});
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(boxes.size(), 3u); // asked, asked again after the cancelled dialog, saved
    EXPECT_TRUE(boxes[2].text.contains("Saving Complete!!"));
    EXPECT_FALSE(window.Frame().isVisible());
    const std::string saved = ReadFile(chosen);
    EXPECT_NE(saved.find("kept"), std::string::npos);
    EXPECT_NE(saved.find("[MONITOR]"), std::string::npos) << "the full configuration";
}

QStringList gWarnings;
void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) {
        gWarnings << text;
    }
}

TEST(CloseWithFailedSave, ASignalsCloseAsksNothingAndReportsOnStandardError) {
    FailingSave window;
    MessageBoxLog boxes(QMessageBox::Cancel);
    gWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    window.Frame().CloseFromMainLoop();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_FALSE(window.Frame().isVisible());
    ASSERT_FALSE(gWarnings.isEmpty());
    EXPECT_TRUE(gWarnings.join("\n").contains("configuration not saved to"));
}

} // namespace
