// The about box and the options dialog, and the options' way into the configuration file.
#include <gtest/gtest.h>

#include "mainframe/AboutDlg.h"
#include "mainframe/AboutText.h"
#include "mainframe/CommandIds.h"
#include "mainframe/OptionsChecks.h"
#include "mainframe/OptionsDlg.h"
#include "tests/mainframe/FrameTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>

using namespace frametest;

namespace {

// Runs `answer` on the dialog of type T once it shows modally.
template <typename T> void WhenShown(std::function<void(T*)> answer) {
    // Must be called before the command that opens the dialog, because that command blocks until
    // the dialog closes. The timer then fires from the dialog's own event loop. The answer is
    // copied into the timer, since this function has returned by then.
    QTimer::singleShot(0, [answer] {
        // The timer can fire before the dialog is active, so it waits until the active modal
        // widget has the expected type.
        ASSERT_TRUE(WaitUntil([] { return qobject_cast<T*>(QApplication::activeModalWidget()); }));
        answer(qobject_cast<T*>(QApplication::activeModalWidget()));
    });
}

// The dialogs name their controls by the decimal control id, so the id is enough to find one. The
// result is null if no line edit has that name.
QLineEdit* Edit(QWidget* dialog, int id) {
    return dialog->findChild<QLineEdit*>(QString::number(id));
}

// The button must exist, as the result of the search is used at once. A disabled button ignores
// the click.
void Click(QWidget* dialog, int id) {
    dialog->findChild<QPushButton*>(QString::number(id))->click();
}

} // namespace

TEST(AboutBox, ShowsTheBuildVersion) {
    App();
    EXPECT_EQ(BuildVersion(), VELMOOR_EXPECTED_VERSION);
    const std::string text = AboutBoxText("1.0.8.3");
    // Everything up to the last line break is fixed text; what follows it is left open and is not
    // compared.
    EXPECT_EQ(text.substr(0, text.rfind('\n') + 1), "Velmoor\nVersion 1.0.8.3\n\n");
    EXPECT_EQ(text.find('\n', text.rfind('\n') + 1), std::string::npos); // one line more
    // An empty version keeps the layout: "Velmoor" with its break is 8 characters, "Version "
    // another 8 and the two breaks 2, which makes the 18 compared.
    EXPECT_EQ(AboutBoxText("").substr(0, 18), "Velmoor\nVersion \n\n");

    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    QString shown;
    WhenShown<CAboutDlg>([&shown](CAboutDlg* dialog) {
        // The text is copied while the dialog is open. The local variable can be captured by
        // reference because the command below returns only after the dialog has closed.
        shown = dialog->findChild<QLabel*>("1273")->text();
        Click(dialog, 1);
    });
    frame.OnCommand(ID_APP_ABOUT);
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("Velmoor\nVersion " VELMOOR_EXPECTED_VERSION "\n\n")))
        << shown.toStdString();
}

TEST(OptionsChecks, DdnsAddressAndBrowser) {
    struct DdnsCase {
        const char* text;
        bool good;
    };
    const std::vector<DdnsCase> ddns = {
        {"", true},          {"192.168.1.20", true},   {"ddns.example.net", true},
        {"localhost", true}, {"192.168.1.256", false}, {"bad host!", false},
        {"1.2.3", false},    {"-leading.dash", false}, {"a..b", false},
    };
    for (const DdnsCase& c : ddns) {
        SCOPED_TRACE(c.text);
        // The check returns the message to show, so an empty string means that the text is
        // accepted.
        EXPECT_EQ(CheckDdnsServerAddress(c.text).empty(), c.good);
    }
    QTemporaryDir folder;
    const std::string plain = (folder.path() + "/plain").toStdString();
    const std::string program = (folder.path() + "/browser").toStdString();
    // Both files exist and can be read; only the second is given execute permission, which is the
    // difference under test.
    WriteFile(QString::fromStdString(plain), "text");
    WriteFile(QString::fromStdString(program), "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    struct BrowserCase {
        std::string path;
        bool good;
    };
    // A full path must name an executable file, so the folder fails although folders carry execute
    // permission as well. A bare name is looked up, which is why "sh" passes and an unknown name
    // does not.
    const std::vector<BrowserCase> browsers = {
        {"xdg-open", true},
        {program, true},
        {plain, false},
        {folder.path().toStdString(), false},
        {"/no/such/browser", false},
        {"", false},
        {"sh", true},
        {"no-such-program-velmoor", false},
    };
    for (const BrowserCase& c : browsers) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CheckBrowserPath(c.path, "xdg-open").empty(), c.good);
    }
}

