#include "mainframe/PaneTexts.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The std::function member lets plain lookups and lambdas that bind extra arguments share one
// list. The table name serves only to label a failure.
struct CodeCase {
    const char* table;
    std::function<const char*(uint32_t)> text;
    uint32_t code;
    const char* expected;
};

TEST(PaneTexts, CodeTables) {
    // The frame rate depends on the input format and the stream as well as the code: code 1 gives
    // 20 with format 256 but 25 with 257, and code 160 gives 60 on the first stream but "-" on the
    // second.
    const auto frame1Pal = [](uint32_t code) { return FrameRateText(code, 256, 1); };
    const auto frame1Ntsc = [](uint32_t code) { return FrameRateText(code, 257, 1); };
    const auto frame2Hdmi = [](uint32_t code) { return FrameRateText(code, 777, 2); };
    // The streams have different resolution tables: code 48 is 1920x1200 on the first and "-" on
    // the second. The first also has a gap at 30, between valid codes 29 and 31.
    const auto resolution1 = [](uint32_t code) { return ResolutionText(code, 1); };
    const auto resolution2 = [](uint32_t code) { return ResolutionText(code, 2); };
    // Where a table ends, the first code past it is listed too, such as quality 7 and 8. Input
    // format 0x10100 shows that the upper bits count: its low 16 bits alone are 256, which would
    // read "Composite PAL".
    const std::vector<CodeCase> cases = {
        {"mode", SettingModeText, 0, "Encoder"},
        {"mode", SettingModeText, 1, "Decoder"},
        {"mode", SettingModeText, 2, "Duplex"},
        {"mode", SettingModeText, 3, "-"},
        {"on/off", OnOffText, 0, "Off"},
        {"on/off", OnOffText, 1, "On"},
        {"on/off", OnOffText, 2, "-"},
        {"dual algorithm", DualAlgorithmText, 0, "H.264"},
        {"dual algorithm", DualAlgorithmText, 1, "MJPEG"},
        {"dual algorithm", DualAlgorithmText, 2, "-"},
        {"preference", PreferenceText, 0, "Quality"},
        {"preference", PreferenceText, 1, "Bitrate"},
        {"preference", PreferenceText, 0xFFFFFFFF, "-"},
        {"quality", QualityText, 0, "Ultra fine"},
        {"quality", QualityText, 4, "Below normal"},
        {"quality", QualityText, 7, "Very poor"},
        {"quality", QualityText, 8, "-"},
        {"audio algorithm", AudioAlgorithmText, 0, "G.711"},
        {"audio algorithm", AudioAlgorithmText, 1, "AAC"},
        {"audio algorithm", AudioAlgorithmText, 2, "-"},
        {"audio mode", AudioModeText, 0, "Off"},
        {"audio mode", AudioModeText, 1, "Tx-Only"},
        {"audio mode", AudioModeText, 2, "Rx-Only"},
        {"audio mode", AudioModeText, 3, "Tx & Rx"},
        {"audio mode", AudioModeText, 4, "-"},
        {"input format", InputFormatText, 0, "None"},
        {"input format", InputFormatText, 1, "-"},
        {"input format", InputFormatText, 256, "Composite PAL"},
        {"input format", InputFormatText, 257, "Composite NTSC"},
        {"input format", InputFormatText, 258, "-"},
        {"input format", InputFormatText, 512, "HD-SDI 720p30"},
        {"input format", InputFormatText, 513, "HD-SDI 960p22.5"},
        {"input format", InputFormatText, 517, "HD-SDI 720p50"},
        {"input format", InputFormatText, 518, "-"},
        {"input format", InputFormatText, 768, "HDMI 480p30"},
        {"input format", InputFormatText, 772, "HDMI 576i50"},
        {"input format", InputFormatText, 779, "HDMI 1080i60"},
        {"input format", InputFormatText, 782, "HDMI 720p50"},
        {"input format", InputFormatText, 783, "-"},
        {"input format", InputFormatText, 1024, "-"},
        {"input format", InputFormatText, 0x10100, "-"},
        {"resolution 1", resolution1, 0, "720x480"},
        {"resolution 1", resolution1, 17, "1920x1080"},
        {"resolution 1", resolution1, 20, "320X288"},
        {"resolution 1", resolution1, 25, "2592X1936"},
        {"resolution 1", resolution1, 29, "1792x1344"},
        {"resolution 1", resolution1, 30, "-"},
        {"resolution 1", resolution1, 31, "160x90"},
        {"resolution 1", resolution1, 48, "1920x1200"},
        {"resolution 1", resolution1, 49, "-"},
        {"resolution 2", resolution2, 20, "320X288"},
        {"resolution 2", resolution2, 22, "320X240"},
        {"resolution 2", resolution2, 23, "-"},
        {"resolution 2", resolution2, 48, "-"},
        {"frame rate PAL", frame1Pal, 0, "25"},
        {"frame rate PAL", frame1Pal, 1, "20"},
        {"frame rate PAL", frame1Pal, 2, "16"},
        {"frame rate PAL", frame1Pal, 3, "12"},
        {"frame rate PAL", frame1Pal, 4, "10"},
        {"frame rate PAL", frame1Pal, 14, "0.2"},
        {"frame rate PAL", frame1Pal, 160, "60"},
        {"frame rate NTSC", frame1Ntsc, 0, "30"},
        {"frame rate NTSC", frame1Ntsc, 1, "25"},
        {"frame rate NTSC", frame1Ntsc, 2, "20"},
        {"frame rate NTSC", frame1Ntsc, 3, "15"},
        {"frame rate NTSC", frame1Ntsc, 11, "1"},
        {"frame rate NTSC", frame1Ntsc, 12, "0.6"},
        {"frame rate NTSC", frame1Ntsc, 15, "-"},
        {"frame rate NTSC", frame1Ntsc, 159, "-"},
        {"frame rate stream 2", frame2Hdmi, 0, "30"},
        {"frame rate stream 2", frame2Hdmi, 13, "0.4"},
        {"frame rate stream 2", frame2Hdmi, 160, "-"},
    };
    for (const CodeCase& c : cases) {
        // Compares characters, not pointers, so the match is exact down to the capital X in
        // "320X288".
        EXPECT_STREQ(c.text(c.code), c.expected) << c.table << " code " << c.code;
    }
}

