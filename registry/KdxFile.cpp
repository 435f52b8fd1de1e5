// Reading and writing the .kdx sections in their fixed order, with the file's conversions.
#include "registry/KdxFile.h"

#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kMonitor = "MONITOR";
constexpr const char* kOptions = "OPTIONS";
constexpr const char* kGeneral = "GENERAL";
constexpr size_t kLoginIdLimit = 15;
// One byte less than the 16-byte block, so an encoded password is always followed by a zero byte.
constexpr size_t kPasswordBytes = 15;

// The format must take exactly one int. Text beyond 31 characters would be cut; the longest one
// used here, "Password %d" with a full negative int32, needs 20.
std::string Numbered(const char* format, int32_t index) {
    char text[32];
    std::snprintf(text, sizeof text, format, index);
    return text;
}

// The MONITOR values and IP search options are read as text, then converted.
int32_t ReadDecimal(const platform::IniFile& ini, const char* section, const char* key,
                    int32_t def) {
    return platform::ParseDecimal(ini.GetString(section, key, std::to_string(def)));
}

// The indexes below `count` whose name, `prefix` then the index as "%04d", is present
// (case-insensitively), ascending. The file's own counts may be huge or wrong: walking only
// the names present gives the same result as asking for every index up to the count.
std::vector<int32_t> PresentIndexes(const std::vector<std::string>& names, std::string_view prefix,
                                    int32_t count) {
    std::vector<int32_t> indexes;
    for (const std::string& name : names) {
        // Demands one to ten characters after the prefix. Ten digits are enough for the largest
        // int32, and the cap keeps the sum below within int64.
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) {
            continue;
        }
        bool match = true;
        for (size_t i = 0; i < prefix.size() && match; ++i) {
            const char c = name[i];
            // Only the name is folded to lower case, so callers must pass the prefix in lower
            // case.
            match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == prefix[i];
        }
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        int64_t value = 0;
        for (const char c : digits) {
            match = match && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        // This bound also makes the cast to int32 below exact. A count of zero or less leaves no
        // index, whatever the file contains.
        if (!match || value >= count) {
            continue;
        }
        const auto index = static_cast<int32_t>(value);
        // Accepts only the spelling the readers will ask for. With "server_", the name server_0012
        // gives 12, while server_12 and server_00012 are skipped because 12 is formatted as 0012;
        // server_12345 is accepted.
        if (Numbered("%04d", index) == digits) {
            indexes.push_back(index);
        }
    }
    // Names come in the order of the section or key list; sorting makes servers, groups and
    // entries follow their numbers instead.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void ReadServers(const platform::IniFile& ini, uint32_t mask, ServerList& servers,
                 Group& rootGroup) {
    const int32_t count = ini.GetInt(kGeneral, "Server Count", 0);
    for (const int32_t i : PresentIndexes(ini.SectionNames(), "server_", count)) {
        const std::string section = Numbered("SERVER_%04d", i);
        ServerUserFields fields;
        fields.serverName = ini.GetString(section, "Server Name", "");
        // A section without a name is passed over without ending the loop, so a gap in the
        // numbering does not hide later servers.
        if (fields.serverName.empty()) {
            continue;
        }
        fields.address = ini.GetString(section, "Address", "");
        fields.basePort = ini.GetString(section, "Port Number", "");
        fields.httpPort = ini.GetString(section, "HTTP Port Number", "");
        fields.loginId = ini.GetString(section, "ID", "", kLoginIdLimit);
        std::array<int32_t, 4> words{};
        for (int32_t w = 0; w < 4; ++w) {
            // The keys count from 1 and the words from 0: "Password 1" fills words[0].
            words[w] =
                platform::ParseDecimal(ini.GetString(section, Numbered("Password %d", w + 1), ""));
        }
        fields.password = DecodePasswordWords(words, mask);
        fields.connectEnabled = ini.GetInt(section, "Connection Checked", 0) != 0 ? 1 : 0;

        auto record = std::make_shared<ServerRecord>();
        SetUserFields(*record, fields);
        servers.Add(record);
        // The root group is filled alongside the server list. A name that occurs twice enters it
        // once, since AddServerName turns down duplicates.
        rootGroup.AddServerName(fields.serverName);
    }
}

void ReadGroups(const platform::IniFile& ini, GroupList& groups) {
    const int32_t count = ini.GetInt(kGeneral, "Group Count", 0);
    for (const int32_t i : PresentIndexes(ini.SectionNames(), "group_", count)) {
        const std::string section = Numbered("GROUP_%04d", i);
        std::string name = ini.GetString(section, "Group Name", "");
        if (name.empty()) {
            continue;
        }
        auto group = std::make_unique<Group>(std::move(name));
        const int32_t entries = ini.GetInt(section, "Entry Count", 0);
        // The prefix ends with the space that separates it from the number. Entry Count limits the
        // indexes just as Group Count limits the sections.
        for (const int32_t j : PresentIndexes(ini.KeyNames(section), "entry ", entries)) {
            const std::string member = ini.GetString(section, Numbered("Entry %04d", j), "");
            if (!member.empty()) {
                group->AddServerName(member);
            }
        }
        // A named group is kept even when none of its entries could be read.
        groups.Add(std::move(group));
    }
}

} // namespace

