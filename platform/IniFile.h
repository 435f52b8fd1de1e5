// The profile (INI) file functions the configuration file was designed on: a document read once,
// sections and keys found without regard to letter case, the first of duplicates winning, a
// missing key giving the caller's default; and a writer that builds the whole file in one pass
// and replaces the old file atomically.
#pragma once

#include "platform/AnsiCodePage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// A text value is read through a 256-character buffer: at most 255 UTF-16 units come back.
constexpr size_t kProfileValueLimit = 255;

// Skips leading blanks, takes an optional sign and the digits after it; 0 for anything else.
// Out-of-range values saturate at the 32-bit limits.
int32_t ParseDecimal(std::string_view text);

// A value as a read gives it back, and so as the next write and read keep it: up to a zero
// byte, taken in `legacyCodePage` when it is not UTF-8, control characters as blanks, cut to
// `limit` UTF-16 units, without surrounding blanks. Applying it twice changes nothing.
std::string ProfileText(std::string_view raw,
                        const std::string& legacyCodePage = kDefaultAnsiCodePage,
                        size_t limit = kProfileValueLimit);

class IniFile {
  public:
    // Parses text with LF or CR LF line ends; a leading UTF-8 byte-order mark is skipped.
    void Parse(std::string_view text);

    // Values that are not valid UTF-8 were written in a legacy code page (iconv's name);
    // kDefaultAnsiCodePage unless set.
    void SetLegacyCodePage(std::string codePage) { legacyCodePage_ = std::move(codePage); }

    // ProfileText of the key's value, or of `def` when the section or key is missing.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t limit = kProfileValueLimit) const;
    // The key's value as ParseDecimal reads it; `def` when the section or key is missing.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;

    bool HasSection(std::string_view section) const;
    // Section names as written in the file, first occurrences only, in file order.
    std::vector<std::string> SectionNames() const;
    // Key names of a section as written, first occurrences only, in file order.
    std::vector<std::string> KeyNames(std::string_view section) const;

  private:
    struct Entry {
        std::string key;   // as written
        std::string lower; // for the lookup
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries; // first occurrences, in file order
        // Built only for long sections (a group's entries); short ones are searched in order.
        std::unordered_map<std::string, size_t> index;
        const Entry* Find(const std::string& lower) const;
        void Add(std::string_view key, std::string_view value);
    };
    const std::string* Find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
    std::string legacyCodePage_ = kDefaultAnsiCodePage;
    std::unordered_map<std::string, size_t> index_; // lower-case name -> first section
};

// Builds INI text: "[section]" lines and "key=value" lines, each ending in CR LF as the
// Windows profile functions write them. Line breaks inside a name or value would split the
// line and forge keys, so they are written as spaces.
class IniWriter {
  public:
    void Section(std::string_view name);
    void Key(std::string_view key, std::string_view value);
    void Key(std::string_view key, int32_t value);

    const std::string& Text() const { return text_; }

  private:
    void Append(std::string_view text);
    std::string text_;
};

} // namespace platform
