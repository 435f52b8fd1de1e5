// The Server Setup dialog's choice tables, control rules, apply plans and summaries.
#include <gtest/gtest.h>

#include <algorithm>

#include "maintenance/ServerSetupTables.h"

namespace {

using Kind = SetupRequest::Kind;

// Checks the rules behind the setup dialog by calling them with plain values, with no window or
// device involved. The first group of tests pins the tables: entry positions, the codes sent for
// them, display texts, and which controls each event touches. The second fills a SetupChoices,
// turns it into a plan with BuildApplyPlan and compares the requests in sending order, since the
// order is part of the result. The last group passes such plans with per-server results to
// ApplySummaryText and compares the whole text. No state is shared between tests, but several
// change one SetupChoices between two plans, so settings from the first plan still count in the
// second.
struct FrameRateCase {
    FrameRateList list;
    int entry;
    int code;
    const char* text;
};

// Entry positions and codes are different numbers. PrimaryOther has "60" in front with code 160,
// which pushes its other rates down by one: "0.2" is entry 15 there and entry 14 in PrimaryPal,
// yet its code is 14 in both. In the rows for the other three lists entry and code are equal.
TEST(ServerSetupTables, FrameRateEntriesAndCodes) {
    const FrameRateCase cases[] = {
        {FrameRateList::PrimaryOther, 0, 160, "60"},
        {FrameRateList::PrimaryOther, 1, 0, "30"},
        {FrameRateList::PrimaryOther, 2, 1, "25"},
        {FrameRateList::PrimaryOther, 15, 14, "0.2"},
        {FrameRateList::PrimaryPal, 0, 0, "25"},
        {FrameRateList::PrimaryPal, 14, 14, "0.2"},
        {FrameRateList::SecondaryPal, 3, 3, "12"},
        {FrameRateList::SecondaryOther, 0, 0, "30"},
        {FrameRateList::SecondaryOther, 14, 14, "0.2"},
    };
    for (const FrameRateCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FrameRateCodeOfEntry(c.list, c.entry), c.code);
        // Runs the row backwards, so a code read from a device must find the same entry that would
        // send it.
        EXPECT_EQ(FrameRateEntryOfCode(c.list, static_cast<uint32_t>(c.code)), c.entry);
        EXPECT_STREQ(FrameRateEntries(c.list)[static_cast<size_t>(c.entry)], c.text);
    }
    // The sixteenth entry is the extra "60"; the other lists start at "30" or "25".
    EXPECT_EQ(FrameRateEntries(FrameRateList::PrimaryOther).size(), 16u);
    EXPECT_EQ(FrameRateEntries(FrameRateList::PrimaryPal).size(), 15u);
    EXPECT_EQ(FrameRateEntries(FrameRateList::SecondaryPal).size(), 15u);
    EXPECT_EQ(FrameRateEntries(FrameRateList::SecondaryOther).size(), 15u);
    // Codes and entries a list does not hold.
    EXPECT_EQ(FrameRateEntryOfCode(FrameRateList::PrimaryPal, 160), -1);
    EXPECT_EQ(FrameRateEntryOfCode(FrameRateList::SecondaryOther, 160), -1);
    // Code 15 is not held even though entry 15 exists: the last entry, "0.2", has code 14.
    EXPECT_EQ(FrameRateEntryOfCode(FrameRateList::PrimaryOther, 15), -1);
    EXPECT_EQ(FrameRateEntryOfCode(FrameRateList::PrimaryPal, 15), -1);
    // One past the last entry. Both lookups answer -1 when nothing matches, so a caller must test
    // for it before using the result as a code or a position.
    EXPECT_EQ(FrameRateCodeOfEntry(FrameRateList::PrimaryOther, 16), -1);
    EXPECT_EQ(FrameRateCodeOfEntry(FrameRateList::PrimaryPal, -1), -1);
    // PAL input picks the PAL lists; every other input the other lists.
    EXPECT_EQ(FrameRateListFor(1, true), FrameRateList::PrimaryPal);
    // The first argument is the stream, 1 for primary and 2 for secondary, and the second tells
    // whether the input is PAL.
    EXPECT_EQ(FrameRateListFor(1, false), FrameRateList::PrimaryOther);
    EXPECT_EQ(FrameRateListFor(2, true), FrameRateList::SecondaryPal);
    EXPECT_EQ(FrameRateListFor(2, false), FrameRateList::SecondaryOther);
}

