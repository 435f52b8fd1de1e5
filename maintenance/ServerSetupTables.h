// What the Server Setup dialog knows without a widget: its control ids, the choice tables with
// the device code of each entry, the rules that enable, disable, tick and show controls, and
// the plan of device writes an apply sends with the summary it reports afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry/ServerRecord.h"

// Control ids; every control's objectName is its id as text.
enum SetupControlId : int {
    IDC_SETUP_CLOSE = 1,
    IDC_SETUP_COUNT = 1010,
    IDC_SELECT_ALL = 1100,
    IDC_ZONE_TICK = 1104,
    IDC_DUAL_ALGORITHM_TICK = 1106,
    IDC_SYSTEM_MODE = 1133,
    IDC_SET_SYSTEM_MODE = 1134,
    IDC_PREVIEW_TICK = 1135,
    IDC_INPUT_TICK = 1136,
    IDC_RESOLUTION1_TICK = 1137,
    IDC_FRAMERATE1_TICK = 1138,
    IDC_PREFERENCE1_TICK = 1139,
    IDC_INPUT_FORMAT = 1140,
    IDC_RESOLUTION1 = 1141,
    IDC_FRAMERATE1 = 1142,
    IDC_IFRAME1 = 1143,
    IDC_QUALITY1_TICK = 1144,
    IDC_BITRATE1_TICK = 1145,
    IDC_IFRAME1_TICK = 1146,
    IDC_APPLY_SETTINGS = 1147,
    IDC_PREFERENCE1 = 1148,
    IDC_QUALITY1 = 1149,
    IDC_RESOLUTION2_TICK = 1150,
    IDC_AUDIO_TICK = 1151,
    IDC_PREVIEW_ON = 1152,
    IDC_PREVIEW_OFF = 1153,
    IDC_G711 = 1154,
    IDC_AAC = 1155,
    IDC_AUDIO_OFF = 1156,
    IDC_AUDIO_TX = 1157,
    IDC_AUDIO_MODE_TICK = 1158,
    IDC_AUDIO_RX = 1159,
    IDC_AUDIO_TXRX = 1160,
    IDC_APPLY_AUDIO = 1161,
    IDC_IFRAME1_VALUE = 1164,
    IDC_SETUP_LIST = 1166,
    IDC_BITRATE1 = 1167,
    IDC_PREVIEW_FORMAT_TICK = 1168,
    IDC_LANGUAGE = 1169,
    IDC_FRAMERATE2_TICK = 1170,
    IDC_LANGUAGE_TICK = 1171,
    IDC_PREFERENCE2_TICK = 1172,
    IDC_RESOLUTION2 = 1173,
    IDC_FRAMERATE2 = 1174,
    IDC_QUALITY2_TICK = 1175,
    IDC_BITRATE2_TICK = 1176,
    IDC_IFRAME2_TICK = 1177,
    IDC_PREFERENCE2 = 1178,
    IDC_BITRATE2 = 1179,
    IDC_IFRAME2 = 1180,
    IDC_QUALITY2 = 1181,
    IDC_IFRAME2_VALUE = 1182,
    IDC_HTTP_PORT_TICK = 1183,
    IDC_BASE_PORT_TICK = 1184,
    IDC_DUAL_OFF = 1185,
    IDC_DUAL_ON = 1186,
    IDC_DUAL_H264 = 1187,
    IDC_DUAL_MJPEG = 1188,
    IDC_DUAL_ENCODE_TICK = 1189,
    IDC_CURRENT_INPUT = 1190,
    IDC_PREVIEW_FORMAT = 1191,
    IDC_HTTP_PORT = 1192,
    IDC_SETUP_TAB = 1193,
    IDC_PREVIEW_GROUP = 1194,
    IDC_PREVIEW_FORMAT_GROUP = 1195,
    IDC_PRIMARY_GROUP = 1196,
    IDC_SECONDARY_GROUP = 1197,
    IDC_CURRENT_INPUT_LABEL = 1198,
    IDC_BITRATE1_UNIT = 1199,
    IDC_BITRATE2_UNIT = 1200,
    IDC_SYSTEM_MODE_GROUP = 1201,
    IDC_AUDIO_GROUP = 1202,
    IDC_LANGUAGE_GROUP = 1203,
    IDC_HTTP_PORT_GROUP = 1204,
    IDC_BASE_PORT_GROUP = 1205,
    IDC_BASE_PORT = 1206,
    IDC_RTSP_PORT_GROUP = 1207,
    IDC_RTSP_PORT_TICK = 1208,
    IDC_RTSP_PORT = 1209,
    IDC_BASE_PORT_NOTE = 1210,
    IDC_START_TIME_LABEL = 1211,
    IDC_CURRENT_TIME_LABEL = 1212,
    IDC_WS_GROUP = 1213,
    IDC_ZONE_LABEL = 1214,
    IDC_START_TIME = 1215,
    IDC_TIME_ZONE = 1218,
    IDC_TIME_GROUP = 1219,
    IDC_TIME_TICK = 1222,
    IDC_DATE_PICKER = 1224,
    IDC_TIME_PICKER = 1225,
    IDC_FACTORY_RESET = 1230,
    IDC_MODEL_NAME = 1235,
    IDC_MODEL_TICK = 1236,
    IDC_MODEL_GROUP = 1237,
    IDC_MODEL_NOTE = 1238,
    IDC_AAC_64 = 1244,
    IDC_AAC_128 = 1245,
    IDC_BITRATE1_RANGE = 1246,
    IDC_BITRATE2_RANGE = 1247,
    IDC_NTP_TICK = 1249,
    IDC_NTP_SERVER = 1250,
    IDC_NTP_ENABLE = 1251,
    IDC_NTP_DISABLE = 1252,
    IDC_NTP_LABEL = 1253,
    IDC_CHANNEL_GROUP = 1259,
    IDC_MOTION_ON = 1261,
    IDC_MOTION_OFF = 1262,
    IDC_SET_MOTION = 1263,
    IDC_WS_ON = 1274,
    IDC_WS_OFF = 1275,
    // The apply's progress row, which runs while the device writes go out.
    IDC_APPLY_PROGRESS = 1280,
    IDC_APPLY_STATUS = 1281,
    IDC_APPLY_CANCEL = 1282,
    // The note over the pages while a list click reads a server's settings.
    IDC_SETUP_READING = 1283,
    IDC_CHANNEL1 = 12610, // to IDC_CHANNEL1 + 3
};

