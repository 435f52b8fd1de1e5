/*
 * Holds the data and the decisions behind the server setup dialog without touching a widget:
 * choice tables, code and text conversions, control rules and the requests to send. The dialog's
 * state comes in as SetupChoices, PlanBuilder turns the ticked options of one page into an
 * ApplyPlan, and ApplySummaryText later combines that plan with the per-server results into the
 * closing message. For most tables the position of an entry is the value sent to the server, so
 * entries must not be reordered or inserted in the middle. Frame rates and input formats are the
 * exceptions and go through their own conversions. The order of requests in a plan matters too,
 * because a result only says how many of them went out.
 */
#include "maintenance/ServerSetupTables.h"

#include <algorithm>

#include "platform/TextChecks.h"
#include "platform/Utf8.h"

namespace {

// The index is the mode number in both directions: BuildSystemModePlan sends it and SetupTypeText
// shows a server's mode with it. Decoder, for example, is 1.
const std::vector<const char*> kSystemModes = {"Encoder", "Decoder", "Duplex"};
const std::vector<const char*> kPreviewFormats = {
    "NTSC (720x480)",    "PAL (720x576)",       "720p60 (1280x720)",      "1080i60 (1920x1080)",
    "720p50 (1280x720)", "1080i50 (1920x1080)", "1080i59.94 (1920x1080)",
};
// Only the first two entries have a device code. "Select to Change" has none, so an input tick
// with that entry is reported as not sent.
const std::vector<const char*> kInputChoices = {"Composite PAL", "Composite NTSC",
                                                "Select to Change"};
const std::vector<const char*> kLanguages = {
    "English", "Janpanese", "Korean",  "Hebrew",  "Russian", "Spanish", "Portuguese", "Chinese",
    "German",  "Arabic",    "Finnish", "Italian", "Polish",  "French",  "Czech",      "Taiwanese",
};
// The index is the resolution value for both streams, and the secondary list is cut from the front
// of this one. New sizes can only go at the end.
const std::vector<const char*> kResolutions1 = {
    "720x480",   "720x240",   "352x480",   "352x240",   "720x576",  "720x288",
    "352x576",   "352x288",   "640x480",   "800x600",   "1024x768", "1280x960",
    "1280x1024", "1440x900",  "1600x900",  "1680x1050", "1280x720", "1920x1080",
    "176x120",   "176x144",   "320x288",   "360x288",   "320x240",  "2048x1536",
    "2560x1600", "2592x1936", "1920x1056", "640x360",   "1440x540",
};
// Copies entries 0 to 17, "720x480" to "1920x1080", so that an index means the same size on either
// stream. It must stay below kResolutions1, since variables in one source file are initialized
// from top to bottom.
const std::vector<const char*> kResolutions2(kResolutions1.begin(), kResolutions1.begin() + 18);
const std::vector<const char*> kPreferences = {"Quality Mode", "Bitrate Mode"};
const std::vector<const char*> kQualities = {"Ultra fine",   "Very fine", "Fine", "Normal",
                                             "Below normal", "Economy",   "Poor", "Very poor"};
// The value sent is the position in this list, not the offset. Several entries share an offset,
// such as 4 (Pacific Time) and 5 (Tijuana) at GMT-08:00, so an entry cannot be worked out from the
// offset alone.
const std::vector<const char*> kTimeZones = {
    "(GMT-12:00) International Date Line West",
    "(GMT-11:00) Midway islands, Samoa",
    "(GMT-10:00) Hawaii, Honolulu",
    "(GMT-09:00) Alaska",
    "(GMT-08:00) Pacific Time(US & Canada)",
    "(GMT-08:00) Tijuana, Baja California",
    "(GMT-07:00) Mountain Time (US & Canada)",
    "(GMT-07:00) Arizona",
    "(GMT-07:00) Chihuahua, La Paz, Mazatlan",
    "(GMT-06:00) Guadalajara, Mexico City, Monterrey",
    "(GMT-06:00) Saskatchewan",
    "(GMT-06:00) Central Time(US & Canada)",
    "(GMT-06:00) Central America",
    "(GMT-05:00) Eastern Time (US & Canada)",
    "(GMT-05:00) Bogota, Lima, Quito, Rio Branco",
    "(GMT-05:00) Indiana (East)",
    "(GMT-04:00) Atlantic Time (Canada)",
    "(GMT-04:00) Manaus",
    "(GMT-04:00) Santiago",
    "(GMT-04:00) Caracas, La Paz",
    "(GMT-03:30) Newfoundland",
    "(GMT-03:00) Greenland",
    "(GMT-03:00) Montevideo",
    "(GMT-03:00) Buenos Aires, Georgetown",
    "(GMT-03:00) Brasilia",
    "(GMT-02:00) Mid-Atlantic",
    "(GMT-01:00) Cape Verde Is",
    "(GMT-01:00) Azores",
    "(GMT) Greenwich Mean Time: Dublin, Edinburgh, Lisbon, London",
    "(GMT) Casablanca, Monrovia, Reykjavik",
    "(GMT+01:00) Belgrade, Bratislave, Budapest, Ljubljana, Prague",
    "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris",
    "(GMT+01:00) Sarajevo, Skopje, Warsaw, Zaqred",
    "(GMT+01:00) West Central Africa",
    "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
    "(GMT+02:00) Minsk",
    "(GMT+02:00) Beirut",
    "(GMT+02:00) Windhoek",
    "(GMT+02:00) Athens, Bucharest, Istanbul",
    "(GMT+02:00) Amman",
    "(GMT+02:00) Jerusalem",
    "(GMT+02:00) Cairo",
    "(GMT+02:00) Harare, Pretoria",
    "(GMT+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
    "(GMT+03:00) Nairobi",
    "(GMT+03:00) Moscow, St.Petersburg, Volgograd",
    "(GMT+03:00) Baghdad",
    "(GMT+03:00) Kuwait, Riyadh",
    "(GMT+03:00) Tbilisi",
    "(GMT+03:30) Tehran",
    "(GMT+04:00) Baku",
    "(GMT+04:00) Abu Dhabi, Muscat",
    "(GMT+04:00) Yerevan",
    "(GMT+04:30) Kabul",
    "(GMT+05:00) Ekaterinburg",
    "(GMT+05:00) Islamabad, Karachi, Tashkent",
    "(GMT+05:30) Sri Jayawardenepura",
    "(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi",
    "(GMT+05:45) Kathmandu",
    "(GMT+06:00) Astana, Dhaka",
    "(GMT+06:00) Almaty, Novosibirsk",
    "(GMT+06:30) Yangon (Rangoon)",
    "(GMT+07:00) Bangkok, Hanoi, Jakarta",
    "(GMT+07:00) Krasnoyarsk)",
    "(GMT+08:00) Beijing, Chongqing, Hong kong, Urumqi",
    "(GMT+08:00) Irkutsk, Ulaan Bataar",
    "(GMT+08:00) Kuala Lumpur, Singapore",
    "(GMT+08:00) Taipei)",
    "(GMT+08:00) Perth",
    "(GMT+09:00) Seoul",
    "(GMT+09:00) Yakutsk",
    "(GMT+09:00) Osaka, Sapporo, Tokyo",
    "(GMT+09:30) Darwin",
    "(GMT+09:30) Adelaide",
    "(GMT+10:00) Guam, Port Moresby",
    "(GMT+10:00) Brisbane",
    "(GMT+10:00) Vladivostok",
    "(GMT+10:00) Canberra, Melbourne, Sydney",
    "(GMT+10:00) Hobart",
    "(GMT+11:00) Magadan, Solomon Is., New Caledonia",
    "(GMT+12:00) Auckland, Wellington",
    "(GMT+12:00) Fiji, Kamchatka, Marshall Is.",
    "(GMT+13:00) Nuku'alofa",
};

// The index is the frame rate code, so with a PAL input code 0 means 25, whereas in the two lists
// below code 0 belongs to 30. A code can be read only together with its list.
const std::vector<const char*> kPalRates = {"25", "20", "16", "12", "10",  "8",   "6",  "5",
                                            "4",  "3",  "2",  "1",  "0.6", "0.4", "0.2"};
// The leading "60" stands outside the code sequence and shifts the rest by one: "30" is entry 1
// but code 0. FrameRateCodeOfEntry and FrameRateEntryOfCode make up for the shift.
const std::vector<const char*> kPrimaryRates = {"60", "30", "25", "20", "15", "10",  "8",   "6",
                                                "5",  "4",  "3",  "2",  "1",  "0.6", "0.4", "0.2"};
// The primary list without "60", so here index and code agree.
const std::vector<const char*> kSecondaryRates = {"30", "25", "20", "15", "10",  "8",   "6",  "5",
                                                  "4",  "3",  "2",  "1",  "0.6", "0.4", "0.2"};
// The code of the "60" entry. The other entries of that list use codes 0 to 14, so the two cannot
// collide.
constexpr uint32_t kFrameRate60Code = 160;

struct InputText {
    uint32_t code;
    const char* text;
};
// The codes come in separate blocks with gaps between them, so the table is searched by code and
// not indexed. The first two rows carry the same codes that InputChoiceCode returns.
constexpr InputText kInputTexts[] = {
    {256, "Composite PAL"},   {257, "Composite NTSC"}, {512, "HD-SDI 720p30"},
    {513, "HD-SDI 960p22.5"}, {514, "HD-SDI 1080i60"}, {515, "HD-SDI 1080i50"},
    {516, "HD-SDI 720p60"},   {517, "HD-SDI 720p50"},  {768, "HDMI 480p30"},
    {769, "HDMI 480p60"},     {770, "HDMI 480i60"},    {771, "HDMI 576p50"},
    {772, "HDMI 576i50"},     {773, "HDMI 720p25"},    {774, "HDMI 720p30"},
    {775, "HDMI 720p60"},     {776, "HDMI 1080p25"},   {777, "HDMI 1080p30"},
    {778, "HDMI 1080p60"},    {779, "HDMI 1080i60"},   {780, "HDMI 1080i50"},
    {781, "HDMI 1080p50"},    {782, "HDMI 720p50"},
};

using A = ControlAction;

// Every secondary-stream control but the bit-rate and quality pair.
const std::vector<int> kSecondaryControls = {
    IDC_RESOLUTION2_TICK, IDC_PREFERENCE2_TICK, IDC_FRAMERATE2_TICK, IDC_IFRAME2_TICK,
    IDC_RESOLUTION2,      IDC_PREFERENCE2,      IDC_FRAMERATE2,      IDC_IFRAME2,
};
// Every secondary-stream control, the bit-rate and quality pair included.
const std::vector<int> kAllSecondaryControls = {
    IDC_RESOLUTION2_TICK, IDC_PREFERENCE2_TICK, IDC_FRAMERATE2_TICK, IDC_BITRATE2_TICK,
    IDC_QUALITY2_TICK,    IDC_IFRAME2_TICK,     IDC_RESOLUTION2,     IDC_PREFERENCE2,
    IDC_FRAMERATE2,       IDC_QUALITY2,         IDC_BITRATE2,        IDC_IFRAME2,
};
// The video and audio ticks and radios that " Input Format :" takes out of play.
const std::vector<int> kInputExclusive = {
    IDC_PREVIEW_ON,
    IDC_PREVIEW_OFF,
    IDC_DUAL_ON,
    IDC_DUAL_OFF,
    IDC_DUAL_H264,
    IDC_DUAL_MJPEG,
    IDC_PREVIEW_TICK,
    IDC_RESOLUTION1_TICK,
    IDC_IFRAME1_TICK,
    IDC_PREFERENCE1_TICK,
    IDC_QUALITY1_TICK,
    IDC_BITRATE1_TICK,
    IDC_FRAMERATE1_TICK,
    IDC_AUDIO_TICK,
    IDC_DUAL_ENCODE_TICK,
    IDC_DUAL_ALGORITHM_TICK,
    IDC_RESOLUTION2_TICK,
    IDC_IFRAME2_TICK,
    IDC_PREFERENCE2_TICK,
    IDC_QUALITY2_TICK,
    IDC_BITRATE2_TICK,
    IDC_FRAMERATE2_TICK,
    IDC_G711,
    IDC_AAC,
    IDC_AUDIO_OFF,
    IDC_AUDIO_TX,
    IDC_AUDIO_RX,
    IDC_AUDIO_TXRX,
};
// The ticks a tab change clears: every video tick and " Audio :".
const std::vector<int> kTabChangeTicks = {
    IDC_PREVIEW_TICK,    IDC_PREVIEW_FORMAT_TICK, IDC_INPUT_TICK,          IDC_RESOLUTION1_TICK,
    IDC_IFRAME1_TICK,    IDC_PREFERENCE1_TICK,    IDC_QUALITY1_TICK,       IDC_BITRATE1_TICK,
    IDC_FRAMERATE1_TICK, IDC_DUAL_ENCODE_TICK,    IDC_DUAL_ALGORITHM_TICK, IDC_RESOLUTION2_TICK,
    IDC_IFRAME2_TICK,    IDC_PREFERENCE2_TICK,    IDC_QUALITY2_TICK,       IDC_BITRATE2_TICK,
    IDC_FRAMERATE2_TICK, IDC_AUDIO_TICK,
};

// The first list is taken by value and extended, so the shared control lists passed in are left as
// they were.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int> kDualRadios = {IDC_DUAL_ON, IDC_DUAL_OFF, IDC_DUAL_H264, IDC_DUAL_MJPEG};

// Gives the steps for one event, in the order they are to be carried out. Many rules untick a
// control as well as disabling it, because PlanBuilder goes by the tick fields: a tick left set on
// a disabled control could still put its option in the plan.
std::vector<ControlStep> Rule(SetupEvent event) {
    switch (event) {
    case SetupEvent::PrimaryBitrateMode:
        // Bit rate and quality are alternatives chosen by the preference. Whichever the mode does
        // not use is unticked and disabled, and the quality mode rule mirrors this one.
        return {{A::Enable, {IDC_BITRATE1_TICK, IDC_BITRATE1}},
                {A::Untick, {IDC_QUALITY1_TICK}},
                {A::Disable, {IDC_QUALITY1_TICK, IDC_QUALITY1}}};
    case SetupEvent::PrimaryQualityMode:
        return {{A::Untick, {IDC_BITRATE1_TICK}},
                {A::Disable, {IDC_BITRATE1_TICK, IDC_BITRATE1}},
                {A::Enable, {IDC_QUALITY1_TICK, IDC_QUALITY1}}};
    case SetupEvent::SecondaryBitrateMode:
        return {{A::Enable, {IDC_BITRATE2_TICK, IDC_BITRATE2}},
                {A::Untick, {IDC_QUALITY2_TICK}},
                {A::Disable, {IDC_QUALITY2_TICK, IDC_QUALITY2}}};
    case SetupEvent::SecondaryQualityMode:
        return {{A::Untick, {IDC_BITRATE2_TICK}},
                {A::Disable, {IDC_BITRATE2_TICK, IDC_BITRATE2}},
                {A::Enable, {IDC_QUALITY2_TICK, IDC_QUALITY2}}};
    case SetupEvent::Resolution1Ticked:
        // Resolution and frame rate exclude each other, so one plan does not change both for a
        // stream. Unticking one only enables the other again; the tick it lost is not restored.
        return {{A::Untick, {IDC_FRAMERATE1_TICK}},
                {A::Disable, {IDC_FRAMERATE1_TICK, IDC_FRAMERATE1}}};
    case SetupEvent::Resolution1Unticked:
        return {{A::Enable, {IDC_FRAMERATE1_TICK, IDC_FRAMERATE1}}};
    case SetupEvent::Framerate1Ticked:
        return {{A::Untick, {IDC_RESOLUTION1_TICK}},
                {A::Disable, {IDC_RESOLUTION1_TICK, IDC_RESOLUTION1}}};
    case SetupEvent::Framerate1Unticked:
        return {{A::Enable, {IDC_RESOLUTION1_TICK, IDC_RESOLUTION1}}};
    case SetupEvent::Resolution2Ticked:
        return {{A::Untick, {IDC_FRAMERATE2_TICK}},
                {A::Disable, {IDC_FRAMERATE2_TICK, IDC_FRAMERATE2}}};
    case SetupEvent::Resolution2Unticked:
        return {{A::Enable, {IDC_FRAMERATE2_TICK, IDC_FRAMERATE2}}};
    case SetupEvent::Framerate2Ticked:
        return {{A::Untick, {IDC_RESOLUTION2_TICK}},
                {A::Disable, {IDC_RESOLUTION2_TICK, IDC_RESOLUTION2}}};
    case SetupEvent::Framerate2Unticked:
        return {{A::Enable, {IDC_RESOLUTION2_TICK, IDC_RESOLUTION2}}};
    case SetupEvent::DualEncodeOff:
        return {{A::Disable, Join({IDC_DUAL_ALGORITHM_TICK, IDC_DUAL_H264, IDC_DUAL_MJPEG},
                                  kAllSecondaryControls)}};
    case SetupEvent::DualEncodeOn:
        // Only kSecondaryControls are enabled, without the bit rate and quality pair. Which of
        // those two may be used depends on the secondary preference, so enabling both here would
        // override that choice. Switching off needs no such care and disables the whole set.
        return {{A::Enable, Join({IDC_DUAL_ALGORITHM_TICK, IDC_DUAL_H264, IDC_DUAL_MJPEG},
                                 kSecondaryControls)}};
    case SetupEvent::PreviewOn:
        // While preview is on, the dual encode radios and the secondary stream are disabled and
        // the preview format becomes available; PreviewOff swaps them back, again leaving the bit
        // rate and quality pair alone.
        return {{A::Disable, Join(kDualRadios, kAllSecondaryControls)},
                {A::Enable, {IDC_PREVIEW_FORMAT_TICK, IDC_PREVIEW_FORMAT}}};
    case SetupEvent::PreviewOff:
        return {{A::Enable, Join(kDualRadios, kSecondaryControls)},
                {A::Disable, {IDC_PREVIEW_FORMAT_TICK, IDC_PREVIEW_FORMAT}}};
    case SetupEvent::InputFormatTicked:
        // The input format tick and its combo are not in this list, so the user can still untick
        // the option and bring the others back.
        return {{A::Untick, kInputExclusive}, {A::Disable, kInputExclusive}};
    case SetupEvent::InputFormatUnticked:
        return {{A::Enable, kInputExclusive}};
    case SetupEvent::NtpTicked:
        // The address edit is not enabled here. It waits for the NtpEnable event, since an address
        // is sent only with that choice.
        return {{A::Enable, {IDC_NTP_ENABLE, IDC_NTP_DISABLE}}};
    case SetupEvent::NtpUnticked:
        return {{A::Disable, {IDC_NTP_ENABLE, IDC_NTP_DISABLE, IDC_NTP_SERVER}}};
    case SetupEvent::NtpEnable:
        return {{A::Enable, {IDC_NTP_SERVER}}};
    case SetupEvent::NtpDisable:
        return {{A::Disable, {IDC_NTP_SERVER}}};
    case SetupEvent::G711:
        // The AAC bit rates mean nothing for G.711, so they are cleared and hidden.
        return {{A::Untick, {IDC_AAC_64, IDC_AAC_128}}, {A::Hide, {IDC_AAC_64, IDC_AAC_128}}};
    case SetupEvent::Aac:
        // Choosing AAC preselects 64 kbps, so a bit rate is set as soon as the two buttons appear.
        return {{A::Check, {IDC_AAC_64}}, {A::Show, {IDC_AAC_64, IDC_AAC_128}}};
    case SetupEvent::MotionTicked:
        return {{A::Enable, {IDC_MOTION_ON, IDC_MOTION_OFF}}};
    case SetupEvent::MotionUnticked:
        return {{A::Disable, {IDC_MOTION_ON, IDC_MOTION_OFF}}};
    case SetupEvent::TabChange:
        // Drops video and audio ticks set on the page being left, so they do not take effect
        // unnoticed when the user comes back. This rule does not touch the System and Network
        // ticks.
        return {{A::Untick, kTabChangeTicks}};
    }
    return {};
}

// An index past the end gives an empty text and not an error, which lets values read from a device
// be passed in directly.
const char* Entry(const std::vector<const char*>& table, size_t index) {
    return index < table.size() ? table[index] : "";
}

// A text cut to fit its field with a terminating zero, on a character boundary.
std::string FieldText(const std::string& text, size_t fieldSize) {
    // One byte of the field is kept for the terminating zero: a 16 byte field takes up to 15 bytes
    // of text. fieldSize must be at least 1, because 0 would wrap around to a huge length.
    return text.substr(0, platform::Utf8PrefixBytes(text, fieldSize - 1));
}

// name identifies the setting when the summary removes duplicates, and line is the text printed
// for it. An empty name keeps the request out of the summary.
SetupRequest Request(SetupRequest::Kind kind, uint32_t value, const char* name, const char* line) {
    SetupRequest request;
    request.kind = kind;
    request.value = value;
    request.name = name;
    request.line = line;
    return request;
}

// The limits in these two texts are typed by hand and must follow the constants below. The last
// sentence holds because a bad bit rate leaves out only its own request.
constexpr const char* kPrimaryBitrateMessage =
    "Invaild bitrate\nAllowed range : 32kbps <= Bitrate <= 10240\n"
    "Configuration except the bitrate is reflected.";
constexpr const char* kSecondaryBitrateMessage =
    "Invaild bitrate\nAllowed range : 32Kbps <= Bitrate <= 2048Kbps\n"
    "Configuration except the bitrate is reflected.";
// Both ends are allowed values, in Kbps.
constexpr uint32_t kMinBitrate = 32;
constexpr uint32_t kMaxBitrate1 = 10240;
constexpr uint32_t kMaxBitrate2 = 2048;
// Field sizes count the terminating zero, so a model name has 15 bytes for text and an NTP server
// 63.
constexpr size_t kModelNameField = 16;
constexpr size_t kNtpServerField = 64;

// In each pair, element 0 is the name used for comparing and for the "not sent" list, and element
// 1 is the line for the summary.
struct StreamNames {
    const char* resolution[2];
    const char* preference[2];
    const char* quality[2];
    const char* bitrate[2];
    const char* framerate[2];
    const char* iframe[2];
};
// Indexed by stream number minus one. The "(s)" keeps the secondary names distinct; with equal
// names AddNames would take a secondary setting for a repeat of the primary one and drop its line.
const StreamNames kStreamNames[2] = {
    {{"Resolution", "\r\n\tResolution"},
     {"Preference", "\r\n\tPreference"},
     {"Quality", "\r\n\tQuality"},
     {"Bitrate", "\r\n\tBitrate"},
     {"Framerate", "\r\n\tFramerate"},
     {"I Frame interval", "\r\n\tI Frame interval"}},
    {{"Resolution(s)", "\r\n\tResolution(s)"},
     {"Preference(s)", "\r\n\tPreference(s)"},
     {"Quality(s)", "\r\n\tQuality(s)"},
     {"Bitrate(s)", "\r\n\tBitrate(s)"},
     {"Framerate(s)", "\r\n\tFramerate(s)"},
     {"I Frame interval(s)", "\r\n\tI Frame interval(s)"}},
};

// Collects the requests for one set of choices. The page methods append in sending order and
// record what they could not use in notSent or in one of the plan's error fields. The builder
// keeps only a reference, so the choices must outlive it.
class PlanBuilder {
  public:
    explicit PlanBuilder(const SetupChoices& choices) : c_(choices) {}