// State 1 differs by one letter's case between a new row and an updated one. States outside the
// known range, here 9 and -1, fall back to "Disconnected".
TEST(PaneTexts, StateTextsOfNewAndUpdatedRows) {
    struct Case {
        int32_t state;
        bool update;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, false, "Disconnected"},         {1, false, "Trying Connection"},
        {1, true, "Trying connection"},     {2, true, "Connected"},
        {3, false, "ID/Password Mismatch"}, {9, true, "Disconnected"},
        {-1, false, "Disconnected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaneStateText(c.state, c.update), c.expected) << c.state;
    }
}

// Sets just the state, the name and the mode; everything else keeps the defaults of ServerRecord.
// The mode is stored as one byte of the device info, so it must stay below 256. The guard ends on
// return, which leaves the caller free to take the lock.
ServerRecordPtr ConnectedRecord(const std::string& name, uint32_t mode) {
    auto record = std::make_shared<ServerRecord>();
    record->state = StateConnected;
    std::lock_guard<std::mutex> guard(record->lock);
    record->serverName = name;
    record->deviceInfo[16] = static_cast<uint8_t>(mode);
    return record;
}

TEST(ChannelRowTexts, FirstChannelFiguresAndTheNegativeConnectionCount) {
    ServerRecordPtr record = ConnectedRecord("cam", ModeEncoder);
    {
        // The inner braces matter: they release the mutex before the builder runs. A std::mutex
        // must not be locked twice by the same thread.
        std::lock_guard<std::mutex> guard(record->lock);
        ChannelInfo channel;
        channel.connections = -1;
        channel.decoderFramerate = 12;
        channel.decoderBitrate = 900;
        channel.audioDecoderBitrate = 16;
        channel.audioEncoderBitrate = 64;
        channel.camera = 1;
        channel.motion = 3;
        channel.record = 1;
        // The second channel is left at its defaults, so the expected row can only come from the
        // first one.
        record->channels = {channel, ChannelInfo{}};
        record->streamBitrate = {2048, 512};
        record->streamFramerate = {30, 15};
    }
    const ChannelRowTexts added = MakeChannelRowTexts(*record, false);
    // The figures are all different, so swapped columns would fail. Each stream shows its bit rate
    // before its frame rate (2048, 30, then 512, 15), the decoder pair follows in the same order,
    // and the audio encoder comes before the audio decoder.
    const ChannelRowTexts expected = {"Connected", "cam", "1",  "-1",  "OK", "Motion", "ON", "2048",
                                      "30",        "512", "15", "900", "12", "64",     "16"};
    EXPECT_EQ(added, expected);
    // The same count of -1 is printed as a number in a new row but becomes "-" in an updated one.
    EXPECT_EQ(MakeChannelRowTexts(*record, true)[3], "-");

    struct Case {
        int32_t camera, motion, recording;
        const char *cameraText, *motionText, *recordText;
    };
    // Camera 0 is a loss, while a code beyond 1 gives "-". Motion counts as present for -1 just as
    // for 3 above. Recording code 2 reads "Error", and 0 leaves the cell blank.
    for (const Case& c :
         std::vector<Case>{{0, 0, 0, "Loss", "", ""}, {2, -1, 2, "-", "Motion", "Error"}}) {
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->channels[0].camera = c.camera;
            record->channels[0].motion = c.motion;
            record->channels[0].record = c.recording;
        }
        const ChannelRowTexts texts = MakeChannelRowTexts(*record, true);
        EXPECT_EQ(texts[4], c.cameraText);
        EXPECT_EQ(texts[5], c.motionText);
        EXPECT_EQ(texts[6], c.recordText);
    }
}