enum SetupPage : int { PageSystem = 0, PageVideo = 1, PageAudio = 2, PageNetwork = 3 };

// Choice tables in entry order; the entry index is the device code unless stated.
const std::vector<const char*>& SystemModeChoices();
const std::vector<const char*>& PreviewFormatChoices();
// "Composite PAL" (256), "Composite NTSC" (257), then the prompt "Select to Change".
const std::vector<const char*>& InputFormatChoices();
constexpr int kInputChoicePrompt = 2;
// The device code of an input-format entry; none for the prompt.
std::optional<uint16_t> InputChoiceCode(int entry);
const std::vector<const char*>& LanguageChoices();
const std::vector<const char*>& ResolutionChoices(int stream); // 29 entries, 18 for stream 2
const std::vector<const char*>& PreferenceChoices();
const std::vector<const char*>& QualityChoices();
const std::vector<const char*>& TimeZoneChoices(); // 83, the entry index is the zone code

// The input format the frame-rate lists go by.
constexpr uint32_t kInputCompositePalCode = 256;
enum class FrameRateList { PrimaryPal, PrimaryOther, SecondaryPal, SecondaryOther };
FrameRateList FrameRateListFor(int stream, bool pal);
const std::vector<const char*>& FrameRateEntries(FrameRateList list);
// The primary 16-entry list: entry 0 "60" is code 160, entry k code k - 1; in the others
// entry k is code k. -1 for an entry the list does not have.
int FrameRateCodeOfEntry(FrameRateList list, int entry);
// The entry showing a code; -1 when the list has none.
int FrameRateEntryOfCode(FrameRateList list, uint32_t code);

// "Current Input :" text of an input-format code; "-" for an unknown code.
const char* SetupInputFormatText(uint32_t code);
// Row texts of the server list: "States" by state ("Disconnected" for an unknown one), "Type" by
// system mode (empty for another).
const char* SetupStateText(int32_t state);
const char* SetupTypeText(uint32_t mode);

// Rules: what one user action does to other controls, in order. Untick clears a check box or
// unselects a radio button; Check selects one.
enum class SetupEvent {
    PrimaryBitrateMode,
    PrimaryQualityMode,
    SecondaryBitrateMode,
    SecondaryQualityMode,
    Resolution1Ticked,
    Resolution1Unticked,
    Framerate1Ticked,
    Framerate1Unticked,
    Resolution2Ticked,
    Resolution2Unticked,
    Framerate2Ticked,
    Framerate2Unticked,
    DualEncodeOff,
    DualEncodeOn,
    PreviewOn,
    PreviewOff,
    InputFormatTicked,
    InputFormatUnticked,
    NtpTicked,
    NtpUnticked,
    NtpEnable,
    NtpDisable,
    G711,
    Aac,
    MotionTicked,
    MotionUnticked,
    TabChange,
};
enum class ControlAction { Enable, Disable, Untick, Check, Show, Hide };
struct ControlStep {
    ControlAction action;
    std::vector<int> ids;
};
const std::vector<ControlStep>& ControlRule(SetupEvent event);
// The secondary controls that follow dual encoding and the preview, bit-rate pair excepted.
const std::vector<int>& SecondaryStreamControls();

// What the user chose, as an apply reads it from the controls.
struct StreamChoices {
    bool resolutionTick = false;
    int resolution = 0;
    bool preferenceTick = false;
    int preference = 0;
    bool qualityTick = false;
    int quality = 0;
    bool bitrateTick = false;
    std::string bitrateText;
    bool framerateTick = false;
    int framerateEntry = -1;
    FrameRateList framerateList = FrameRateList::PrimaryOther;
    bool iframeTick = false;
    int iframe = 0;
};