    void Add(SetupRequest::Kind kind, uint32_t value, const char* name, const char* line,
             int stream = 1, bool perChannel = false) {
        SetupRequest request = Request(kind, value, name, line);
        request.stream = stream;
        // -1 marks a setting of the whole server; a per-channel setting carries the selected
        // channel, 0 to 3.
        request.channel = perChannel ? c_.channel : -1;
        // The new request has to be the last one, because callers fill in its text, time or audio
        // fields through plan.requests.back() straight after this call.
        plan.requests.push_back(std::move(request));
    }
    // A combo value: without a chosen entry the option is not sent.
    void AddChoice(SetupRequest::Kind kind, int entry, const char* name, const char* line,
                   int stream = 1) {
        // Covers an empty combo selection and also the -1 that FrameRateCodeOfEntry returns. The
        // name goes to the summary's "Not sent" block, so the user learns that the tick had no
        // effect.
        if (entry < 0) {
            plan.notSent.push_back(name);
            return;
        }
        Add(kind, static_cast<uint32_t>(entry), name, line, stream, true);
    }

    void System() {
        if (c_.languageTick) {
            if (c_.language < 0) {
                plan.notSent.push_back("Language");
            } else {
                Add(SetupRequest::Language, static_cast<uint32_t>(c_.language), "Language",
                    "\r\n\tLanguage");
            }
        }
        if (c_.ntpTick) {
            constexpr const char* kName = "NTP server";
            constexpr const char* kLine = "\r\n NTP server";
            // 1 is enable, 2 is disable, and anything else means neither radio is selected.
            // Enabling takes two requests, the switch and then the address; they share one name,
            // so the summary shows a single line.
            if (c_.ntpChoice == 1) {
                Add(SetupRequest::NtpEnable, 1, kName, kLine);
                Add(SetupRequest::NtpServer, 0, kName, kLine);
                plan.requests.back().text = FieldText(c_.ntpServer, kNtpServerField);
            } else if (c_.ntpChoice == 2) {
                Add(SetupRequest::NtpEnable, 0, kName, kLine);
            } else {
                plan.notSent.push_back(kName);
            }
        }
        if (c_.timeTick) {
            Add(SetupRequest::CurrentTime, 0, "Current Time", "\r\n\tCurrent Time");
            plan.requests.back().time = c_.time;
        }
        if (c_.zoneTick) {
            if (c_.zone < 0) {
                plan.notSent.push_back("Time Zone");
            } else {
                Add(SetupRequest::TimeZone, static_cast<uint32_t>(c_.zone), "Time Zone",
                    "\r\n\tTime Zone");
            }
        }
        if (c_.modelTick) {
            Add(SetupRequest::ModelName, 0, "Model Name", "\r\n Model Name");
            plan.requests.back().text = FieldText(c_.modelName, kModelNameField);
        }
    }