// Covers the two reasons for blank figures separately: first a connected server with an empty
// channel table, then a table with one channel but no connection.
TEST(ChannelRowTexts, NoFiguresWithoutChannelTableOrConnection) {
    ServerRecordPtr record = ConnectedRecord("cam", ModeEncoder);
    ChannelRowTexts texts = MakeChannelRowTexts(*record, true);
    EXPECT_EQ(texts[1], "cam");
    // Columns 0 and 1 hold the state and the name, which stay filled; the figures start at column
    // 2.
    for (int column = 2; column < kChannelColumnCount; ++column) {
        EXPECT_EQ(texts[static_cast<size_t>(column)], "") << column;
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->channels.resize(1);
    }
    record->state = StateDisconnected;
    texts = MakeChannelRowTexts(*record, true);
    EXPECT_EQ(texts[0], "Disconnected");
    EXPECT_EQ(texts[2], ""); // the channel number goes with the other figures
}

TEST(PeripheralRowTexts, CountersSwitchesAndDiskSize) {
    ServerRecordPtr record = ConnectedRecord("io", ModeEncoder);
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->serialCounters = {1, 2, 3, 0xFFFFFFFFu};
        record->sensorState = {0, 1};
        record->outputState = {2, -1, 1};
        record->diskInfo[4] = 3145728;
    }
    const PeripheralRowTexts added = MakePeripheralRowTexts(*record, false);
    const PeripheralRowTexts expected = {"Connected", "io", "1", "2", "3",  "-1",
                                         "Off",       "On", "-", "-", "On", "3"};
    EXPECT_EQ(added, expected);
    EXPECT_EQ(MakePeripheralRowTexts(*record, true)[11], "3.00 GB");

    struct Case {
        int32_t sizeKb;
        const char* added;
        const char* updated;
    };
    // The size word is unsigned: 2 TiB and more have its top bit set.
    for (const Case& c : std::vector<Case>{{0, "Unknown", "Unknown"},
                                           {1572864, "1", "1.50 GB"},
                                           {INT32_MIN, "2048", "2048.00 GB"},
                                           {-2097152, "4094", "4094.00 GB"},
                                           {-1, "4095", "4096.00 GB"}}) {
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->diskInfo[4] = c.sizeKb;
        }
        EXPECT_EQ(MakePeripheralRowTexts(*record, false)[11], c.added) << c.sizeKb;
        EXPECT_EQ(MakePeripheralRowTexts(*record, true)[11], c.updated) << c.sizeKb;
    }
    record->state = StateTryingConnection;
    const PeripheralRowTexts offline = MakePeripheralRowTexts(*record, true);
    EXPECT_EQ(offline[0], "Trying connection");
    for (int column = 2; column < kPeripheralColumnCount; ++column) {
        EXPECT_EQ(offline[static_cast<size_t>(column)], "") << column;
    }
}

// One Settings row per case: the codes that matter and the expected texts of all 22 columns.
struct SettingCase {
    const char* name;
    // Kept apart from the settings because the row reads the mode from the device info, where
    // ConnectedRecord puts it.
    uint32_t mode;
    ServerSettings settings;
    SettingRowTexts expected;
};