TEST(ServerSetupTables, ChoiceTables) {
    EXPECT_EQ(ResolutionChoices(1).size(), 29u);
    EXPECT_EQ(ResolutionChoices(2).size(), 18u);
    EXPECT_STREQ(ResolutionChoices(2).back(), "1920x1080");
    EXPECT_STREQ(ResolutionChoices(1)[28], "1440x540");
    // ASSERT and not EXPECT, because entry 82 is read below and a shorter table would be read past
    // its end. Together with the size, entries from the start, middle and end reveal an inserted,
    // dropped or moved line.
    ASSERT_EQ(TimeZoneChoices().size(), 83u);
    EXPECT_STREQ(TimeZoneChoices()[0], "(GMT-12:00) International Date Line West");
    EXPECT_STREQ(TimeZoneChoices()[10], "(GMT-06:00) Saskatchewan");
    EXPECT_STREQ(TimeZoneChoices()[69], "(GMT+09:00) Seoul");
    EXPECT_STREQ(TimeZoneChoices()[82], "(GMT+13:00) Nuku'alofa");
    ASSERT_EQ(LanguageChoices().size(), 16u);
    EXPECT_STREQ(LanguageChoices()[1], "Janpanese");
    EXPECT_STREQ(LanguageChoices()[15], "Taiwanese");
    EXPECT_EQ(PreviewFormatChoices().size(), 7u);
    EXPECT_EQ(QualityChoices().size(), 8u);
    // The prompt is an entry of the list like the formats, but no format stands behind it, so
    // InputChoiceCode below has to give nullopt for it. That is how a ticked but unchanged input
    // format stays out of a plan.
    EXPECT_STREQ(InputFormatChoices()[kInputChoicePrompt], "Select to Change");
    EXPECT_EQ(InputChoiceCode(0), std::optional<uint16_t>(256));
    EXPECT_EQ(InputChoiceCode(1), std::optional<uint16_t>(257));
    EXPECT_EQ(InputChoiceCode(kInputChoicePrompt), std::nullopt);
    EXPECT_EQ(InputChoiceCode(-1), std::nullopt);
}

TEST(ServerSetupTables, InputAndRowTexts) {
    // The rows with "-" probe the edges of the known codes: 518 and 783 follow directly on 517 and
    // 782, which have texts, and 600 lies between the two groups.
    const std::pair<uint32_t, const char*> inputs[] = {
        {256, "Composite PAL"},
        {257, "Composite NTSC"},
        {512, "HD-SDI 720p30"},
        {517, "HD-SDI 720p50"},
        {768, "HDMI 480p30"},
        {782, "HDMI 720p50"},
        {600, "-"},
        {0, "-"},
        {518, "-"},
        {783, "-"},
    };
    for (const auto& [code, text] : inputs) {
        // The code is added to the failure message because four rows share the text "-".
        EXPECT_STREQ(SetupInputFormatText(code), text) << code;
    }
    EXPECT_STREQ(SetupStateText(1), "Trying Connection");
    EXPECT_STREQ(SetupStateText(2), "Connected");
    EXPECT_STREQ(SetupStateText(3), "ID/Password Mismatch");
    EXPECT_STREQ(SetupStateText(0), "Disconnected");
    // A state without a text of its own reads as "Disconnected", while an unknown type below gives
    // an empty text.
    EXPECT_STREQ(SetupStateText(7), "Disconnected");
    EXPECT_STREQ(SetupTypeText(2), "Duplex");
    EXPECT_STREQ(SetupTypeText(3), "");
}