    // stream is 1 or 2 and indexes kStreamNames directly after subtracting one, so no other value
    // may be passed.
    void Stream(const StreamChoices& s, int stream) {
        const StreamNames& n = kStreamNames[stream - 1];
        if (s.resolutionTick) {
            AddChoice(SetupRequest::Resolution, s.resolution, n.resolution[0], n.resolution[1],
                      stream);
        }
        if (s.preferenceTick) {
            AddChoice(SetupRequest::Preference, s.preference, n.preference[0], n.preference[1],
                      stream);
        }
        if (s.qualityTick) {
            AddChoice(SetupRequest::Quality, s.quality, n.quality[0], n.quality[1], stream);
        }
        if (s.bitrateTick) {
            // Text without leading digits gives 0, which the lower limit then rejects, so an empty
            // edit is handled like a number out of range.
            const uint32_t bitrate = LeadingNumber(s.bitrateText);
            const uint32_t maximum = stream == 1 ? kMaxBitrate1 : kMaxBitrate2;
            // A value outside the range is left out while the rest of the plan goes ahead. Only
            // the first message is kept, so when both streams are wrong the user sees the primary
            // one. For example, 4096 passes on stream 1 but not on stream 2, which ends at 2048.
            if (bitrate >= kMinBitrate && bitrate <= maximum) {
                Add(SetupRequest::Bitrate, bitrate, n.bitrate[0], n.bitrate[1], stream, true);
            } else if (plan.bitrateMessage.empty()) {
                plan.bitrateMessage =
                    stream == 1 ? kPrimaryBitrateMessage : kSecondaryBitrateMessage;
            }
        }
        if (s.framerateTick) {
            // The entry has to be read with the list that filled the combo: entry 1 is code 0 in
            // PrimaryOther but code 1 in the PAL list.
            const int code = FrameRateCodeOfEntry(s.framerateList, s.framerateEntry);
            AddChoice(SetupRequest::Framerate, code, n.framerate[0], n.framerate[1], stream);
        }
        if (s.iframeTick) {
            // Clamping comes before the cast because a negative value would otherwise turn into a
            // huge unsigned one; -1 becomes 0 and 300 becomes 255.
            Add(SetupRequest::IFrameInterval, static_cast<uint32_t>(std::clamp(s.iframe, 0, 255)),
                n.iframe[0], n.iframe[1], stream, true);
        }
    }