// The parameters are the codes that decide which other columns are filled; the rest is fixed.
// Quality and bit rate are both set for each stream, so the row has to pick one by the preference:
// 0 shows the quality, 1 the bit rate, and the other cell gets "-".
ServerSettings Settings(uint32_t input, uint32_t pref1, uint32_t pref2, uint32_t audioMode) {
    ServerSettings s;
    s.inputFormat = input;
    s.preview = 1;
    s.resolution1 = 17;
    s.framerate1 = 0;
    s.preference1 = pref1;
    s.quality1 = 2;
    s.bitrate1 = 4000;
    s.iframeInterval1 = 30;
    s.dualEncoding = 1;
    s.dualAlgorithm = 1;
    s.resolution2 = 20;
    // Code 160 has no text on the second stream, so that frame rate reads "-" in each case that
    // keeps this value.
    s.framerate2 = 160;
    s.preference2 = pref2;
    s.quality2 = 5;
    s.bitrate2 = 512;
    s.iframeInterval2 = 15;
    s.audioAlgorithm = 1;
    s.audioMode = audioMode;
    // Shown as "7" unless the audio mode is 0, when the gain cell reads "-", as in the duplex
    // case.
    s.audioGain = 7;
    return s;
}

// The decoder case uses the same helper, yet its frame rate, quality, bit rate and interval cells
// all read "-", while the preferences and resolutions keep their texts.
TEST(SettingRowTexts, ConnectedServers) {
    const std::vector<SettingCase> cases = {
        {"PAL encoder, quality first stream, bit rate second",
         ModeEncoder,
         Settings(256, 0, 1, 3),
         {"Connected", "srv", "Encoder", "On",  "Composite PAL", "1920x1080", "25", "Quality",
          "Fine",      "-",   "30",      "On",  "MJPEG",         "320X288",   "-",  "Bitrate",
          "-",         "512", "15",      "AAC", "Tx & Rx",       "7"}},
        {"NTSC duplex, bit rate first stream, quality second, audio off",
         ModeDuplex,
         Settings(257, 1, 0, 0),
         {"Connected", "srv",     "Duplex",  "On",      "Composite NTSC",
          "1920x1080", "30",      "Bitrate", "-",       "4000",
          "30",        "On",      "MJPEG",   "320X288", "-",
          "Quality",   "Economy", "-",       "15",      "AAC",
          "Off",       "-"}},
        {"decoder: no frame rates, qualities, bit rates or intervals",
         ModeDecoder,
         Settings(257, 1, 1, 1),
         {"Connected", "srv", "Decoder", "On",  "Composite NTSC", "1920x1080", "-", "Bitrate",
          "-",         "-",   "-",       "On",  "MJPEG",          "320X288",   "-", "Bitrate",
          "-",         "-",   "-",       "AAC", "Tx-Only",        "7"}},
        {"codes outside the tables",
         7,
         [] {
             // Preference 2 has no text, yet the bit rates 4000 and 512 still appear, so only
             // preference 0 hides them. Frame rate code 160 gives 60 even with the unknown input
             // format 999, and audio mode 9 keeps the gain.
             ServerSettings s = Settings(999, 2, 2, 9);
             s.resolution1 = 30;
             s.resolution2 = 23;
             s.framerate1 = 160;
             s.framerate2 = 15;
             s.preview = 2;
             s.dualEncoding = 2;
             s.dualAlgorithm = 2;
             s.audioAlgorithm = 2;
             return s;
         }(),
         {"Connected", "srv", "-", "-", "-", "-", "60",  "-",  "-", "4000", "30",
          "-",         "-",   "-", "-", "-", "-", "512", "15", "-", "-",    "7"}},
    };
    for (const SettingCase& c : cases) {
        // A new record for each case, so nothing carries over from the one before.
        ServerRecordPtr record = ConnectedRecord("srv", c.mode);
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->settings = c.settings;
        }
        const SettingRowTexts texts = MakeSettingRowTexts(*record);
        for (int column = 0; column < kSettingColumnCount; ++column) {
            const size_t i = static_cast<size_t>(column);
            // Compared cell by cell, so a failure names the case and the column and the remaining
            // columns are still checked.
            EXPECT_EQ(texts[i], c.expected[i]) << c.name << ", column " << column;
        }
    }
}

// The mode is still set to encoder, but its column goes blank with the others: without a
// connection, only the first two columns are filled.
TEST(SettingRowTexts, ServerNotConnectedShowsStateAndNameOnly) {
    ServerRecordPtr record = ConnectedRecord("srv", ModeEncoder);
    record->state = StateIdPasswordMismatch;
    const SettingRowTexts texts = MakeSettingRowTexts(*record);
    EXPECT_EQ(texts[0], "ID/Password Mismatch");
    EXPECT_EQ(texts[1], "srv");
    for (int column = 2; column < kSettingColumnCount; ++column) {
        EXPECT_EQ(texts[static_cast<size_t>(column)], "") << column;
    }
}

} // namespace
