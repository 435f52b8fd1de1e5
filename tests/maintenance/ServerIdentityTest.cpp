/*
 * Gives ReadServerIdentity one filled record per system mode and checks that modes 0, 1 and 2
 * yield a type text, while 3 and 200 yield an empty one and leave the other texts intact.
 */
#include "maintenance/ServerIdentity.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerIdentity, TypeTextOnlyForKnownModes) {
    const struct {
        uint8_t mode;
        const char* type;
    } cases[] = {{0, "Encoder"}, {1, "Decoder"}, {2, "Duplex"}, {3, ""}, {200, ""}};
    for (const auto& c : cases) {
        ServerRecord record;
        record.address = "10.0.0.7";
        SetAnsiField(record.systemId, "SYS-1");
        SetAnsiField(record.firmwareVersion, "2.4.1");
        record.settings.modelText = "VS-2200";
        SetDeviceInfoSystemModeLowByte(record.deviceInfo, c.mode);
        const ServerIdentityTexts texts = ReadServerIdentity(record);
        // The cast makes a failure print the mode as a number, since a uint8_t is streamed as a
        // character.
        EXPECT_EQ(texts.type, c.type) << int(c.mode);
        EXPECT_EQ(texts.address, "10.0.0.7");
        EXPECT_EQ(texts.systemId, "SYS-1");
        EXPECT_EQ(texts.model, "VS-2200");
        EXPECT_EQ(texts.firmware, "2.4.1");
    }
}

} // namespace