    // The stream, input and dual encode requests need a channel, so without a valid one the page
    // adds nothing at all, not even the preview settings that apply to the whole server.
    // channelMissing tells the caller why.
    void Video() {
        if (c_.channel < 0 || c_.channel > 3) {
            plan.channelMissing = true;
            return;
        }
        if (c_.previewTick) {
            if (c_.preview < 0) {
                plan.notSent.push_back("Preview");
            } else {
                // A negative value means no radio is selected and was dealt with above, so
                // anything but 1 is off here.
                Add(SetupRequest::Preview, c_.preview == 1 ? 1 : 0, "Preview", "\r\n\tPreview");
            }
        }
        if (c_.previewFormatTick) {
            if (c_.previewFormat < 0) {
                plan.notSent.push_back("Preview Format");
            } else {
                Add(SetupRequest::PreviewFormat, static_cast<uint32_t>(c_.previewFormat),
                    "Preview Format", "\r\n\tPreview Format");
            }
        }
        if (c_.inputTick) {
            // Both an empty selection and "Select to Change" come back without a code.
            if (const auto code = InputChoiceCode(c_.inputEntry)) {
                Add(SetupRequest::InputFormat, *code, "Input format", "\r\n\tInput format", 1,
                    true);
            } else {
                plan.notSent.push_back("Input format");
            }
        }
        Stream(c_.primary, 1);
        Stream(c_.secondary, 2);
        // The algorithm is placed ahead of the dual encoding switch, so it goes out first when
        // both are ticked.
        if (c_.dualAlgorithmTick) {
            Add(SetupRequest::DualAlgorithm, c_.mjpeg ? 1 : 0, "Dual Algorithm(s)",
                "\r\n\tDual Algorithm(s)", 1, true);
        }
        if (c_.dualEncodeTick) {
            Add(SetupRequest::DualEncoding, c_.dualOn ? 1 : 0, "Enable Dual Encoding(s)",
                "\r\n\tEnable Dual Encoding(s)", 1, true);
        }
    }