// Packs the password into 16 zero-filled bytes, four to a word, and XORs each word with the mask.
// DecodePasswordWords reverses this only with the same mask. Bytes beyond the 15-byte limit are
// lost.
std::array<int32_t, 4> EncodePasswordWords(const std::string& password, uint32_t mask) {
    std::array<uint8_t, 16> block{};
    std::memcpy(block.data(), password.data(), platform::Utf8PrefixBytes(password, kPasswordBytes));
    std::array<int32_t, 4> words{};
    for (size_t w = 0; w < 4; ++w) {
        // Shifts put the first byte lowest whatever the machine's byte order, so the file is
        // portable. For "AB" the first word is 0x00004241, and an example mask of 0xFF turns it
        // into 0x000042BE.
        const uint32_t word = static_cast<uint32_t>(block[w * 4]) |
                              static_cast<uint32_t>(block[w * 4 + 1]) << 8 |
                              static_cast<uint32_t>(block[w * 4 + 2]) << 16 |
                              static_cast<uint32_t>(block[w * 4 + 3]) << 24;
        // A word with its top bit set becomes negative and is written as a negative decimal; the
        // cast back to uint32_t in the decoder restores the same bits.
        words[w] = static_cast<int32_t>(word ^ mask);
    }
    return words;
}

std::string DecodePasswordWords(const std::array<int32_t, 4>& words, uint32_t mask) {
    char block[16];
    for (size_t w = 0; w < 4; ++w) {
        const uint32_t word = static_cast<uint32_t>(words[w]) ^ mask;
        for (size_t b = 0; b < 4; ++b) {
            // Takes the lowest byte first, mirroring the encoder: 0x000042BE with mask 0xFF
            // becomes 0x00004241 and yields A, B and two zero bytes.
            block[w * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
        }
    }
    // The first zero byte ends the password, so the padding is dropped and whatever follows it is
    // ignored.
    const void* zero = std::memchr(block, 0, sizeof block);
    if (zero) {
        return std::string(block, static_cast<const char*>(zero) - block);
    }
    // A damaged block without a terminator: at most 15 bytes, never half a character.
    const std::string_view text(block, sizeof block);
    return std::string(text.substr(0, platform::Utf8PrefixBytes(text, kPasswordBytes)));
}

KdxReadStatus ReadKdxFile(const std::string& path, KdxScope scope, ServerList& servers,
                          Group& rootGroup, GroupList& groups, KdxSettings& settings) {
    platform::IniFile ini;
    ini.SetLegacyCodePage(settings.legacyCodePage);
    std::string text;
    const platform::FileReadStatus read = platform::ReadRegularFile(path, kMaxKdxBytes, text);
    ini.Parse(text);

    if (scope == KdxScope::Full) {
        KdxLayout& layout = settings.layout;
        layout.left = ReadDecimal(ini, kMonitor, "left", 0);
        layout.top = ReadDecimal(ini, kMonitor, "top", 0);
        layout.right = ReadDecimal(ini, kMonitor, "right", 0);
        layout.bottom = ReadDecimal(ini, kMonitor, "bottom", 0);
        layout.hzMode = ReadDecimal(ini, kMonitor, "hz_mode", 0);
        layout.hzPos = ReadDecimal(ini, kMonitor, "hz_pos", 0);
        layout.vtMode = ReadDecimal(ini, kMonitor, "vt_mode", -1);
        layout.vtPos = ReadDecimal(ini, kMonitor, "vt_pos", 0);
    }
    settings.options.ddnsServerIp = ini.GetString(kOptions, "DDNS Server IP", "");
    if (scope == KdxScope::Full) {
        settings.options.ipSearchOption = ReadDecimal(ini, kOptions, "IP Search Option", 0);
        const int32_t option2 = ReadDecimal(ini, kOptions, "IP Search Option2", 1);
        settings.options.ipSearchOption2 = option2 == 0 ? 1 : option2;
    }
    const size_t serversBefore = servers.Size();
    const size_t groupsBefore = groups.Size();
    ReadServers(ini, settings.passwordMask, servers, rootGroup);
    ReadGroups(ini, groups);
    switch (read) {
    case platform::FileReadStatus::Read:
        break;
    case platform::FileReadStatus::Missing:
        return KdxReadStatus::Missing;
    case platform::FileReadStatus::TooLarge:
        return KdxReadStatus::TooLarge;
    case platform::FileReadStatus::Unreadable:
    case platform::FileReadStatus::NotRegular:
    case platform::FileReadStatus::Failed:
        return KdxReadStatus::Unreadable;
    }
    const bool yieldedNothing = servers.Size() == serversBefore && groups.Size() == groupsBefore;
    // A configuration saved with no servers and no groups says so in its counts.
    const bool savedEmpty = ini.HasSection(kGeneral) &&
                            ini.GetInt(kGeneral, "Server Count", 0) == 0 &&
                            ini.GetInt(kGeneral, "Group Count", 0) == 0;
    if (!text.empty() && yieldedNothing && !savedEmpty) {
        return KdxReadStatus::Damaged;
    }
    return KdxReadStatus::Read;
}

bool KeepDamagedKdxFile(const std::string& path, std::string& kept, std::string* error) {
    kept.clear();
    std::string content;
    const platform::FileReadStatus read = platform::ReadRegularFile(path, kMaxKdxBytes, content);
    if (read == platform::FileReadStatus::Missing) {
        return true; // gone meanwhile: nothing is saved over
    }
    if (read != platform::FileReadStatus::Read) {
        if (error) {
            *error = "cannot read " + path + " to keep it";
        }
        return false;
    }
    // A folder crowded with kept copies is no reason to loop for long.
    constexpr int kMaxKeptCopies = 1000;
    for (int n = 0; n < kMaxKeptCopies; ++n) {
        const std::string name = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        switch (platform::WriteNewFileAtomically(name, content, error)) {
        case platform::NewFileResult::Written:
            kept = name;
            return true;
        case platform::NewFileResult::Exists:
            continue;
        case platform::NewFileResult::Failed:
            return false;
        }
    }
    if (error) {
        *error = "too many kept copies beside " + path;
    }
    return false;
}

std::string KdxServerName(std::string_view name) {
    return platform::ProfileText(name);
}

// The root group is not a parameter because it needs no section of its own: ReadServers rebuilds
// it from the server names.
std::string BuildKdxText(KdxScope scope, const ServerList& servers, const GroupList& groups,
                         const KdxSettings& settings) {
    // One snapshot serves both the count and the sections, so the two agree even if the list
    // changes meanwhile.
    const std::vector<ServerRecordPtr> records = servers.Snapshot();
    platform::IniWriter out;
    if (scope == KdxScope::Full) {
        const KdxLayout& layout = settings.layout;
        out.Section(kMonitor);
        out.Key("left", layout.left);
        out.Key("top", layout.top);
        out.Key("right", layout.right);
        out.Key("bottom", layout.bottom);
        out.Key("hz_mode", layout.hzMode);
        out.Key("hz_pos", layout.hzPos);
        out.Key("vt_mode", layout.vtMode);
        out.Key("vt_pos", layout.vtPos);
    }
    out.Section(kOptions);
    out.Key("DDNS Server IP", settings.options.ddnsServerIp);
    out.Key("Internet Explorer Path", settings.options.browserPath);
    if (scope == KdxScope::Full) {
        out.Key("IP Search Option", settings.options.ipSearchOption);
        out.Key("IP Search Option2", settings.options.ipSearchOption2);
    }
    out.Section(kGeneral);
    // The reader ignores indexes at or above these counts, so they must match the sections written
    // below.
    out.Key("Server Count", static_cast<int32_t>(records.size()));
    out.Key("Group Count", static_cast<int32_t>(groups.Size()));

    for (size_t i = 0; i < records.size(); ++i) {
        const ServerUserFields fields = GetUserFields(*records[i]);
        // Numbers run from 0 without gaps: with three servers the last section is SERVER_0002,
        // just below the count of 3.
        out.Section(Numbered("SERVER_%04d", static_cast<int32_t>(i)));
        out.Key("Server Name", fields.serverName);
        out.Key("Address", fields.address);
        out.Key("Port Number", fields.basePort);
        out.Key("HTTP Port Number", fields.httpPort);
        out.Key("ID", fields.loginId);
        const std::array<int32_t, 4> words =
            EncodePasswordWords(fields.password, settings.passwordMask);
        for (int32_t w = 0; w < 4; ++w) {
            out.Key(Numbered("Password %d", w + 1), words[w]);
        }
        out.Key("Connection Checked", fields.connectEnabled ? "1" : "0");
    }
    for (size_t i = 0; i < groups.Size(); ++i) {
        const Group& group = *groups.At(i);
        out.Section(Numbered("GROUP_%04d", static_cast<int32_t>(i)));
        out.Key("Group Name", group.name);
        const std::vector<std::string>& names = group.ServerNames();
        out.Key("Entry Count", static_cast<int32_t>(names.size()));
        for (size_t j = 0; j < names.size(); ++j) {
            // Entries are numbered from 0 in member order, which is how ReadGroups restores that
            // order.
            out.Key(Numbered("Entry %04d", static_cast<int32_t>(j)), names[j]);
        }
    }
    return out.Text();
}

bool WriteKdxFile(const std::string& path, KdxScope scope, const ServerList& servers,
                  const GroupList& groups, const KdxSettings& settings, std::string* error) {
    // The full text is built before the write begins.
    return platform::WriteFileAtomically(path, BuildKdxText(scope, servers, groups, settings),
                                         error);
}