// Searches all steps of the event's rule, since one event can have several actions, each with its
// own ids. False means either that the action is absent or that it leaves this id out.
bool StepHas(SetupEvent event, ControlAction action, int id) {
    for (const ControlStep& step : ControlRule(event)) {
        if (step.action == action && std::count(step.ids.begin(), step.ids.end(), id) != 0) {
            return true;
        }
    }
    return false;
}

struct RuleCase {
    SetupEvent event;
    ControlAction action;
    int id;
    bool expected;
};

// TabChange clears the input, audio and preview format ticks but leaves the language and HTTP port
// ticks set. A tick can therefore outlive its page, which is why BuildApplyPlan has to look at the
// page as well.
TEST(ServerSetupTables, ControlRules) {
    using E = SetupEvent;
    using A = ControlAction;
    // The false rows matter as much as the true ones: they pin controls an event must leave alone.
    // Some pairs are not mirror images. DualEncodeOff disables the secondary bitrate but
    // DualEncodeOn does not enable it, and NtpUnticked disables the server field but NtpTicked
    // does not enable it.
    const RuleCase cases[] = {
        {E::InputFormatTicked, A::Untick, IDC_PREVIEW_ON, true},
        {E::InputFormatTicked, A::Disable, IDC_AUDIO_TXRX, true},
        {E::InputFormatTicked, A::Untick, IDC_PREVIEW_FORMAT_TICK, false},
        {E::InputFormatTicked, A::Disable, IDC_RESOLUTION1, false},
        {E::InputFormatUnticked, A::Enable, IDC_G711, true},
        {E::InputFormatUnticked, A::Check, IDC_G711, false},
        {E::TabChange, A::Untick, IDC_INPUT_TICK, true},
        {E::TabChange, A::Untick, IDC_AUDIO_TICK, true},
        {E::TabChange, A::Untick, IDC_PREVIEW_FORMAT_TICK, true},
        {E::TabChange, A::Untick, IDC_LANGUAGE_TICK, false},
        {E::TabChange, A::Untick, IDC_HTTP_PORT_TICK, false},
        {E::G711, A::Untick, IDC_AAC_128, true},
        {E::G711, A::Hide, IDC_AAC_64, true},
        {E::Aac, A::Check, IDC_AAC_64, true},
        {E::Aac, A::Check, IDC_AAC_128, false},
        {E::Aac, A::Show, IDC_AAC_128, true},
        {E::PrimaryBitrateMode, A::Untick, IDC_QUALITY1_TICK, true},
        {E::PrimaryBitrateMode, A::Enable, IDC_BITRATE1, true},
        {E::SecondaryQualityMode, A::Disable, IDC_BITRATE2, true},
        {E::Resolution1Ticked, A::Untick, IDC_FRAMERATE1_TICK, true},
        {E::Framerate2Ticked, A::Disable, IDC_RESOLUTION2, true},
        {E::DualEncodeOff, A::Disable, IDC_BITRATE2, true},
        {E::DualEncodeOn, A::Enable, IDC_BITRATE2, false},
        {E::PreviewOn, A::Disable, IDC_DUAL_ON, true},
        {E::PreviewOn, A::Disable, IDC_DUAL_ENCODE_TICK, false},
        {E::PreviewOn, A::Enable, IDC_PREVIEW_FORMAT, true},
        {E::PreviewOff, A::Disable, IDC_PREVIEW_FORMAT_TICK, true},
        {E::NtpUnticked, A::Disable, IDC_NTP_SERVER, true},
        {E::NtpTicked, A::Enable, IDC_NTP_SERVER, false},
        {E::MotionTicked, A::Enable, IDC_MOTION_OFF, true},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(StepHas(c.event, c.action, c.id), c.expected)
            << static_cast<int>(c.event) << " " << c.id;
    }
    // Starts at 0 so that a rule without a Disable step fails the count below. If a rule had
    // several such steps, the last one would be counted.
    size_t inputIds = 0;
    for (const ControlStep& step : ControlRule(SetupEvent::InputFormatTicked)) {
        if (step.action == ControlAction::Disable) {
            inputIds = step.ids.size();
        }
    }
    EXPECT_EQ(inputIds, 28u);
}