    void Audio() {
        if (!c_.audioTick) {
            return;
        }
        if (c_.audioAlgorithm < 0) {
            plan.notSent.push_back("Audio Algorithm");
            return;
        }
        // One request carries both the algorithm and the mode. The second name and line are there
        // so the summary lists both settings.
        Add(SetupRequest::Audio, static_cast<uint32_t>(c_.audioAlgorithm), "Audio Algorithm",
            "\r\n\tAudio Algorithm");
        SetupRequest& request = plan.requests.back();
        // A mode that was not chosen is sent as 0 and is not reported as missing, unlike the
        // algorithm.
        request.audioMode = static_cast<uint8_t>(c_.audioMode < 0 ? 0 : c_.audioMode);
        // The 128 kbps choice counts only with algorithm 1, AAC. With G.711 the field is 0 even if
        // aac128 is still set.
        request.aacBitrate = c_.audioAlgorithm == 1 && c_.aac128 ? 1 : 0;
        request.name2 = "Audio mode";
        request.line2 = "\r\n\tAudio mode";
    }

    // Returns false only for a ticked port whose text is not a valid number. An unticked port
    // counts as success and its text is not looked at. The control id goes into the plan with the
    // message, so the caller knows which edit is meant.
    bool Port(bool tick, const std::string& text, SetupRequest::Kind kind, const char* name,
              const char* line, const char* label, int control) {
        if (!tick) {
            return true;
        }
        const auto port = platform::ParsePortText(text);
        if (!port) {
            plan.portError = std::string(label) + " must be a number from 1 to 65535.";
            plan.portErrorControl = control;
            return false;
        }
        Add(kind, *port, name, line);
        return true;
    }

