// Configuration files through the main window: Save as with a group shown, a file too large or
// unreadable, a damaged file kept before it is saved over, and imported names as the file
// keeps them.
#include <QFileInfo>
#include <filesystem>
#include <functional>

#include "FrameTestSupport.h"
#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "mainframe/ServerListDlg.h"

using namespace frametest;

namespace {

// Copies column 1 of the log pane, top row first. The copy doesn't follow later log rows, so the
// tests call this again after each step whose events they want.
std::vector<std::string> LogEvents(CMainFrame& frame) {
    std::vector<std::string> events;
    for (int row = 0; row < frame.LogPane()->RowCount(); ++row) {
        events.push_back(frame.LogPane()->Text(row, 1).toStdString());
    }
    return events;
}

// Case-sensitive substring search over the texts; an empty list gives false.
bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&part](const std::string& text) {
        return text.find(part) != std::string::npos;
    });
}

// The group refers to its server by name, and only to "yard". So "Outside" shows one row where the
// root group has two, which lets a test tell by row count which group a pane shows.
const char kTwoServersOneGroup[] =
    "[GENERAL]\nServer Count=2\nGroup Count=1\n"
    "[SERVER_0000]\nServer Name=gate\nAddress=10.0.0.1\n"
    "[SERVER_0001]\nServer Name=yard\nAddress=10.0.0.2\n"
    "[GROUP_0000]\nGroup Name=Outside\nEntry Count=1\nEntry 0000=yard\n";

TEST(ConfigFiles, SaveAsWithAUserGroupShownKeepsItsRows) {
    FrameFixture fixture;
    WriteFile(fixture.DefaultFile(), kTwoServersOneGroup);
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    // Top-level item 0 is the root, labelled with the file's name, so the first user group is item
    // 1.
    frame.GroupTree()->setCurrentItem(frame.GroupTree()->topLevelItem(1));
    Group* outside = frame.CurrentGroup();
    ASSERT_EQ(outside->name, "Outside");
    ASSERT_EQ(frame.ServerPaneDlg()->RowCount(), 1);

    MessageBoxLog boxes(QMessageBox::Ok);
    FileAnswer dialog(fixture.Folder() + "/saved.kdx");
    ASSERT_TRUE(frame.SaveConfigAs());
    EXPECT_EQ(frame.GroupTree()->topLevelItem(0)->text(0), "saved.kdx");
    // Compares the pointer taken before the save: a save that replaced the group by an equal one
    // with the same name would leave the window on another object and fail here.
    EXPECT_EQ(frame.CurrentGroup(), outside);
    ASSERT_NE(frame.GroupTree()->currentItem(), nullptr);
    EXPECT_EQ(frame.GroupTree()->currentItem()->text(0), "Outside");
    // Falling back to the root group would give 2 rows here.
    for (ServerPane* pane : frame.Panes()) {
        EXPECT_EQ(pane->RowCount(), 1);
    }
}