// The requests of a plan as (kind, value, channel).
std::vector<std::tuple<Kind, uint32_t, int>> Requests(const ApplyPlan& plan) {
    // Keeps the plan's order, so a comparison also checks the order of sending. Stream, text,
    // audio mode and AAC bit rate are left out; tests that depend on them read the request itself.
    std::vector<std::tuple<Kind, uint32_t, int>> out;
    for (const SetupRequest& r : plan.requests) {
        out.emplace_back(r.kind, r.value, r.channel);
    }
    return out;
}

// The language tick belongs to the system page, so on the network page it is skipped although it
// is still set. Changing only the page brings it into the plan.
TEST(ServerSetupPlan, TicksOfOtherPagesAreNotSent) {
    SetupChoices c;
    c.languageTick = true;
    c.language = 4;
    c.page = PageNetwork;
    const ApplyPlan plan = BuildApplyPlan(c);
    ASSERT_EQ(plan.requests.size(), 1u);
    // WS discovery goes out with the network page without a tick, so a plan for that page holds
    // this request even when nothing else was chosen.
    EXPECT_EQ(plan.requests[0].kind, Kind::WsDiscovery);
    EXPECT_EQ(plan.requests[0].value, 1u);
    c.page = PageSystem;
    EXPECT_EQ(Requests(BuildApplyPlan(c)),
              (std::vector<std::tuple<Kind, uint32_t, int>>{{Kind::Language, 4, -1}}));
}

// Both ends of each range are allowed: 32 to 10240 for the primary stream and 32 to 2048 for the
// secondary. The streams are judged separately, so a refused bitrate holds back neither the other
// stream's bitrate nor the I-frame interval.
TEST(ServerSetupPlan, BitrateRanges) {
    struct Case {
        const char* primary;
        const char* secondary;
        bool primarySent;
        bool secondarySent;
        const char* message; // start of the message
    };
    // "abc" has no leading digits, counts as 0 and so falls below 32. When both texts are out of
    // range the message must begin with the primary stream's part, which is written with "kbps";
    // the secondary's has "Kbps".
    const Case cases[] = {
        {"32", "2048", true, true, ""},
        {"10240", "32", true, true, ""},
        {"31", "100", false, true, "Invaild bitrate\nAllowed range : 32kbps <= Bitrate <= 10240\n"},
        {"10241", "2049", false, false, "Invaild bitrate\nAllowed range : 32kbps"},
        {"100", "2049", true, false,
         "Invaild bitrate\nAllowed range : 32Kbps <= Bitrate <= 2048Kbps"},
        {"abc", "100", false, true, "Invaild bitrate\nAllowed range : 32kbps"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.primary) + "/" + k.secondary);
        SetupChoices c;
        c.page = PageVideo;
        c.channel = 2;
        c.primary.bitrateTick = true;
        c.primary.bitrateText = k.primary;
        c.secondary.bitrateTick = true;
        c.secondary.bitrateText = k.secondary;
        // This request has its place between the two bitrates, so it shows that the primary
        // stream's settings are sent before the secondary's.
        c.primary.iframeTick = true;
        c.primary.iframe = 40;
        const ApplyPlan plan = BuildApplyPlan(c);
        std::vector<std::tuple<Kind, uint32_t, int>> expected;
        if (k.primarySent) {
            expected.emplace_back(Kind::Bitrate, LeadingNumber(k.primary), 2);
        }
        expected.emplace_back(Kind::IFrameInterval, 40, 2);
        if (k.secondarySent) {
            expected.emplace_back(Kind::Bitrate, LeadingNumber(k.secondary), 2);
        }
        EXPECT_EQ(Requests(plan), expected);
        // rfind with position 0 tests for a prefix. An empty prefix fits every message, so the
        // next check is needed to prove that a valid pair leaves no message.
        EXPECT_EQ(plan.bitrateMessage.rfind(k.message, 0), 0u) << plan.bitrateMessage;
        EXPECT_EQ(plan.bitrateMessage.empty(), *k.message == '\0');
    }
}

