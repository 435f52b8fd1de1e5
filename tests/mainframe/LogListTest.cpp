/*
 * Checks which server events give a row in the event log and how the list limits its length.
 * EventLogRules turns an event code, a server name and a time into the row's text, where an empty
 * text means no row, and it remembers enough between calls to drop repeats. The parameterized
 * cases feed their steps to one rules object in order; the last test fills a CLogListDlg directly.
 */
#include "mainframe/LogListDlg.h"

#include <gtest/gtest.h>

#include "FrameTestSupport.h"

namespace {

struct LogStep {
    ServerEventCode code;
    const char* server;
    const char* time;
    const char* expected; // "" for no row
};

struct LogCase {
    const char* name;
    std::vector<LogStep> steps;
};

class EventLogRuleCases : public testing::TestWithParam<LogCase> {};

TEST_P(EventLogRuleCases, RowsFollowTheSameServerSameSecondRule) {
    // One object serves the whole case, since a repeat is dropped only because the earlier step is
    // remembered.
    EventLogRules rules;
    for (const LogStep& step : GetParam().steps) {
        EXPECT_EQ(rules.RowText(step.code, step.server, step.time), QString(step.expected))
            << step.server << " " << step.time;
    }
}

// The two times differ by one second, which is enough to make a repeated disconnect a new row.
const char* kT1 = "2026-01-01 10:00:00";
const char* kT2 = "2026-01-01 10:00:01";

// A disconnect is dropped when server and time both match the last logged disconnect. With a, b, a
// at one time, b has replaced a in that memory, so all three give rows. A connect in between
// leaves the memory alone, so the second disconnect of a stays dropped.
INSTANTIATE_TEST_SUITE_P(EventLog, EventLogRuleCases,
                         testing::Values(LogCase{"SameServerSameSecondOneRow",
                                                 {{WP_CA_DISCONNECTED, "a", kT1, "Disconnected"},
                                                  {WP_CA_DISCONNECTED, "a", kT1, ""}}},
                                         LogCase{"SameServerNextSecondTwoRows",
                                                 {{WP_CA_DISCONNECTED, "a", kT1, "Disconnected"},
                                                  {WP_CA_DISCONNECTED, "a", kT2, "Disconnected"}}},
                                         LogCase{"AlternatingServersEachLogged",
                                                 {{WP_CA_DISCONNECTED, "a", kT1, "Disconnected"},
                                                  {WP_CA_DISCONNECTED, "b", kT1, "Disconnected"},
                                                  {WP_CA_DISCONNECTED, "a", kT1, "Disconnected"}}},
                                         LogCase{"ConnectedBetweenDoesNotResetTheRule",
                                                 {{WP_CA_DISCONNECTED, "a", kT1, "Disconnected"},
                                                  {WP_CA_CONNECTED, "a", kT1, "Connected"},
                                                  {WP_CA_DISCONNECTED, "a", kT1, ""}}},
                                         LogCase{"LoginFailureAndOtherCodes",
                                                 {{WP_CA_LOGINFAIL, "a", kT1, "ID/PW mistatch"},
                                                  {WP_CA_STATUS, "a", kT1, ""},
                                                  {WP_CA_CONNECTING, "a", kT1, ""}}}),
                         [](const testing::TestParamInfo<LogCase>& info) {
                             return info.param.name;
                         });

// The events passed over before the log's rules are read are the ones that never give a row.
TEST(EventLog, MayLogHoldsForEveryEventThatGivesARow) {
    std::vector<ServerEventCode> codes;
    // Walks the numeric range between the two codes, so a code added between them is covered too.
    for (uint32_t code = WP_CA_DISCONNECTED; code <= WP_CA_LOGINFAIL; ++code) {
        codes.push_back(static_cast<ServerEventCode>(code));
    }
    codes.push_back(WP_CA_FACTORYRESET);
    for (ServerEventCode code : codes) {
        // A fresh object for each code keeps an earlier event from suppressing the text under
        // test.
        EventLogRules rules;
        EXPECT_EQ(EventLogRules::MayLog(code), !rules.RowText(code, "a", kT1).isEmpty()) << code;
    }
}

TEST(EventLog, KeepsAtMost1001RowsWhileNumbersKeepCounting) {
    frametest::App();
    CLogListDlg log;
    EventLogRules rules;
    for (int i = 0; i < 1003; ++i) {
        log.AddRow(rules.NextRowNumber(), "Connected", "a", "127.0.0.1", kT1);
    }
    // Of 1003 rows the two oldest are dropped, so index 0 holds number 3 and index 1000 number
    // 1003. The numbers come from the rules object and not from the list, so dropping rows does
    // not renumber the others.
    EXPECT_EQ(log.RowCount(), CLogListDlg::kMaxRows);
    EXPECT_EQ(log.Text(0, 0), "3");
    EXPECT_EQ(log.Text(1000, 0), "1003");
    EXPECT_EQ(log.Text(1000, 5), "");
    EXPECT_TRUE(log.List()->topLevelItem(1000)->isSelected());
}

} // namespace