    void Network() {
        // Evaluation stops at the first bad port, so a single error is reported.
        if (!Port(c_.httpPortTick, c_.httpPortText, SetupRequest::HttpPort, "HTTP Port",
                  "\r\n\tHTTP Port", "The HTTP port", IDC_HTTP_PORT) ||
            !Port(c_.rtspPortTick, c_.rtspPortText, SetupRequest::RtspPort, "RTSP Port",
                  "\r\n\tRTSP Port", "The RTSP port", IDC_RTSP_PORT) ||
            !Port(c_.basePortTick, c_.basePortText, SetupRequest::BasePort, "BASE Port",
                  "\r\n\tBASE Port", "The base port", IDC_BASE_PORT)) {
            // Ports checked before the bad one are already queued. With a valid HTTP port and
            // "abc" as RTSP port, the HTTP request would still go out without this; a port error
            // means nothing is sent.
            plan.requests.clear();
            return;
        }
        if (c_.wsDiscoveryOn) {
            Add(SetupRequest::WsDiscovery, 1, "WS Discovery On", "\r\nWS Discovery On");
        } else {
            Add(SetupRequest::WsDiscovery, 0, "WS Discovery Off", "\r\nWS Discovery Off");
        }
    }

    void Motion() {
        if (c_.motionTick) {
            // The empty name and line keep motion out of the settings listed in the summary.
            Add(SetupRequest::Motion, c_.motionOn ? 1 : 0, "", "");
        }
    }