// Positions become codes on the way into the plan: input entry 0 is sent as 256, primary frame
// rate entry 0 as 160 and secondary entry 14 as 14. Preview and motion carry channel -1 because
// they are not set per channel. The dual algorithm goes before dual encoding although its tick is
// set later here.
TEST(ServerSetupPlan, VideoOrderChannelAndFrameRateCodes) {
    SetupChoices c;
    c.page = PageVideo;
    c.channel = 1;
    c.previewTick = true;
    // 0 is a real choice and is sent, unlike the starting value, which UndefinedValuesAreNotSent
    // leaves in place.
    c.preview = 0;
    c.inputTick = true;
    c.inputEntry = 0;
    c.primary.resolutionTick = true;
    c.primary.resolution = 17;
    c.primary.framerateTick = true;
    c.primary.framerateEntry = 0; // "60"
    c.secondary.framerateTick = true;
    c.secondary.framerateList = FrameRateList::SecondaryPal;
    c.secondary.framerateEntry = 14; // "0.2"
    c.dualEncodeTick = true;
    c.dualOn = true;
    c.dualAlgorithmTick = true;
    c.mjpeg = true;
    c.motionTick = true;
    const ApplyPlan plan = BuildApplyPlan(c);
    EXPECT_EQ(Requests(plan), (std::vector<std::tuple<Kind, uint32_t, int>>{
                                  {Kind::Preview, 0, -1},
                                  {Kind::InputFormat, 256, 1},
                                  {Kind::Resolution, 17, 1},
                                  {Kind::Framerate, 160, 1},
                                  {Kind::Framerate, 14, 1},
                                  {Kind::DualAlgorithm, 1, 1},
                                  {Kind::DualEncoding, 1, 1},
                                  {Kind::Motion, 0, -1},
                              }));
    // Both frame rate requests have the same kind and channel, so only the stream tells them
    // apart, and Requests does not show it.
    EXPECT_EQ(plan.requests[3].stream, 1);
    EXPECT_EQ(plan.requests[4].stream, 2);
    // Without a channel only the motion goes.
    c.channel = -1;
    // Preview is held back too, although its own request carries no channel.
    const ApplyPlan none = BuildApplyPlan(c);
    EXPECT_TRUE(none.channelMissing);
    EXPECT_EQ(Requests(none),
              (std::vector<std::tuple<Kind, uint32_t, int>>{{Kind::Motion, 0, -1}}));
}

// A tick without a usable value sends nothing, but its name goes into notSent so that the user
// learns of it. Channel 0 is a valid channel, so the missing values are the only cause here.
TEST(ServerSetupPlan, UndefinedValuesAreNotSent) {
    SetupChoices c;
    c.page = PageVideo;
    c.channel = 0;
    c.previewTick = true; // neither On nor Off
    c.inputTick = true;   // still "Select to Change"
    c.primary.framerateTick = true;
    c.primary.framerateEntry = -1; // the list was refilled
    ApplyPlan plan = BuildApplyPlan(c);
    EXPECT_TRUE(plan.requests.empty());
    EXPECT_EQ(plan.notSent, (std::vector<std::string>{"Preview", "Input format", "Framerate"}));
    SetupChoices a;
    a.page = PageAudio;
    a.audioTick = true;
    plan = BuildApplyPlan(a);
    EXPECT_TRUE(plan.requests.empty());
    EXPECT_EQ(plan.notSent, (std::vector<std::string>{"Audio Algorithm"}));
    // With no request in the plan there is neither a "Server" line nor a "Changed" line, only the
    // list of what was left out.
    EXPECT_EQ(ApplySummaryText(plan, {{"cam", "127.0.0.1", 0, false, false, false}}),
              "Not sent (no value chosen) :\r\n\tAudio Algorithm");
}

