// Device parameters: the id and value lists on the wire, the id numbering rules, and what the
// readers take out of short and oversized replies.
#include "connection/DeviceParams.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>

#include "tests/connection/devapi/DevApiSession.h"

namespace devapi_test {
namespace {

using Call = std::function<int(quevo_instance_t*, intptr_t)>;

// A reader and the one parameter id it must ask for. All readers use command 377, so the id in the
// body is what tells them apart.
struct ReaderCase {
    const char* name;
    uint16_t id;
    Call call;
};

// Turns a reader with the common signature into a Call. The function is a template argument, so
// the lambda captures nothing and each table row stays one line. Readers with another signature
// have their own lambda in the table.
template <int (*F)(quevo_instance_t*, intptr_t, int, uint32_t*, int)> Call Reader() {
    return [](quevo_instance_t* i, intptr_t s) {
        uint32_t value = 0;
        // The -1 is the argument before the output and does not show in the request, which holds
        // only a count and an id.
        return F(i, s, -1, &value, kTimeout);
    };
}

std::vector<ReaderCase> ReaderCases() {
    return {
        {"DevGetCurrentTime", 0x0107,
         [](quevo_instance_t* i, intptr_t s) {
             uint8_t time[8];
             return DevGetCurrentTime(i, s, -1, time, kTimeout);
         }},
        {"DevGetTimeZone", 0x010A, Reader<DevGetTimeZone>()},
        {"DevGetLanguage", 0x0116, Reader<DevGetLanguage>()},
        {"DevGetModelName", 0x0118,
         [](quevo_instance_t* i, intptr_t s) {
             char name[16];
             return DevGetModelName(i, s, -1, name, kTimeout);
         }},
        {"DevGetPreference1", 0x0201, Reader<DevGetPreference1>()},
        {"DevGetResolution1", 0x0202, Reader<DevGetResolution1>()},
        {"DevGetFramerate1", 0x0203, Reader<DevGetFramerate1>()},
        {"DevGetQuality1", 0x0204, Reader<DevGetQuality1>()},
        {"DevGetBitrate1", 0x0205, Reader<DevGetBitrate1>()},
        {"DevGetIFrameInterval1", 0x0206, Reader<DevGetIFrameInterval1>()},
        {"DevGetDualEncoding", 0x021B, Reader<DevGetDualEncoding>()},
        {"DevGetDualAlgorithm", 0x021C, Reader<DevGetDualAlgorithm>()},
        {"DevGetPreference2", 0x021D, Reader<DevGetPreference2>()},
        {"DevGetResolution2", 0x021E, Reader<DevGetResolution2>()},
        {"DevGetFramerate2", 0x021F, Reader<DevGetFramerate2>()},
        {"DevGetQuality2", 0x0220, Reader<DevGetQuality2>()},
        {"DevGetBitrate2", 0x0221, Reader<DevGetBitrate2>()},
        {"DevGetIFrameInterval2", 0x0222, Reader<DevGetIFrameInterval2>()},
        {"DevGetInputFormat", 0x0223, Reader<DevGetInputFormat>()},
        {"DevGetPreviewFormat", 0x0224, Reader<DevGetPreviewFormat>()},
        {"DevGetPreview", 0x0226, Reader<DevGetPreview>()},
        {"DevGetAudioMode", 0x0301, Reader<DevGetAudioMode>()},
        {"DevGetAacBitrate", 0x0303, Reader<DevGetAacBitrate>()},
        {"DevGetAudioGain", 0x0304, Reader<DevGetAudioGain>()},
        {"DevGetAudioAlgorithm", 0x0306, Reader<DevGetAudioAlgorithm>()},
        {"DevGetBasePort", 0x0412, Reader<DevGetBasePort>()},
        {"DevGetHttpPort", 0x0413, Reader<DevGetHttpPort>()},
        {"DevGetRtspPort", 0x0422, Reader<DevGetRtspPort>()},
        {"DevGetParam0A00", 0x0A03,
         [](quevo_instance_t* i, intptr_t s) {
             uint8_t value[64];
             // The index is added to the base id, so 3 asks for 0x0A03.
             return DevGetParam0A00(i, s, 3, value, kTimeout);
         }},
        {"DevGetParam0A10", 0x0A10,
         [](quevo_instance_t* i, intptr_t s) {
             uint32_t value = 0;
             return DevGetParam0A10(i, s, &value, kTimeout);
         }},
        {"DevGetPtzFirmware", 0xAFFF,
         [](quevo_instance_t* i, intptr_t s) {
             char text[16];
             return DevGetPtzFirmware(i, s, -1, text, kTimeout);
         }},
    };
}

// A writer and the complete list it must send: a count, then for each entry a 2-byte id and the
// value. No length is sent, because the id alone fixes the size of its value.
struct WriterCase {
    const char* name;
    Bytes request; // the whole ParamValueList
    Call call;
};

// The bytes 0x80 to 0xBF, all different, so a 64-byte value that is shifted or cut does not match.
Bytes Value64() {
    Bytes value(64);
    for (size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<uint8_t>(0x80 + i);
    }
    return value;
}

// Values do not always go out as given. DevSetParams0600 turns 7 into 2 and writes it to six ids,
// while 0 stays 0. DevSetAudio drops its last argument, 9, when its first is 0.
std::vector<WriterCase> WriterCases() {
    // Static because a lambda below uses it without a capture after this function has returned.
    static const Bytes value64 = Value64();
    // One entry of 70 bytes: the count, the id 0x0A00 plus index 5, and the 64 value bytes.
    Bytes param0A00 = Wire().W(1).H(0x0A05).bytes;
    param0A00.insert(param0A00.end(), value64.begin(), value64.end());
    // The channel goes into the top four bits of the id, so input format 0x0223 becomes 0x2223 for
    // channel 2. Stream 1 uses the first set of ids, and both 2 and 0 use the second. Two-byte
    // values go low byte first: 256 is sent as 00 01.
    return {
        {"DevSetSystemMode", Wire().W(1).H(0x0101).B({0}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetSystemMode(i, s, 0, kTimeout); }},
        {"DevSetInputFormat channel 2", Wire().W(1).H(0x2223).B({0x00, 0x01}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetInputFormat(i, s, 256, 2, kTimeout); }},
        {"DevSetDualEncoding", Wire().W(1).H(0x321B).B({1}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetDualEncoding(i, s, 1, 3, kTimeout); }},
        {"DevSetDualAlgorithm", Wire().W(1).H(0x021C).B({2}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetDualAlgorithm(i, s, 2, 0, kTimeout); }},
        {"DevSetResolution stream 2 channel 1", Wire().W(1).H(0x121E).B({4}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetResolution(i, s, 2, 4, 1, kTimeout); }},
        {"DevSetFramerate stream 1", Wire().W(1).H(0x0203).B({25}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetFramerate(i, s, 1, 25, 0, kTimeout); }},
        {"DevSetPreference stream 0 is the second", Wire().W(1).H(0x021D).B({1}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetPreference(i, s, 0, 1, 0, kTimeout); }},
        {"DevSetQuality", Wire().W(1).H(0x2204).B({5}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetQuality(i, s, 1, 5, 2, kTimeout); }},
        {"DevSetIFrameInterval", Wire().W(1).H(0x0222).B({60}).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             return DevSetIFrameInterval(i, s, 2, 60, 0, kTimeout);
         }},
        {"DevSetBitrate stream 2 channel 3", Wire().W(1).H(0x3221).H(0x1234).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // Both rules apply at once: stream 2 turns 0x0205 into 0x0221, and channel 3 adds
             // 0x3000. The bit rate takes two bytes, where the other stream settings take one.
             return DevSetBitrate(i, s, 2, 0x1234, 3, kTimeout);
         }},
        {"DevSetPreview", Wire().W(1).H(0x0226).B({1}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetPreview(i, s, 1, kTimeout); }},
        {"DevSetPreviewFormat", Wire().W(1).H(0x0224).B({3}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetPreviewFormat(i, s, 3, kTimeout); }},
        {"DevSetAudio without AAC", Wire().W(2).H(0x0306).B({0}).H(0x0301).B({2}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetAudio(i, s, 0, 2, 9, kTimeout); }},
        {"DevSetAudioGain", Wire().W(1).H(0x0304).B({7}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetAudioGain(i, s, 7, kTimeout); }},
        {"DevSetBasePort", Wire().W(1).H(0x0412).H(2223).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetBasePort(i, s, 2223, kTimeout); }},
        {"DevSetHttpPort", Wire().W(1).H(0x0413).H(8080).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetHttpPort(i, s, 8080, kTimeout); }},
        {"DevSetRtspPort", Wire().W(1).H(0x0422).H(554).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetRtspPort(i, s, 554, kTimeout); }},
        {"DevSetWsDiscovery", Wire().W(1).H(0x0458).H(1).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetWsDiscovery(i, s, 1, kTimeout); }},
        {"DevSetLanguage", Wire().W(1).H(0x0116).B({2}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetLanguage(i, s, 2, kTimeout); }},
        {"DevSetTimeZone", Wire().W(1).H(0x010A).B({33}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetTimeZone(i, s, 33, kTimeout); }},
        {"DevSetNtpEnable", Wire().W(1).H(0x010C).B({1}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetNtpEnable(i, s, 1, kTimeout); }},
        {"DevSetMotion", Wire().W(1).H(0x0216).B({1}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetMotion(i, s, 1, kTimeout); }},
        {"DevSetCurrentTime", Wire().W(1).H(0x0107).W(0x00030201).W(0x14180B05).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // The two words go out one after the other as a single 8-byte value under one id.
             return DevSetCurrentTime(i, s, 0x00030201, 0x14180B05, kTimeout);
         }},
        {"DevSetModelName", Wire().W(1).H(0x0119).Text("VS-2000", 16).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // The name is written to 0x0119, but DevGetModelName reads 0x0118. A name that was
             // just set is therefore not read back through the same id.
             return DevSetModelName(i, s, "VS-2000", kTimeout);
         }},
        {"DevSetModelName cut to 16", Wire().W(1).H(0x0119).Text("ABCDEFGHIJKLMNOP", 16).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // The field takes all 16 characters and then has no closing zero. The login fields
             // differ here, as they stop at 15 to keep one.
             return DevSetModelName(i, s, "ABCDEFGHIJKLMNOPQRS", kTimeout);
         }},
        {"DevSetNtpServer cut to 64", Wire().W(1).H(0x010D).Text(std::string(64, 'n'), 64).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             return DevSetNtpServer(i, s, std::string(70, 'n'), kTimeout);
         }},
        {"DevSetNtpServer", Wire().W(1).H(0x010D).Text("ntp.example", 64).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             return DevSetNtpServer(i, s, "ntp.example", kTimeout);
         }},
        {"DevSetParam0102", Wire().W(1).H(0x0102).B({4}).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetParam0102(i, s, 4, kTimeout); }},
        {"DevSetParams0600 on",
         Wire()
             .W(6)
             .H(0x0601)
             .B({2})
             .H(0x0603)
             .B({2})
             .H(0x0604)
             .B({2})
             .H(0x0605)
             .B({2})
             .H(0x0607)
             .B({2})
             .H(0x0609)
             .B({2})
             .bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetParams0600(i, s, 7, kTimeout); }},
        {"DevSetParams0600 off",
         Wire()
             .W(6)
             .H(0x0601)
             .B({0})
             .H(0x0603)
             .B({0})
             .H(0x0604)
             .B({0})
             .H(0x0605)
             .B({0})
             .H(0x0607)
             .B({0})
             .H(0x0609)
             .B({0})
             .bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetParams0600(i, s, 0, kTimeout); }},
        {"DevSetParam040B", Wire().W(1).H(0x040B).Text("abc", 64).bytes,
         [](quevo_instance_t* i, intptr_t s) { return DevSetParam040B(i, s, "abc", kTimeout); }},
        {"DevSetParam040B full field", Wire().W(1).H(0x040B).Text(std::string(64, 'b'), 64).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             // A text of exactly 64 bytes fills the field to the end, again with no zero after it.
             return DevSetParam040B(i, s, std::string(64, 'b'), kTimeout);
         }},
        {"DevSetParam0A10", Wire().W(1).H(0x0A10).W(0xCAFE0102).bytes,
         [](quevo_instance_t* i, intptr_t s) {
             return DevSetParam0A10(i, s, 0xCAFE0102, kTimeout);
         }},
        {"DevSetParam0A00", param0A00,
         [](quevo_instance_t* i, intptr_t s) {
             return DevSetParam0A00(i, s, 5, value64.data(), kTimeout);
         }},
    };
}

