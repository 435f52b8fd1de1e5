/*
 * Follows the two IP search options from the frame into the discovery dialog, back into the frame
 * when the dialog closes, and into the configuration file when the window closes. The callback
 * that works the modal dialog is registered before the command is issued, because the dialog runs
 * inside OnCommand.
 */
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "mainframe/CommandIds.h"
#include "provisioning/IpDiscoveryDlg.h"
#include "tests/provisioning/DiscoveryTestSupport.h"

namespace {

using namespace frametest;

// The frame hands its IP search options to the discovery dialog and takes the dialog's back,
// which the configuration file keeps at exit.
TEST(MainFrameDiscovery, SearchOptionsRoundTripThroughTheDialogAndTheFile) {
    discoverytest::DiscoveryFixture discovery;
    MessageBoxLog messages(QMessageBox::Ok);
    FrameFixture fixture;
    CMainFrame& frame = fixture.Create();
    ASSERT_TRUE(frame.Action(ID_IP_DISCOVERY)->isEnabled());
    // These values differ from the 0 and 2 the dialog gives back, so each direction is checked by
    // itself.
    frame.SetIpSearchOptions(1, 0);
    // Both start at values the checks reject, so a callback that never ran fails the test.
    int shownSort = -1;
    bool shownAlways = false;
    discoverytest::WhenModal<CIpDiscoveryDlg>([&](CIpDiscoveryDlg& dialog) {
        auto* sort =
            dialog.findChild<QComboBox*>(QString::number(CIpDiscoveryDlg::IDC_SORT_OPTION));
        // Read before the controls are changed below, to capture what the frame passed in.
        shownSort = sort->currentIndex();
        shownAlways =
            dialog.findChild<QRadioButton*>(QString::number(CIpDiscoveryDlg::IDC_NOTIFY_ALWAYS))
                ->isChecked();
        sort->setCurrentIndex(0);
        dialog.findChild<QRadioButton*>(QString::number(CIpDiscoveryDlg::IDC_NOTIFY_NEVER))
            ->click();
        dialog.findChild<QPushButton*>(QString::number(CIpDiscoveryDlg::IDC_CLOSE))->click();
    });
    frame.OnCommand(ID_IP_DISCOVERY);
    EXPECT_EQ(shownSort, 1);
    EXPECT_TRUE(shownAlways);
    EXPECT_EQ(frame.IpSearchOption(), 0);
    EXPECT_EQ(frame.IpSearchOption2(), 2);
    frame.close();
    const std::string saved = ReadFile(fixture.DefaultFile());
    EXPECT_NE(saved.find("IP Search Option=0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("IP Search Option2=2"), std::string::npos) << saved;
}

} // namespace