    ApplyPlan plan;

  private:
    const SetupChoices& c_;
};

} // namespace

const std::vector<const char*>& SystemModeChoices() {
    return kSystemModes;
}
const std::vector<const char*>& PreviewFormatChoices() {
    return kPreviewFormats;
}
const std::vector<const char*>& InputFormatChoices() {
    return kInputChoices;
}
const std::vector<const char*>& LanguageChoices() {
    return kLanguages;
}
// Any stream other than 1 gets the shorter secondary list.
const std::vector<const char*>& ResolutionChoices(int stream) {
    return stream == 1 ? kResolutions1 : kResolutions2;
}
const std::vector<const char*>& PreferenceChoices() {
    return kPreferences;
}
const std::vector<const char*>& QualityChoices() {
    return kQualities;
}
const std::vector<const char*>& TimeZoneChoices() {
    return kTimeZones;
}

// Codes 256 and 257 are the composite PAL and NTSC rows of kInputTexts. Other entries, -1
// included, have no code.
std::optional<uint16_t> InputChoiceCode(int entry) {
    if (entry == 0) {
        return 256;
    }
    if (entry == 1) {
        return 257;
    }
    return std::nullopt;
}

FrameRateList FrameRateListFor(int stream, bool pal) {
    if (stream == 1) {
        return pal ? FrameRateList::PrimaryPal : FrameRateList::PrimaryOther;
    }
    return pal ? FrameRateList::SecondaryPal : FrameRateList::SecondaryOther;
}

// Both PAL values share one table and reach it by leaving the switch.
const std::vector<const char*>& FrameRateEntries(FrameRateList list) {
    switch (list) {
    case FrameRateList::PrimaryOther:
        return kPrimaryRates;
    case FrameRateList::SecondaryOther:
        return kSecondaryRates;
    case FrameRateList::PrimaryPal:
    case FrameRateList::SecondaryPal:
        break;
    }
    return kPalRates;
}

// Examples: "20" is entry 3 in PrimaryOther and gives 2, while in SecondaryOther it is entry 2 and
// also gives 2. PrimaryOther entry 0 gives 160. No selection, or an entry past the end, gives -1,
// which AddChoice treats as no value.
int FrameRateCodeOfEntry(FrameRateList list, int entry) {
    if (entry < 0 || static_cast<size_t>(entry) >= FrameRateEntries(list).size()) {
        return -1;
    }
    if (list == FrameRateList::PrimaryOther) {
        return entry == 0 ? static_cast<int>(kFrameRate60Code) : entry - 1;
    }
    return entry;
}

// The reverse of FrameRateCodeOfEntry, with -1 for a code that has no entry. In PrimaryOther, code
// 160 is entry 0 and code 14 is entry 15, the last one; code 15 would be entry 16 and gives -1. In
// the other lists 160 lies past the end and gives -1 too.
int FrameRateEntryOfCode(FrameRateList list, uint32_t code) {
    const int size = static_cast<int>(FrameRateEntries(list).size());
    if (list == FrameRateList::PrimaryOther) {
        if (code == kFrameRate60Code) {
            return 0;
        }
        return static_cast<int>(code) + 1 < size ? static_cast<int>(code) + 1 : -1;
    }
    return code < static_cast<uint32_t>(size) ? static_cast<int>(code) : -1;
}