using DeviceParams = DevApiSession;

TEST_F(DeviceParams, EveryReaderAsksForItsOneId) {
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        sim.ClearReceived(device);
        EXPECT_EQ(c.call(instance, session), 0);
        // No wait is needed before this: a reader returns 0 only after a reply, so the device has
        // the request by then.
        const std::vector<devsim::ReceivedCommand> got = sim.Received(device, 377u);
        ASSERT_EQ(got.size(), 1u);
        // The body is 6 bytes, the count 1 and the id.
        EXPECT_EQ(got[0].body, Wire().W(1).H(c.id).bytes);
    }
}

TEST_F(DeviceParams, EveryWriterSendsItsValueList) {
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        sim.ClearReceived(device);
        EXPECT_EQ(c.call(instance, session), 0);
        // Unlike the reader test, this one waits for the command, since the return of a writer is
        // not taken as proof that the device has recorded it.
        ASSERT_TRUE(sim.WaitForCommand(device, 378, kWait));
        const std::vector<devsim::ReceivedCommand> got = sim.Received(device, 378u);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, c.request);
    }
}

TEST_F(DeviceParams, SessionZeroSendsNothing) {
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(instance, 0), -1);
    }
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(instance, 0), -1);
    }
    // The table has only the form of DevSetAudio that sends one request. This call takes the path
    // with two, and neither may go out.
    EXPECT_EQ(DevSetAudio(instance, 0, 1, 0, 3, kTimeout), -1);
    uint32_t value = 0;
    // A read on the real session, which must be the only command on record. It shows both that the
    // session works and that the calls above sent nothing.
    EXPECT_EQ(DevGetTimeZone(instance, session, -1, &value, kTimeout), 0);
    const std::vector<devsim::ReceivedCommand> got = sim.Received(device);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 377u);
}

