#include "platform/Utf8.h"

#include "platform/AnsiCodePage.h"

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

TEST(Utf8ToLegacy, GivesTheCodePageBytesAndMarksWhatItLacks) {
    struct Case {
        const char* codePage;
        std::string text;
        std::string bytes;
        bool whole;
    };
    const Case cases[] = {
        {"WINDOWS-1252", "admin", "admin", true},
        {"WINDOWS-1252", "p\u00e4ssw\u00f6rd", "p\xE4ssw\xF6rd", true},
        {"WINDOWS-1252", "\u20ac5",
         "\x80"
         "5",
         true}, // the euro sign has a byte here
        {"WINDOWS-1252", "a\u03a9b", "a?b", false},
        {"WINDOWS-1252", "\xE4x", "?x", false}, // not UTF-8
        {"WINDOWS-1252", "\U0001F600", "?", false},
        {"ISO-8859-7", "\u03a9", "\xD9", true},
        {"NO-SUCH-CODE-PAGE", "ok\u00e4", "ok?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.text);
        std::string out = "left over";
        EXPECT_EQ(platform::Utf8ToLegacy(c.text, c.codePage, out), c.whole);
        EXPECT_EQ(out, c.bytes);
        if (c.whole) {
            EXPECT_EQ(platform::LegacyToUtf8(out, c.codePage), c.text); // and back
        }
    }
}

TEST(AnsiCodePage, ToAnsiUsesTheProcessCodePage) {
    EXPECT_EQ(platform::AnsiCodePage(), platform::kDefaultAnsiCodePage);
    std::string out;
    EXPECT_TRUE(platform::ToAnsi("\u00e4", out));
    EXPECT_EQ(out, "\xE4");
    platform::SetAnsiCodePage("ISO-8859-7");
    EXPECT_FALSE(platform::ToAnsi("\u00e4", out));
    EXPECT_TRUE(platform::ToAnsi("\u03b1", out));
    EXPECT_EQ(out, "\xE1");
    platform::SetAnsiCodePage(platform::kDefaultAnsiCodePage);
}

} // namespace