const char* SetupInputFormatText(uint32_t code) {
    for (const InputText& entry : kInputTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "-";
}

// A state without a text of its own is shown as "Disconnected", so the column is not left blank.
const char* SetupStateText(int32_t state) {
    const char* text = ServerStateText(state);
    return *text != 0 ? text : "Disconnected";
}

const char* SetupTypeText(uint32_t mode) {
    return Entry(kSystemModes, mode);
}

// The rules are built once, on the first call, and the returned reference stays valid until the
// program ends. The event's number is the index, so SetupEvent must count up from 0 without gaps
// and TabChange must stay its last value; an event placed after it would have no rule and would
// index past the end.
const std::vector<ControlStep>& ControlRule(SetupEvent event) {
    static const std::vector<std::vector<ControlStep>> rules = [] {
        std::vector<std::vector<ControlStep>> all;
        for (int e = 0; e <= static_cast<int>(SetupEvent::TabChange); ++e) {
            all.push_back(Rule(static_cast<SetupEvent>(e)));
        }
        return all;
    }();
    return rules[static_cast<size_t>(event)];
}

// The bit rate and quality pair is left out on purpose of this list, so a caller that enables
// these controls has to settle the pair by the preference.
const std::vector<int>& SecondaryStreamControls() {
    return kSecondaryControls;
}

// Only the shown page contributes, so ticks on other pages have no effect. Motion is added last,
// whichever page it is; a page number without a case gives a plan with the motion request alone,
// if that is ticked.
ApplyPlan BuildApplyPlan(const SetupChoices& choices) {
    PlanBuilder builder(choices);
    switch (choices.page) {
    case PageSystem:
        builder.System();
        break;
    case PageVideo:
        builder.Video();
        break;
    case PageAudio:
        builder.Audio();
        break;
    case PageNetwork:
        builder.Network();
        // Leaves before Motion, so that a plan with a port error stays empty.
        if (!builder.plan.portError.empty()) {
            return builder.plan;
        }
        break;
    default:
        break;
    }
    builder.Motion();
    return builder.plan;
}

// The audio settings alone, without the motion request. The audio tick is still required; without
// it the plan is empty.
ApplyPlan BuildAudioPlan(const SetupChoices& choices) {
    PlanBuilder builder(choices);
    builder.Audio();
    return builder.plan;
}

// Sets confirm to false and uses empty names, so the summary has no line for the mode. A mode of
// -1, or one past the table, gives a plan with no requests.
ApplyPlan BuildSystemModePlan(int mode) {
    ApplyPlan plan;
    plan.confirm = false;
    if (mode >= 0 && static_cast<size_t>(mode) < kSystemModes.size()) {
        plan.requests.push_back(
            Request(SetupRequest::SystemMode, static_cast<uint32_t>(mode), "", ""));
    }
    return plan;
}

namespace {

// Appends the request's summary lines whose names are not listed yet.
void AddNames(const SetupRequest& request, std::string& lines, std::vector<std::string>& names) {
    const std::pair<const char*, const char*> entries[] = {{request.name, request.line},
                                                           {request.name2, request.line2}};
    for (const auto& [name, line] : entries) {
        // Equal names count as one setting, both within a plan and across servers that share the
        // same names list.
        if (*name == '\0' || std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        names.push_back(name);
        lines += line;
    }
}

} // namespace

// Builds up to three blocks: servers that took the settings, servers that did not, and ticked
// options without a value. Blocks with nothing to say are left out, so the result can be empty.
std::string ApplySummaryText(const ApplyPlan& plan, const std::vector<ServerApplyResult>& results) {
    std::string serverText;
    std::string summary;
    std::vector<std::string> names;
    for (const ServerApplyResult& result : results) {
        if (result.failed || result.cancelled) {
            continue;
        }
        // The first address follows "Server : " and the later ones are indented below it. Since
        // names is shared by the whole loop, each setting is listed once, however many servers
        // took it.
        serverText += (serverText.empty() ? "Server : " : "           ") + result.address + " \r\n";
        for (const SetupRequest& request : plan.requests) {
            AddNames(request, summary, names);
        }
    }
    std::string text;
    // With only nameless requests, such as motion alone, there is nothing to list, and the server
    // lines are dropped as well.
    if (!summary.empty()) {
        text = serverText + summary + "\r\n\r\n Setting(s) are Changed";
    }
    std::string failed;
    for (const ServerApplyResult& result : results) {
        if (!result.failed && !result.cancelled) {
            continue;
        }
        failed += "\r\n\t" + result.name + " (" + result.address + ")";
        // The most specific reason is tested first. The last branch is reached only when at least
        // one request went out before the failure.
        if (result.cancelled) {
            failed += " : cancelled, nothing sent";
        } else if (result.notConnected) {
            failed += " : not connected, nothing sent";
        } else if (result.sent == 0) {
            failed += " : could not be sent, nothing changed";
        } else {
            // Writes are not answered: what went out before the failure is not known to have
            // been taken.
            std::string sent;
            std::vector<std::string> sentNames;
            // sent counts requests from the front of the plan. If 2 of Language, Time Zone and
            // Model Name went out, the text says "sent Language, Time Zone".
            for (size_t i = 0; i < result.sent && i < plan.requests.size(); ++i) {
                AddNames(plan.requests[i], sent, sentNames);
            }
            std::string list;
            for (const std::string& name : sentNames) {
                list += (list.empty() ? "" : ", ") + name;
            }
            // The list is empty when only nameless requests went out, and the brackets are then
            // omitted.
            failed += list.empty() ? " : not confirmed by the device"
                                   : " : not confirmed by the device (sent " + list + ")";
        }
    }
    if (!failed.empty()) {
        // The blank line is added only when another block comes before this one.
        text += (text.empty() ? "" : "\r\n\r\n") + std::string("Not changed :") + failed;
    }
    if (!plan.notSent.empty()) {
        std::string skipped;
        for (const std::string& name : plan.notSent) {
            skipped += "\r\n\t" + name;
        }
        text += (text.empty() ? "" : "\r\n\r\n") + std::string("Not sent (no value chosen) :") +
                skipped;
    }
    return text;
}

// Reads digits up to the first other character: "512kbps" gives 512. An empty text, a leading
// space or a sign gives 0.
uint32_t LeadingNumber(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        // Capping at every digit keeps the 64-bit product from overflowing on long input, and an
        // oversized number ends up as the largest 32-bit value and does not wrap to a small one
        // that might pass a range check.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(value);
}