// A mode of -1 goes out as 0 and not as a negative number. The 128 choice becomes AAC bit rate 1,
// but only with algorithm 1: after the change to G.711 aac128 is still set and the request has 0.
TEST(ServerSetupPlan, AudioValues) {
    SetupChoices c;
    c.page = PageAudio;
    c.audioTick = true;
    c.audioAlgorithm = 1;
    c.aac128 = true;
    c.audioMode = -1;
    ApplyPlan plan = BuildApplyPlan(c);
    ASSERT_EQ(plan.requests.size(), 1u);
    EXPECT_EQ(plan.requests[0].value, 1u);
    EXPECT_EQ(plan.requests[0].audioMode, 0);
    EXPECT_EQ(plan.requests[0].aacBitrate, 1);
    c.audioAlgorithm = 0; // G.711 never sends the AAC bit rate
    c.audioMode = 3;
    plan = BuildApplyPlan(c);
    EXPECT_EQ(plan.requests[0].aacBitrate, 0);
    EXPECT_EQ(plan.requests[0].audioMode, 3);
    EXPECT_EQ(BuildAudioPlan(c).requests.size(), 1u);
}

// The whole text has to be a number, which is stricter than for bitrates: "80x" is refused
// although LeadingNumber would read 80 from it.
TEST(ServerSetupPlan, Ports) {
    const std::pair<const char*, bool> cases[] = {
        {"8080", true},   {"1", true},    {"65535", true}, {"0", false},
        {"65536", false}, {"80x", false}, {"", false},     {"-1", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        SetupChoices c;
        c.page = PageNetwork;
        c.rtspPortTick = true;
        c.rtspPortText = text;
        const ApplyPlan plan = BuildApplyPlan(c);
        if (valid) {
            // The port and the WS discovery request that goes with the network page.
            ASSERT_EQ(plan.requests.size(), 2u);
            EXPECT_EQ(plan.requests[0].kind, Kind::RtspPort);
            EXPECT_EQ(plan.requests[0].value, LeadingNumber(text));
            EXPECT_TRUE(plan.portError.empty());
        } else {
            // A bad port empties the whole plan, including WS discovery, whereas a bad bitrate
            // only drops itself. The error names the control as well as the reason.
            EXPECT_TRUE(plan.requests.empty());
            EXPECT_EQ(plan.portError, "The RTSP port must be a number from 1 to 65535.");
            EXPECT_EQ(plan.portErrorControl, IDC_RTSP_PORT);
        }
    }
}

// Overlong texts are cut, not refused: 18 letters of the model name become 15, and 70 characters
// of the NTP server become 63. The NTP requests come before the model name.
TEST(ServerSetupPlan, TextsFitTheirFields) {
    SetupChoices c;
    c.modelTick = true;
    c.modelName = "ABCDEFGHIJKLMNOPQR";
    c.ntpTick = true;
    c.ntpChoice = 1;
    c.ntpServer = std::string(70, 'n');
    ApplyPlan plan = BuildApplyPlan(c);
    ASSERT_EQ(plan.requests.size(), 3u);
    EXPECT_EQ(plan.requests[0].kind, Kind::NtpEnable);
    EXPECT_EQ(plan.requests[1].text, std::string(63, 'n'));
    EXPECT_EQ(plan.requests[2].text, "ABCDEFGHIJKLMNO");
    c.modelName = "ABCDEFGHIJKLMN\xC3\xA9"; // the last character would not fit whole
    // Without NTP the model name is the first request. Its 14 letters and the two-byte character
    // make 16 bytes; cutting at 15 would leave half a character, so all of it is dropped and 14
    // bytes remain.
    c.ntpTick = false;
    plan = BuildApplyPlan(c);
    EXPECT_EQ(plan.requests[0].text, "ABCDEFGHIJKLMN");
}

// The texts are compared in full, so blanks, tabs and line ends count. A further server goes on a
// line of its own, indented to stand below the first address.
TEST(ServerSetupSummary, Texts) {
    SetupChoices c;
    c.page = PageVideo;
    c.channel = 0;
    c.primary.qualityTick = true;
    c.primary.quality = 2;
    const ApplyPlan quality = BuildApplyPlan(c);
    const ServerApplyResult a{"cam-a", "10.1.1.1", 1, false, false, false};
    const ServerApplyResult b{"cam-b", "10.1.1.2", 1, false, false, false};
    EXPECT_EQ(ApplySummaryText(quality, {a, b}),
              "Server : 10.1.1.1 \r\n           10.1.1.2 \r\n\r\n\tQuality\r\n\r\n Setting(s) are "
              "Changed");

    SetupChoices n;
    n.page = PageNetwork;
    // WS discovery has no tab in front, unlike the ticked settings.
    EXPECT_EQ(ApplySummaryText(BuildApplyPlan(n), {a}),
              "Server : 10.1.1.1 \r\n\r\nWS Discovery On\r\n\r\n Setting(s) are Changed");

    SetupChoices m;
    m.motionTick = true;
    // A motion tick alone gives an empty text, not a heading with nothing below it.
    EXPECT_EQ(ApplySummaryText(BuildApplyPlan(m), {a}), "");

    SetupChoices s;
    s.languageTick = true;
    s.zoneTick = true;
    // The plan holds Language and then Time Zone, and that order decides what a partly served
    // device is said to have received.
    const ApplyPlan system = BuildApplyPlan(s);
    const ServerApplyResult dropped{"cam-b", "10.1.1.2", 0, true, true, false};
    // One request went out before the failure, so the summary names the first setting of the plan,
    // Language, as sent.
    const ServerApplyResult partly{"cam-c", "10.1.1.3", 1, true, false, false};
    const ServerApplyResult cancelled{"cam-d", "10.1.1.4", 0, false, false, true};
    // Server a counts as changed though its number is 1 and the plan has two settings: the flags
    // decide, not the number. The other three are listed below with their reasons.
    EXPECT_EQ(ApplySummaryText(system, {a, dropped, partly, cancelled}),
              "Server : 10.1.1.1 \r\n\r\n\tLanguage\r\n\tTime Zone\r\n\r\n Setting(s) are "
              "Changed\r\n\r\nNot changed :"
              "\r\n\tcam-b (10.1.1.2) : not connected, nothing sent"
              "\r\n\tcam-c (10.1.1.3) : not confirmed by the device (sent Language)"
              "\r\n\tcam-d (10.1.1.4) : cancelled, nothing sent");
    // Nothing reached any server: no "Changed" line.
    EXPECT_EQ(ApplySummaryText(system, {dropped}),
              "Not changed :\r\n\tcam-b (10.1.1.2) : not connected, nothing sent");
}

// Only the three listed modes are sent; a device reporting another leaves none to send.
TEST(ServerSetupPlan, SystemModeOnlyForAListedMode) {
    // Mode 0 is a mode like the others and must not be taken for "none".
    for (int mode : {0, 1, 2}) {
        const ApplyPlan plan = BuildSystemModePlan(mode);
        ASSERT_EQ(plan.requests.size(), 1u);
        EXPECT_EQ(plan.requests[0].kind, SetupRequest::SystemMode);
        EXPECT_EQ(plan.requests[0].value, static_cast<uint32_t>(mode));
        EXPECT_FALSE(plan.confirm); // the device restarts
    }
    for (int mode : {-1, 3, 7}) {
        EXPECT_TRUE(BuildSystemModePlan(mode).requests.empty()) << mode;
    }
    SetupChoices n;
    n.page = PageNetwork;
    // An ordinary plan does ask for confirmation, so the flag really separates the two kinds of
    // plan.
    EXPECT_TRUE(BuildApplyPlan(n).confirm);
}

// Reads the digits at the start and ignores what follows. Without a leading digit the result is 0,
// which the bitrate ranges refuse. A number too large for 32 bits stops at UINT32_MAX; if it
// wrapped round, a huge entry could land inside a valid range.
TEST(ServerSetupSummary, LeadingNumber) {
    EXPECT_EQ(LeadingNumber("512kb"), 512u);
    EXPECT_EQ(LeadingNumber("x512"), 0u);
    EXPECT_EQ(LeadingNumber(""), 0u);
    EXPECT_EQ(LeadingNumber("99999999999"), UINT32_MAX);
}

} // namespace