struct SetupChoices {
    int page = PageSystem;
    int channel = -1; // 0 to 3; -1 none selected
    // System.
    bool languageTick = false;
    int language = 0;
    bool ntpTick = false;
    int ntpChoice = 0; // 1 "Enable", 2 "Disable", 0 neither
    std::string ntpServer;
    bool timeTick = false;
    DeviceDateTime time{};
    bool zoneTick = false;
    int zone = 0;
    bool modelTick = false;
    std::string modelName; // ANSI (the locale's 8-bit text)
    // Video.
    bool previewTick = false;
    int preview = -1; // 1 "On", 0 "Off", -1 neither
    bool previewFormatTick = false;
    int previewFormat = 0;
    bool inputTick = false;
    int inputEntry = kInputChoicePrompt;
    StreamChoices primary;
    StreamChoices secondary;
    bool dualAlgorithmTick = false;
    bool mjpeg = false;
    bool dualEncodeTick = false;
    bool dualOn = false;
    // Audio.
    bool audioTick = false;
    int audioAlgorithm = -1; // 0 G.711, 1 AAC, -1 neither
    int audioMode = -1;      // 0 to 3, -1 none
    bool aac128 = false;
    // Network.
    bool basePortTick = false;
    std::string basePortText;
    bool httpPortTick = false;
    std::string httpPortText;
    bool rtspPortTick = false;
    std::string rtspPortText;
    bool wsDiscoveryOn = true;
    // Any page.
    bool motionTick = false;
    bool motionOn = false;
};

// One device write of an apply.
struct SetupRequest {
    enum Kind {
        SystemMode,
        Language,
        NtpEnable,
        NtpServer,
        CurrentTime,
        TimeZone,
        ModelName, // then the model name is read back
        Preview,
        PreviewFormat,
        InputFormat,
        Resolution,
        Preference,
        Quality,
        Bitrate,
        Framerate,
        IFrameInterval,
        DualAlgorithm,
        DualEncoding,
        Audio,
        HttpPort,
        RtspPort,
        BasePort,
        WsDiscovery,
        Motion,
    };
    Kind kind = SystemMode;
    uint32_t value = 0;
    int stream = 1;
    int channel = -1;
    std::string text;       // NTP server, model name: ANSI bytes within the field
    DeviceDateTime time{};  // current time
    uint8_t audioMode = 0;  // audio: the value is the algorithm
    uint8_t aacBitrate = 0; //
    const char* name = "";  // summary name; empty: not summarised
    const char* line = "";  // summary line
    const char* name2 = ""; // audio: its second summary entry
    const char* line2 = "";
};

struct ApplyPlan {
    std::vector<SetupRequest> requests; // the order each server is served in
    // An out-of-range bit rate: the message to show once (empty when none).
    std::string bitrateMessage;
    // Ticked options that had no value to send ("Preview", ...), for the summary.
    std::vector<std::string> notSent;
    // Video options left out for want of a channel.
    bool channelMissing = false;
    // A port text that is not 1 to 65535: the message to show; nothing is sent then.
    std::string portError;
    int portErrorControl = 0;
    // Writes wait for no reply: a parameter read after a server's last write tells that its
    // session carried them all. Not after a system-mode change, which restarts the device.
    bool confirm = true;
};

// The writes of "Apply Settings" for the current page, in the order they are sent.
ApplyPlan BuildApplyPlan(const SetupChoices& choices);
// The one audio write of "Apply Audio Settings" (none while " Audio :" is unticked).
ApplyPlan BuildAudioPlan(const SetupChoices& choices);
// The system-mode change alone; no request for a mode outside 0 to 2 (none chosen).
ApplyPlan BuildSystemModePlan(int mode);
inline constexpr char kNoSystemModeText[] =
    "No system mode is selected, so nothing was sent.\nChoose Encoder, Decoder or Duplex first.";

// How one server fared: the leading `sent` requests of the plan went out; `failed` when the
// server could not be served, a send failed (then the rest was not sent) or the device did not
// confirm what was sent (no confirming read succeeded, or a model name read back otherwise).
struct ServerApplyResult {
    std::string name;
    std::string address;
    size_t sent = 0;
    bool failed = false;
    bool notConnected = false; // not Connected (or no session) when its turn came
    bool cancelled = false;    // the apply was cancelled before its turn
};

// The closing message: the servers that confirmed every setting with the settings changed,
// then the servers that failed by name and address (with what was sent to them unconfirmed),
// then the ticked options that were not sent. Empty when there is nothing to report.
std::string ApplySummaryText(const ApplyPlan& plan, const std::vector<ServerApplyResult>& results);

// The numbers of an edit: its leading decimal digits, 0 when it starts with none.
uint32_t LeadingNumber(const std::string& text);
