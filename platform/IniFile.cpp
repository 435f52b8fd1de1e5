// INI parsing with the profile functions' lookup rules, and the one-pass writer.
#include "platform/IniFile.h"

#include "platform/Utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Wider than IsBlank: it also takes line feed, vertical tab, form feed and carriage return, and is
// used only ahead of a number.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result is a view into the caller's text, valid only as long as that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Only ASCII letters are folded; bytes of other UTF-8 characters pass unchanged, so names
// differing in the case of an accented letter stay distinct.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

} // namespace

// Reading stops at the first character that is not a digit: " -12abc" gives -12 and "abc" gives 0.
int32_t ParseDecimal(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Capping at 2147483648 after each digit keeps the next multiplication far inside 64 bits,
        // however long the number. The cap is one above INT32_MAX so that -2147483648 can still be
        // reached; a positive value is lowered below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

void IniFile::Parse(std::string_view text) {
    sections_.clear();
    index_.clear();
    // Left in place, the mark would hide the '[' of a section header on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // Points into sections_, where a push_back may move the elements; it is therefore set anew
    // after every header that adds one.
    Section* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        // A semicolon starts a comment only at the beginning of a line; later in the line it
        // belongs to the key or value.
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b]" names "a]b", and text after it is
            // dropped. A line with no closing bracket is handled as a key line below.
            const size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                const std::string_view name = Trim(line.substr(1, close - 1));
                // The size before the push_back is the index the new section will get. For a
                // repeated name, emplace changes nothing and the first index stays.
                const auto [it, added] = index_.emplace(Lower(name), sections_.size());
                if (added) {
                    sections_.push_back(Section{std::string(name), {}, {}});
                }
                // A repeated section is ignored as a whole: the first one wins.
                current = added ? &sections_.back() : nullptr;
                continue;
            }
        }
        // Drops keys ahead of the first section as well as those under a repeated one.
        if (current == nullptr) {
            continue;
        }
        // The first equals sign splits the line, so "a=b=c" gives the key "a" with the value
        // "b=c". A line without one becomes a key with an empty value.
        const size_t equals = line.find('=');
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
        current->Add(key, value);
    }
}

// The pointer refers to text inside the document and is good only until the next Load or Parse.
const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
    const auto it = index_.find(Lower(section));
    if (it == index_.end()) {
        return nullptr;
    }
    const Entry* entry = sections_[it->second].Find(Lower(key));
    return entry ? &entry->value : nullptr;
}

const IniFile::Entry* IniFile::Section::Find(const std::string& lower) const {
    // An empty index means that the section is still short; once built, it covers every entry, so
    // a miss there is final.
    if (!index.empty()) {
        const auto it = index.find(lower);
        return it == index.end() ? nullptr : &entries[it->second];
    }
    for (const Entry& entry : entries) {
        if (entry.lower == lower) {
            return &entry;
        }
    }
    return nullptr;
}

void IniFile::Section::Add(std::string_view key, std::string_view value) {
    constexpr size_t kIndexFrom = 16;
    std::string lower = Lower(key);
    if (Find(lower) != nullptr) {
        return; // the first of duplicate keys wins
    }
    entries.push_back(Entry{std::string(key), lower, std::string(value)});
    // The 16th entry triggers indexing of all 16 at once; from the 17th on, each is added as it
    // arrives. Skipping one would make Find miss it.
    if (entries.size() == kIndexFrom) {
        for (size_t i = 0; i < entries.size(); ++i) {
            index.emplace(entries[i].lower, i);
        }
    } else if (entries.size() > kIndexFrom) {
        index.emplace(std::move(lower), entries.size() - 1);
    }
}

std::string ProfileText(std::string_view raw, const std::string& legacyCodePage, size_t limit) {
    // The profile functions hand back zero-terminated text.
    raw = raw.substr(0, raw.find('\0'));
    std::string value = IsValidUtf8(raw) ? std::string(raw) : LegacyToUtf8(raw, legacyCodePage);
    // A writer turns line breaks into blanks; doing the same here, before the cut and the trim,
    // makes what is read exactly what the next save writes and the next load reads.
    for (char& c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    value.resize(Utf16UnitPrefixBytes(value, limit));
    return std::string(Trim(value));
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                               size_t limit) const {
    const std::string* found = Find(section, key);
    return ProfileText(found ? std::string_view(*found) : def, legacyCodePage_, limit);
}

// The default stands in only for a missing key; a key that is present with an empty or non-numeric
// value gives 0.
int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
    const std::string* found = Find(section, key);
    return found ? ParseDecimal(*found) : def;
}

bool IniFile::HasSection(std::string_view section) const {
    return index_.count(Lower(section)) != 0;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& section : sections_) {
        names.push_back(section.name);
    }
    return names;
}

// A missing section and one without keys both give an empty list; HasSection tells them apart.
std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const auto it = index_.find(Lower(section));
    if (it != index_.end()) {
        for (const Entry& entry : sections_[it->second].entries) {
            names.push_back(entry.key);
        }
    }
    return names;
}

// Each line-break character becomes its own space, so a CR LF pair inside a value turns into two.
void IniWriter::Append(std::string_view text) {
    for (const char c : text) {
        text_.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
}

// Has to come before the section's keys, since Parse drops keys that precede any header. Names are
// not checked for repeats, and on reading only the first section of a name counts.
void IniWriter::Section(std::string_view name) {
    text_.push_back('[');
    Append(name);
    text_.append("]\r\n");
}

void IniWriter::Key(std::string_view key, std::string_view value) {
    Append(key);
    text_.push_back('=');
    Append(value);
    text_.append("\r\n");
}

// The number is written in plain decimal with a minus sign if negative, a form ParseDecimal reads
// back to the same value.
void IniWriter::Key(std::string_view key, int32_t value) {
    Key(key, std::to_string(value));
}

} // namespace platform