TEST_F(DeviceParams, ChannelOutsideZeroToThreeFailsWithoutSending) {
    // Channels run from 0 to 3, and both 4 and -1 are refused. A channel of 4 would otherwise
    // build an id such as 0x4223, which belongs to no parameter.
    const std::vector<Call> calls = {
        [](quevo_instance_t* i, intptr_t s) { return DevSetBitrate(i, s, 1, 100, 7, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetBitrate(i, s, 2, 100, -1, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetInputFormat(i, s, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetDualEncoding(i, s, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetDualAlgorithm(i, s, 1, 9, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetResolution(i, s, 1, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetFramerate(i, s, 1, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetPreference(i, s, 1, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) { return DevSetQuality(i, s, 1, 1, 4, kTimeout); },
        [](quevo_instance_t* i, intptr_t s) {
            return DevSetIFrameInterval(i, s, 1, 1, 4, kTimeout);
        },
        [](quevo_instance_t* i, intptr_t s) {
            uint8_t value[64];
            // The index runs from 0 to 15. Added to 0x0A00, 16 would give 0x0A10, which is a
            // different parameter with a 4-byte value.
            return DevGetParam0A00(i, s, 16, value, kTimeout);
        },
        [](quevo_instance_t* i, intptr_t s) {
            const uint8_t value[64] = {};
            return DevSetParam0A00(i, s, -1, value, kTimeout);
        },
    };
    for (size_t k = 0; k < calls.size(); ++k) {
        // The calls have no names, so the position in the list identifies a failing one.
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k](instance, session), -1);
    }
    // One valid write, so that the total of 1 below shows that none of the refused calls reached
    // the device.
    EXPECT_EQ(DevSetMotion(instance, session, 0, kTimeout), 0);
    ASSERT_TRUE(sim.WaitForCommand(device, 378, kWait));
    EXPECT_EQ(sim.Received(device).size(), 1u);
}

// With 1 as the algorithm, the call sends two lists in order: first algorithm and mode, then the
// bit rate by itself under 0x0303. With 0 there is no second list.
TEST_F(DeviceParams, AacSendsTheBitRateInASecondRequest) {
    EXPECT_EQ(DevSetAudio(instance, session, 1, 3, 64, kTimeout), 0);
    // Waits for two commands. After the first alone, the count below could still be one.
    ASSERT_TRUE(sim.WaitForCommand(device, 378, kWait, 2));
    const std::vector<devsim::ReceivedCommand> got = sim.Received(device, 378u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, Wire().W(2).H(0x0306).B({1}).H(0x0301).B({3}).bytes);
    EXPECT_EQ(got[1].body, Wire().W(1).H(0x0303).B({64}).bytes);
    EXPECT_EQ(sim.Param(device, 0x0303), Bytes{64});
}

TEST_F(DeviceParams, WrittenValuesReadBack) {
    ASSERT_EQ(DevSetBitrate(instance, session, 1, 0x0BB8, 0, kTimeout), 0);
    ASSERT_EQ(DevSetTimeZone(instance, session, 21, kTimeout), 0);
    ASSERT_EQ(DevSetCurrentTime(instance, session, 0x00171E05, 0x14180B12, kTimeout), 0);
    // The three writes have to be on record before the reads start, or a read could return an old
    // value.
    ASSERT_TRUE(sim.WaitForCommand(device, 378, kWait, 3));
    // Readers fill only the value's low bytes of their slot.
    uint32_t bitrate = 0xAABB0000;
    EXPECT_EQ(DevGetBitrate1(instance, session, -1, &bitrate, kTimeout), 0);
    // The bit rate is two bytes, so 0x0BB8 replaces the low half and AABB stays. The time zone is
    // one byte: 21 is 0x15, and the FFFFFF above it stays. A caller has to set the variable to 0
    // first to get a plain number.
    EXPECT_EQ(bitrate, 0xAABB0BB8u);
    uint32_t zone = 0xFFFFFF00;
    EXPECT_EQ(DevGetTimeZone(instance, session, -1, &zone, kTimeout), 0);
    EXPECT_EQ(zone, 0xFFFFFF15u);
    uint8_t time[8] = {};
    EXPECT_EQ(DevGetCurrentTime(instance, session, -1, time, kTimeout), 0);
    // Each word appears low byte first: 0x00171E05 as 05 1E 17 00 and 0x14180B12 as 12 0B 18 14.
    const uint8_t expected[8] = {0x05, 0x1E, 0x17, 0x00, 0x12, 0x0B, 0x18, 0x14};
    EXPECT_EQ(0, std::memcmp(time, expected, sizeof time));
    // Put into the simulator directly, as the writer table has no function for this id.
    sim.SetParam(device, 0xAFFF, Wire().Text("PTZ 2.1", 16).bytes);
    char text[16];
    EXPECT_EQ(DevGetPtzFirmware(instance, session, -1, text, kTimeout), 0);
    EXPECT_STREQ(text, "PTZ 2.1");
}

TEST_F(DeviceParams, ShortReplyReadsMissingBytesAsZero) {
    // u32, count, id, then only the low byte of a 2-byte value.
    Rule(377, devsim::ReplyRule::kBody, Wire().W(0).W(1).H(0x0412).B({0x34}).bytes);
    uint32_t port = 0xFFFFFFFF;
    EXPECT_EQ(DevGetBasePort(instance, session, -1, &port, kTimeout), 0);
    // The byte that arrived gives 34 and the missing one counts as 00, so the low half is 0x0034.
    // The high half is not part of a 2-byte value and keeps its FFFF.
    EXPECT_EQ(port, 0xFFFF0034u);
    sim.ClearReplyRules(device);
    // Even an empty reply succeeds and clears the name. This differs from a reply that names
    // another id or count, which fails.
    Rule(377, devsim::ReplyRule::kBody, Bytes{});
    char name[16];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(DevGetModelName(instance, session, -1, name, kTimeout), 0);
    // The parentheses matter: they make sixteen zero bytes, where braces would make a list of the
    // two bytes 16 and 0.
    EXPECT_EQ(0, std::memcmp(name, Bytes(16, 0).data(), sizeof name));
}

TEST_F(DeviceParams, OversizedReplyLeavesTheValueAndKeepsTheSession) {
    Rule(377, devsim::ReplyRule::kResize, {}, 501);
    uint32_t value = 77;
    EXPECT_EQ(DevGetLanguage(instance, session, -1, &value, kTimeout), QUEVO_ERR_BUFFER);
    // On this failure the value stays as it was, whereas DevGetChannelInfo sets its word to -1.
    EXPECT_EQ(value, 77u);
    // The current time allows 1000 bytes.
    uint8_t time[8] = {};
    // The 501-byte rule is still in force, and this call succeeds under it because its limit is
    // higher.
    EXPECT_EQ(DevGetCurrentTime(instance, session, -1, time, kTimeout), 0);
    sim.ClearReplyRules(device);
    EXPECT_EQ(DevGetLanguage(instance, session, -1, &value, kTimeout), 0);
    // The language is a single byte, which is enough to turn 77 into 0. It also shows that the
    // long replies left the session usable.
    EXPECT_EQ(value, 0u);
}

// The library takes the first 377 reply for the read waiting: the late reply to a read that
// timed out reaches the next read, which fails rather than take another parameter's value.
TEST_F(DeviceParams, ALateReplyToAnEarlierReadFailsTheNextRead) {
    // Values are stored low byte first: 90 1F is 0x1F90, which is 8080, and AE 08 is 0x08AE, which
    // is 2222.
    sim.SetParam(device, 0x0413, {0x90, 0x1F}); // HTTP port 8080
    sim.SetParam(device, 0x0412, {0xAE, 0x08}); // base port 2222
    uint32_t base = 7;
    // A reply listing another count is not this read's either.
    Rule(377, devsim::ReplyRule::kBody, Wire().W(0).W(2).H(0x0412).B({0x34, 0x12}).bytes);
    EXPECT_EQ(DevGetBasePort(instance, session, -1, &base, kTimeout), -1);
    EXPECT_EQ(base, 7u);
    sim.ClearReplyRules(device);

    // The first read's reply comes 3 s late, the second's 9 s.
    sim.AddReplyRule(device, devsim::DelayRule(377, 3000, 1));
    sim.AddReplyRule(device, devsim::DelayRule(377, 9000, 1));
    uint32_t http = 0;
    // The short timeout ends this read long before its reply is sent. Only a failure is required,
    // not a particular code.
    EXPECT_NE(DevGetHttpPort(instance, session, -1, &http, 1), 0);
    EXPECT_EQ(http, 0u);
    // The HTTP port's reply arrives while this read waits for its own.
    EXPECT_EQ(DevGetBasePort(instance, session, -1, &base, kTimeout), -1);
    // The reply that came carries id 0x0413. It is rejected before its value is copied, so the
    // variable still holds 7 and not 8080.
    EXPECT_EQ(base, 7u);
    // The session stays in step: each read takes its own value.
    EXPECT_EQ(DevGetHttpPort(instance, session, -1, &http, kTimeout), 0);
    EXPECT_EQ(http, 8080u);
    EXPECT_EQ(DevGetBasePort(instance, session, -1, &base, kTimeout), 0);
    EXPECT_EQ(base, 2222u);
}

// A size of 0 marks an id that does not exist. Channel forms exist only for some parameters and
// only up to channel 3: 0x1223 has 2 bytes, but 0x1224, 0x1216 and 0x4205 have none. The 64-byte
// range ends at 0x0A0F.
TEST(ParamLists, IdTableAndNumbering) {
    const struct {
        uint16_t id;
        int size;
    } sizes[] = {
        {0x0101, 1},  {0x0104, 16}, {0x0106, 8},  {0x010D, 64}, {0x0205, 2}, {0x3205, 2},
        {0x1223, 2},  {0x2221, 2},  {0x3222, 1},  {0x0224, 1},  {0x1224, 0}, {0x4205, 0},
        {0x040B, 64}, {0x0458, 2},  {0x0A00, 64}, {0x0A0F, 64}, {0x0A10, 4}, {0x0A11, 0},
        {0xAFFF, 16}, {0x0609, 1},  {0x0602, 0},  {0x1216, 0},  {0x0000, 0},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(ParamValueSize(c.id), c.size) << std::hex << c.id;
    }
    EXPECT_EQ(ChannelParamId(PARAM_INPUT_FORMAT, 2), 0x2223);
    EXPECT_EQ(ChannelParamId(PARAM_BITRATE1, 7), -1);
    EXPECT_EQ(StreamParamId(PARAM_RESOLUTION1, 1), 0x0202);
    // The second stream's id lies 0x1C above the first's: 0x0202 becomes 0x021E, and 0x0206
    // becomes 0x0222. Stream 0 counts as the second, as the last line checks.
    EXPECT_EQ(StreamParamId(PARAM_RESOLUTION1, 2), 0x021E);
    EXPECT_EQ(StreamParamId(PARAM_IFRAME_INTERVAL1, 0), 0x0222);
}

TEST(ParamLists, Encoding) {
    EXPECT_EQ(EncodeParamIdList({0x0101, 0x0104}), Wire().W(2).H(0x0101).H(0x0104).bytes);
    // An empty list is still a valid body of 4 bytes with the count 0. For values, an empty result
    // means that the list was refused.
    EXPECT_EQ(EncodeParamIdList({}), Wire().W(0).bytes);
    EXPECT_EQ(EncodeParamValueList({{0x0205, {0x10, 0x20}}, {0x0216, {1}}}),
              Wire().W(2).H(0x0205).B({0x10, 0x20}).H(0x0216).B({1}).bytes);
    // A value of the wrong size for its id makes no list at all.
    EXPECT_TRUE(EncodeParamValueList({{0x0205, {0x10}}}).empty());
    EXPECT_TRUE(EncodeParamValueList({{0x7777, {1}}}).empty());
}

} // namespace
} // namespace devapi_test