// Each case puts its file in place before the window exists, then tries three ways to touch it:
// the load, Save as and the closing save. Each must add exactly one message box, hence the counts
// 1, 2 and 3.
TEST(ConfigFiles, FileNotReadIsNeverSavedOver) {
    namespace fs = std::filesystem;
    const struct {
        const char* label;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } cases[] = {
        {"above the bound",
         [](const fs::path& file) {
             WriteFile(QString::fromStdString(file.string()), kTwoServersOneGroup);
             // The text at the front stays a valid list and zero bytes pad it to one byte past the
             // bound. Size is thus the sole ground for refusing it, and the empty server list
             // below shows that the readable front wasn't taken either.
             fs::resize_file(file, kMaxKdxBytes + 1); // sparse
         },
         "is larger than 64 MiB and was not read"},
        {"a loop of links",
         [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
         "could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FrameFixture fixture;
        const QString path = fixture.DefaultFile();
        const fs::path file = path.toStdString();
        c.make(file);
        // symlink_status looks at the link itself; following a link that names itself would fail.
        // For the same reason the size is asked only of a regular file.
        const auto before = fs::symlink_status(file);
        const auto size = fs::is_regular_file(before) ? fs::file_size(file) : 0;

        // Has to be installed before Create so that the warning about the load is recorded. The
        // Discard answer later lets the window close without a save.
        MessageBoxLog boxes(QMessageBox::Discard);
        CMainFrame& frame = fixture.Create();
        frame.OnConnectToggle();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(boxes.requests[0].text.contains(path + " " + c.reason))
            << boxes.requests[0].text.toStdString();
        EXPECT_EQ(frame.Servers().Size(), 0u);

        // Save as onto it is refused too, and the exit save asks instead of writing.
        frame.AddServer(MakeServer("new", "127.0.0.1"));
        {
            FileAnswer dialog(path);
            EXPECT_FALSE(frame.SaveConfigAs());
        }
        ASSERT_EQ(boxes.requests.size(), 2u);
        EXPECT_TRUE(boxes.requests[1].text.contains(c.reason));
        // Shown first, so that being hidden after close() means the close was accepted.
        frame.show();
        Settle();
        frame.close();
        ASSERT_EQ(boxes.requests.size(), 3u);
        EXPECT_TRUE(boxes.requests[2].text.contains(c.reason))
            << boxes.requests[2].text.toStdString();
        EXPECT_FALSE(frame.isVisible());
        // The type matters as well as the size: a save that renamed a new file into place would
        // turn the link into a regular file.
        const auto after = fs::symlink_status(file);
        EXPECT_EQ(after.type(), before.type());
        if (fs::is_regular_file(after)) {
            EXPECT_EQ(fs::file_size(file), size);
        }
    }
}

TEST(ConfigFiles, DamagedFileIsKeptBesideBeforeTheFirstSaveOverIt) {
    FrameFixture fixture;
    const QString path = fixture.DefaultFile();
    // The length is needed because the text holds NUL bytes. Built from the pointer alone, the
    // string would end at the first of them and keep 8 of the 16 bytes.
    const std::string junk("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    WriteFile(path, junk);
    {
        CMainFrame& frame = fixture.Create();
        frame.OnConnectToggle();
        EXPECT_TRUE(AnyContains(LogEvents(frame), "holds no server or group"));
        EXPECT_FALSE(QFileInfo::exists(path + ".bad")) << "nothing is saved over it yet";
        frame.AddServer(MakeServer("new", "127.0.0.1"));
        frame.show();
        Settle();
        // No box may appear during this close: unlike a file that couldn't be read, a damaged one
        // is set aside and replaced without a question, and only the log tells of it.
        MessageBoxLog boxes;
        frame.close();
        EXPECT_TRUE(boxes.requests.empty());
        EXPECT_TRUE(AnyContains(LogEvents(frame), "is kept as " + path.toStdString() + ".bad"));
    }
    EXPECT_EQ(ReadFile(path + ".bad"), junk);
    EXPECT_NE(ReadFile(path).find("Server Name=new"), std::string::npos);

    // Damaged again: the earlier copy stays, the new one goes beside it.
    WriteFile(path, "[Desktop Entry]\nName=other\n");
    // Create assigns a new window to the fixture, which destroys the previous one. References to
    // the first window end with the block above and mustn't be used from here on.
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    frame.show();
    Settle();
    frame.close();
    EXPECT_EQ(ReadFile(path + ".bad"), junk);
    // ".bad" is already taken by the first copy, so the number is added instead of overwriting it.
    EXPECT_EQ(ReadFile(path + ".bad.1"), "[Desktop Entry]\nName=other\n");
    EXPECT_NE(ReadFile(path).find("[GENERAL]"), std::string::npos);
}

TEST(ConfigFiles, DamagedFileOpenedIsKeptBeforeSaveAsOverIt) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    const QString other = fixture.Folder() + "/other.kdx";
    WriteFile(other, "garbage");
    MessageBoxLog boxes(QMessageBox::Ok);
    // This one answer serves the open and both saves below, so all three work on the same path.
    FileAnswer dialog(other);
    ASSERT_TRUE(frame.OnFileOpen());
    EXPECT_TRUE(AnyContains(LogEvents(frame), "holds no server or group"));
    ASSERT_TRUE(frame.SaveConfigAs());
    EXPECT_EQ(ReadFile(other + ".bad"), "garbage");
    EXPECT_NE(ReadFile(other).find("[GENERAL]"), std::string::npos);
    // Kept once: the next save over it keeps nothing more.
    ASSERT_TRUE(frame.SaveConfigAs());
    EXPECT_FALSE(QFileInfo::exists(other + ".bad.1"));
}

// Of three cameras one survives. "a", tab, "b" is taken first; "a b" is then refused as a
// duplicate, so the tab already counts as a space at import; the name of two spaces counts as
// empty. That makes two boxes, in the order of the file, and one server.
TEST(ConfigFiles, ImportedNamesAreTheOnesTheFileGivesBack) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    frame.OnConnectToggle();
    const QString file = fixture.Folder() + "/in.xml";
    WriteFile(file, "<root><camera_list>"
                    "<camera><name>a\tb</name><address>10.1.1.1</address></camera>"
                    "<camera><name>a b</name><address>10.1.1.2</address></camera>"
                    "<camera><name>  </name><address>10.1.1.3</address></camera>"
                    "</camera_list></root>");
    MessageBoxLog boxes;
    {
        FileAnswer dialog(file);
        frame.OnCommand(ID_FILE_IMPORT_SERVERS);
    }
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.requests[0].text,
              "Can't add a server because a name already exists.\n - address: 10.1.1.2");
    EXPECT_EQ(boxes.requests[1].text, "Failed to import a camera because an name is empty\n");
    ASSERT_EQ(frame.Servers().Size(), 1u);

    const QString saved = fixture.Folder() + "/saved.kdx";
    ASSERT_TRUE(frame.SaveConfig(saved));
    // The file is read into objects separate from the window's, so the comparison covers the whole
    // way through writing and reading. A name that changed on the way would differ from the one
    // still in the window.
    ServerList servers;
    Group root;
    GroupList groups;
    KdxSettings settings;
    ASSERT_EQ(ReadKdxFile(saved.toStdString(), KdxScope::Full, servers, root, groups, settings),
              KdxReadStatus::Read);
    ASSERT_EQ(servers.Size(), 1u);
    EXPECT_EQ(GetUserFields(*servers.Snapshot()[0]).serverName,
              GetUserFields(*frame.Servers().Snapshot()[0]).serverName);
    // Groups hold servers by name, so the root group's entries must come back in the same spelling
    // as well.
    EXPECT_EQ(frame.RootGroup()->ServerNames(), root.ServerNames());
}

} // namespace
