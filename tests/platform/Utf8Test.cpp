#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8PrefixBytes, NeverEndsInsideACharacter) {
    struct Case {
        const char* text;
        size_t maxBytes;
        size_t expected;
    };
    const Case cases[] = {
        {"", 15, 0},
        {"abc", 15, 3},
        {"abcdef", 4, 4},
        {"a\xC3\xA4", 2, 1},         // two-byte character does not fit
        {"a\xE2\x82\xAC", 3, 1},     // three-byte character does not fit
        {"\xF0\x9F\x98\x80z", 4, 4}, // four-byte character fits exactly
        {"\xFF\xFE\x80", 2, 2},      // invalid bytes count one each
        {"\xC3", 1, 1},              // a lone lead byte is one invalid byte
        {"\xE2\x82"
         "a",
         2, 2}, // a cut-off sequence counts as invalid bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::Utf8PrefixBytes(c.text, c.maxBytes), c.expected) << c.text;
    }
}

TEST(Utf16UnitPrefixBytes, CountsUnitsLikeAWideBuffer) {
    EXPECT_EQ(platform::Utf16UnitPrefixBytes("abcdef", 3), 3u);
    EXPECT_EQ(platform::Utf16UnitPrefixBytes("\xC3\xA4\xC3\xB6", 1), 2u);
    EXPECT_EQ(platform::Utf16UnitPrefixBytes("a\xF0\x9F\x98\x80", 2), 1u);
    EXPECT_EQ(platform::Utf16UnitPrefixBytes("a\xF0\x9F\x98\x80", 3), 5u);
}

} // namespace