TEST(OptionsDialog, OkTakesTheEditedValuesAndRefusesBadOnes) {
    App();
    MessageBoxLog boxes(QMessageBox::Ok);
    COptionsDlg dialog(QStringLiteral("ddns.example.net"), QStringLiteral("xdg-open"));
    // Shown without a modal loop, so the test can click and read the result line by line.
    dialog.show();
    // The DDNS server given as a host name survives an OK that does not touch it.
    Click(&dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.DdnsServerAddress(), "ddns.example.net");
    EXPECT_TRUE(boxes.requests.empty());

    COptionsDlg bad(QStringLiteral("10.0.0.1"), QStringLiteral("xdg-open"));
    bad.show();
    Edit(&bad, COptionsDlg::IDC_DDNS_ADDRESS)->setText(QStringLiteral("10.0.0.300"));
    Click(&bad, 1);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].text,
              "The DDNS server address must be a dotted IPv4 address or a host name.");
    EXPECT_TRUE(bad.isVisible());
    // The getter gives the last accepted value, not the text in the field, so a refused entry
    // cannot leak out of the dialog.
    EXPECT_EQ(bad.DdnsServerAddress(), "10.0.0.1");
    // With the address corrected, the next OK gets as far as the browser path, and the second
    // message is about that one.
    Edit(&bad, COptionsDlg::IDC_DDNS_ADDRESS)->setText(QStringLiteral("10.0.0.30"));
    Edit(&bad, COptionsDlg::IDC_BROWSER_PATH)->setText(QStringLiteral("/no/such/browser"));
    Click(&bad, 1);
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_TRUE(boxes.requests[1].text.startsWith("The web browser must be an executable"));
    EXPECT_TRUE(bad.isVisible());
    Edit(&bad, COptionsDlg::IDC_BROWSER_PATH)->setText(QStringLiteral("/bin/sh"));
    // Both fields are valid at last, so this OK closes the dialog and both new values are taken
    // together.
    Click(&bad, 1);
    EXPECT_EQ(bad.result(), QDialog::Accepted);
    EXPECT_EQ(bad.DdnsServerAddress(), "10.0.0.30");
    EXPECT_EQ(bad.BrowserPath(), "/bin/sh");
}

TEST(OptionsDialog, CancelAfterBrowsingKeepsTheOptions) {
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    // A value other than the default, so a cancel that restored the defaults would be noticed.
    frame.Options().ddnsServerAddress = QStringLiteral("10.1.1.1");
    // Answers the Browse button's file dialog in place of a user, so no real dialog opens.
    seams::SetFileDialogHandler(
        [](const seams::FileDialogRequest&) { return QStringLiteral("/bin/sh"); });
    WhenShown<COptionsDlg>([](COptionsDlg* dialog) {
        Click(dialog, COptionsDlg::IDC_BROWSE);
        // The chosen file has reached the field by now, so the cancel below has a real change to
        // discard.
        EXPECT_EQ(Edit(dialog, COptionsDlg::IDC_BROWSER_PATH)->text(), "/bin/sh");
        Edit(dialog, COptionsDlg::IDC_DDNS_ADDRESS)->setText(QStringLiteral("10.2.2.2"));
        Click(dialog, 2);
    });
    frame.OnCommand(ID_OPTIONS);
    // The handler is shared by the whole process; left in place it would answer file dialogs in
    // later tests.
    seams::SetFileDialogHandler({});
    EXPECT_EQ(frame.Options().ddnsServerAddress, "10.1.1.1");
    EXPECT_EQ(frame.Options().browserPath, kDefaultBrowserPath);
}

TEST(OptionsDialog, OptionsReachTheConfigurationFile) {
    // A numeric address and a host name both have to survive the trip through the file. The
    // fixture is made anew for each, so nothing carries over.
    for (const char* ddns : {"192.168.7.40", "ddns.example.net"}) {
        SCOPED_TRACE(ddns);
        FrameFixture fixture;
        CMainFrame& frame = fixture.Create();
        WhenShown<COptionsDlg>([ddns](COptionsDlg* dialog) {
            Edit(dialog, COptionsDlg::IDC_DDNS_ADDRESS)->setText(QString::fromUtf8(ddns));
            Edit(dialog, COptionsDlg::IDC_BROWSER_PATH)->setText(QStringLiteral("/bin/sh"));
            Click(dialog, 1);
        });
        frame.OnCommand(ID_OPTIONS);
        EXPECT_EQ(frame.Options().ddnsServerAddress, ddns);
        EXPECT_EQ(frame.Options().browserPath, "/bin/sh");

        const QString path = fixture.Folder() + "/options.kdx";
        ASSERT_TRUE(frame.SaveConfig(path));
        const std::string text = ReadFile(path);
        // Looks into the file itself, so that a matching mistake in saving and loading cannot
        // hide.
        EXPECT_NE(text.find(std::string("DDNS Server IP=") + ddns), std::string::npos);

        // Opening the file again takes the address back; the browser returns to the default.
        frame.Options().ddnsServerAddress.clear();
        // Answers the open dialog with the file just saved. The address in memory was cleared
        // before, so it can only come back from that file.
        seams::SetFileDialogHandler([path](const seams::FileDialogRequest&) { return path; });
        ASSERT_TRUE(frame.OnFileOpen());
        seams::SetFileDialogHandler({});
        EXPECT_EQ(frame.Options().ddnsServerAddress, ddns);
        EXPECT_EQ(frame.Options().browserPath, kDefaultBrowserPath);
    }
}
