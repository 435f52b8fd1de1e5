#include "registry/KdxFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns, which the byte comparisons depend on. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file and closes it before returning, so that a Read right after it sees all
// the bytes. Zero bytes in text are written like any others.
void WriteRaw(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Callers fill the fields with a braced list, so the values stand in member order: name, address,
// base port, HTTP port, ID, password, connect flag.
ServerRecordPtr Server(const ServerUserFields& fields) {
    auto r = std::make_shared<ServerRecord>();
    SetUserFields(*r, fields);
    return r;
}

// The words a password is stored as with our default mask, as they appear in a file.
std::string PasswordKeys(const std::string& password, const char* eol) {
    const auto words = EncodePasswordWords(password, kDefaultPasswordMask);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Keys count from 1 while the array counts from 0. The words are signed, so a word with
        // its top bit set is written as a negative number.
        text += "Password " + std::to_string(i + 1) + "=" + std::to_string(words[i]) + eol;
    }
    return text;
}

class KdxFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters inside this string, so the folder name is taken from
        // it only after the call.
        std::string pattern = (fs::temp_directory_path() / "velmoor-kdx-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "Velmoor.kdx";
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool Read(KdxScope scope = KdxScope::Full) {
        return ReadKdxFile(file_.string(), scope, servers_, root_, groups_, settings_) ==
               KdxReadStatus::Read;
    }
    std::vector<ServerUserFields> Fields() const {
        std::vector<ServerUserFields> all;
        for (const ServerRecordPtr& r : servers_.Snapshot()) {
            all.push_back(GetUserFields(*r));
        }
        return all;
    }

    fs::path dir_;
    fs::path file_;
    ServerList servers_;
    Group root_;
    GroupList groups_;
    KdxSettings settings_;
};

// Writes, reads and writes again. Comparing values finds what the reader loses, and comparing the
// two files byte by byte finds what the writer does not reproduce.
TEST_F(KdxFile, RoundTripKeepsDataAndBytes) {
    ServerList servers;
    servers.Add(Server({"Lobby", "192.168.0.10", "2222", "80", "admin", "9876", 1}));
    servers.Add(Server({"Gate \xC3\xA4", "cam.example", "3333", "8080", "user", "", 0}));
    // Fifteen bytes is the longest password that survives storing.
    servers.Add(Server({"Yard", "10.1.2.3", "2222", "80", "id", "abcdefghijklmno", 1}));
    GroupList groups;
    Group* outside = groups.Add(std::make_unique<Group>("Outside"));
    outside->AddServerName("Gate \xC3\xA4");
    outside->AddServerName("Yard");
    // No server has this name. The reader must keep such a member and not drop it for lack of a
    // record.
    outside->AddServerName("Removed long ago");
    groups.Add(std::make_unique<Group>("Empty"));
    KdxSettings settings;
    // In member order: left, top, right, bottom, then mode and position for hz and for vt. The -1
    // shows that negative values survive.
    settings.layout = KdxLayout{10, 20, 830, 620, -1, 300, 1, 0};
    settings.options = KdxOptions{"10.0.0.53", "/usr/bin/firefox", 1, 2};

    std::string error;
    ASSERT_TRUE(WriteKdxFile(file_.string(), KdxScope::Full, servers, groups, settings, &error))
        << error;
    const std::string first = ReadAll(file_);
    ASSERT_TRUE(Read());

    const std::vector<ServerUserFields> read = Fields();
    ASSERT_EQ(read.size(), 3u);
    const std::vector<ServerRecordPtr> written = servers.Snapshot();
    for (size_t i = 0; i < read.size(); ++i) {
        const ServerUserFields w = GetUserFields(*written[i]);
        EXPECT_EQ(read[i].serverName, w.serverName);
        EXPECT_EQ(read[i].address, w.address);
        EXPECT_EQ(read[i].basePort, w.basePort);
        EXPECT_EQ(read[i].httpPort, w.httpPort);
        EXPECT_EQ(read[i].loginId, w.loginId);
        EXPECT_EQ(read[i].password, w.password);
        EXPECT_EQ(read[i].connectEnabled, w.connectEnabled);
    }
    // The file has no section for root_; reading fills it with the name of each loaded server.
    EXPECT_EQ(root_.ServerNames(), (std::vector<std::string>{"Lobby", "Gate \xC3\xA4", "Yard"}));
    ASSERT_EQ(groups_.Size(), 2u);
    EXPECT_EQ(groups_.At(0)->name, "Outside");
    EXPECT_EQ(groups_.At(0)->ServerNames(), outside->ServerNames());
    EXPECT_EQ(groups_.At(1)->name, "Empty");
    EXPECT_TRUE(groups_.At(1)->ServerNames().empty());
    EXPECT_EQ(settings_.layout.right, 830);
    EXPECT_EQ(settings_.layout.hzMode, -1);
    EXPECT_EQ(settings_.layout.hzPos, 300);
    EXPECT_EQ(settings_.layout.vtMode, 1);
    EXPECT_EQ(settings_.options.ddnsServerIp, "10.0.0.53");
    EXPECT_EQ(settings_.options.ipSearchOption, 1);
    EXPECT_EQ(settings_.options.ipSearchOption2, 2);

    // Reading does not restore the browser path, so it is copied over by hand. Without this the
    // second file would differ in that one line.
    settings_.options.browserPath = settings.options.browserPath;
    ASSERT_TRUE(WriteKdxFile(file_.string(), KdxScope::Full, servers_, groups_, settings_, &error));
    EXPECT_EQ(ReadAll(file_), first);
}

TEST_F(KdxFile, WritesSectionsAndKeysInOrder) {
    ServerList servers;
    servers.Add(Server({"cam", "10.0.0.1", "2222", "80", "admin", "9876", 1}));
    GroupList groups;
    // The call can be chained because Add returns a pointer to the group that the list now owns.
    groups.Add(std::make_unique<Group>("g"))->AddServerName("cam");
    // Left at their defaults, vt_mode is -1 and IP Search Option2 is 1, while the other numbers
    // are 0. The expected text below relies on that.
    KdxSettings settings;
    settings.options.browserPath = "/usr/bin/xdg-open";
    EXPECT_EQ(BuildKdxText(KdxScope::Full, servers, groups, settings),
              "[MONITOR]\r\nleft=0\r\ntop=0\r\nright=0\r\nbottom=0\r\n"
              "hz_mode=0\r\nhz_pos=0\r\nvt_mode=-1\r\nvt_pos=0\r\n"
              "[OPTIONS]\r\nDDNS Server IP=\r\nInternet Explorer Path=/usr/bin/xdg-open\r\n"
              "IP Search Option=0\r\nIP Search Option2=1\r\n"
              "[GENERAL]\r\nServer Count=1\r\nGroup Count=1\r\n"
              "[SERVER_0000]\r\nServer Name=cam\r\nAddress=10.0.0.1\r\nPort Number=2222\r\n"
              "HTTP Port Number=80\r\nID=admin\r\n" +
                  PasswordKeys("9876", "\r\n") +
                  "Connection Checked=1\r\n"
                  "[GROUP_0000]\r\nGroup Name=g\r\nEntry Count=1\r\nEntry 0000=cam\r\n");
    // An empty password is stored as four words too, never as missing keys.
    servers.Add(Server({"open", "10.0.0.2", "2222", "80", "admin", "", 0}));
    EXPECT_NE(BuildKdxText(KdxScope::Full, servers, groups, settings)
                  .find("[SERVER_0001]\r\nServer Name=open\r\nAddress=10.0.0.2\r\n"
                        "Port Number=2222\r\nHTTP Port Number=80\r\nID=admin\r\n" +
                        PasswordKeys("", "\r\n") + "Connection Checked=0\r\n"),
              std::string::npos);
    // Save as: no MONITOR section and no IP search options.
    EXPECT_EQ(BuildKdxText(KdxScope::ServersAndOptions, ServerList(), GroupList(), settings),
              "[OPTIONS]\r\nDDNS Server IP=\r\nInternet Explorer Path=/usr/bin/xdg-open\r\n"
              "[GENERAL]\r\nServer Count=0\r\nGroup Count=0\r\n");
}

// Section and key names match in any letter case, and blanks around a value are ignored, so "Top=
// 12" gives 12. The file leaves out several keys and holds values that are too long, to show what
// each becomes.
TEST_F(KdxFile, ReadsAFileWrittenOnWindows) {
    const std::string longAddress(300, 'h');
    WriteRaw(file_, "[monitor]\r\nLEFT=-8\r\nTop= 12\r\nright=800\r\nbottom=600\r\n"
                    "hz_mode=1\r\nhz_pos=0\r\nvt_pos=-40\r\n"
                    "[Options]\r\nddns server ip=10.9.8.7\r\n"
                    "Internet Explorer Path=C:\\Program Files\\Internet Explorer\\iexplore.exe\r\n"
                    "IP Search Option=1\r\nIP Search Option2=0\r\n"
                    "[General]\r\nserver count=4\r\nGROUP COUNT=2\r\n"
                    "[server_0000]\r\nSERVER NAME=Lobby\r\naddress=192.168.0.10\r\n"
                    "ID=abcdefghijklmnopqrst\r\n" +
                        PasswordKeys("9876", "\r\n") +
                        "connection checked=5\r\n"
                        "[SERVER_0001]\r\nServer Name=\r\nAddress=10.0.0.2\r\n"
                        "[SERVER_0002]\r\nServer Name=Long\r\nAddress=" +
                        longAddress +
                        "\r\nPort Number=2222\r\n"
                        "[SERVER_0003]\r\nServer Name=NoPassword\r\n"
                        "[GROUP_0000]\r\nGroup Name=Main\r\nEntry Count=3\r\n"
                        "Entry 0000=Lobby\r\nentry 0001=Ghost\r\nEntry 0002=Lobby\r\n"
                        "Entry 0003=Beyond count\r\n"
                        "[GROUP_0001]\r\nGroup Name=\r\nEntry Count=1\r\nEntry 0000=Lobby\r\n");
    ASSERT_TRUE(Read());

    EXPECT_EQ(settings_.layout.left, -8);
    EXPECT_EQ(settings_.layout.top, 12);
    EXPECT_EQ(settings_.layout.hzMode, 1);
    EXPECT_EQ(settings_.layout.hzPos, 0);
    EXPECT_EQ(settings_.layout.vtMode, -1); // missing
    EXPECT_EQ(settings_.layout.vtPos, -40);
    EXPECT_EQ(settings_.options.ddnsServerIp, "10.9.8.7");
    EXPECT_EQ(settings_.options.browserPath, ""); // never read
    EXPECT_EQ(settings_.options.ipSearchOption, 1);
    EXPECT_EQ(settings_.options.ipSearchOption2, 1); // a stored 0 reads as 1

    const std::vector<ServerUserFields> read = Fields();
    // Four sections are counted but three servers come back: SERVER_0001 has an empty name and is
    // skipped without ending the loop over the others.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].serverName, "Lobby");
    EXPECT_EQ(read[0].address, "192.168.0.10");
    // A missing port stays empty here, unlike in the XML camera list, where the import fills in
    // 2222.
    EXPECT_EQ(read[0].basePort, "");
    EXPECT_EQ(read[0].loginId, "abcdefghijklmno");
    EXPECT_EQ(read[0].password, "9876");
    // The flag is reduced to 0 or 1: the stored 5 reads as 1, and the missing key of the next
    // server as 0.
    EXPECT_EQ(read[0].connectEnabled, 1);
    EXPECT_EQ(read[1].serverName, "Long");
    // The address had 300 characters and is cut to 255.
    EXPECT_EQ(read[1].address, std::string(255, 'h'));
    EXPECT_EQ(read[1].connectEnabled, 0);
    EXPECT_EQ(read[2].serverName, "NoPassword");
    // Missing password words are 0 before decoding: the mask's own bytes, no terminator.
    EXPECT_EQ(read[2].password, DecodePasswordWords({0, 0, 0, 0}, kDefaultPasswordMask));

    // The second group is dropped because its name is empty, although it has a valid entry.
    ASSERT_EQ(groups_.Size(), 1u);
    EXPECT_EQ(groups_.At(0)->name, "Main");
    // Of the four entries, the repeated Lobby is taken once and Entry 0003 lies beyond the count
    // of 3. Ghost stays although no server has that name.
    EXPECT_EQ(groups_.At(0)->ServerNames(), (std::vector<std::string>{"Lobby", "Ghost"}));
    EXPECT_EQ(root_.ServerNames(), (std::vector<std::string>{"Lobby", "Long", "NoPassword"}));
}

TEST_F(KdxFile, MissingFileReadsAsEmptyWithDefaults) {
    // Values other than the defaults, so that the checks below prove that a failed read resets the
    // settings and does not merely leave them alone.
    settings_.layout.vtMode = 5;
    settings_.options.ipSearchOption2 = 7;
    EXPECT_FALSE(Read());
    EXPECT_EQ(servers_.Size(), 0u);
    EXPECT_EQ(groups_.Size(), 0u);
    EXPECT_EQ(settings_.layout.vtMode, -1);
    EXPECT_EQ(settings_.layout.hzMode, 0);
    EXPECT_EQ(settings_.layout.hzPos, 0);
    EXPECT_EQ(settings_.options.ipSearchOption, 0);
    EXPECT_EQ(settings_.options.ipSearchOption2, 1);
    // A folder in the file's place is unreadable too.
    fs::create_directory(file_);
    EXPECT_FALSE(Read());
    EXPECT_EQ(servers_.Size(), 0u);
}

TEST_F(KdxFile, OpenReadsNoLayoutAndNoSearchOptions) {
    WriteRaw(file_, "[MONITOR]\nleft=99\n[OPTIONS]\nDDNS Server IP=1.2.3.4\nIP Search Option=1\n"
                    "[GENERAL]\nServer Count=1\n[SERVER_0000]\nServer Name=a\n");
    // Both values differ from those in the file, so they show that this scope leaves the fields
    // untouched and does not reset them. The DDNS address in the same OPTIONS section is still
    // read.
    settings_.layout.left = 5;
    settings_.options.ipSearchOption = 0;
    ASSERT_TRUE(Read(KdxScope::ServersAndOptions));
    EXPECT_EQ(settings_.layout.left, 5);
    EXPECT_EQ(settings_.options.ipSearchOption, 0);
    EXPECT_EQ(settings_.options.ddnsServerIp, "1.2.3.4");
    EXPECT_EQ(servers_.Size(), 1u);
}

// The count is an upper bound on section numbers, not a promise that they exist. With a count of 3
// and sections 0 and 2, both are read; with a count of 2, section 2 is ignored. Servers come in
// order of number, not of appearance, so "huge" gives a before b. A count of 2147483647 must not
// lead to that many lookups. Numbers have at least four digits, padded with zeros to exactly four
// when smaller: SERVER_1 and SERVER_00001 are not recognised, while a blank before the bracket
// does no harm.
TEST_F(KdxFile, CountsAgainstSectionsPresent) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"gap",
         "[GENERAL]\nServer Count=3\n[SERVER_0000]\nServer Name=a\n"
         "[SERVER_0002]\nServer Name=c\n",
         {"a", "c"}},
        {"fewer",
         "[GENERAL]\nServer Count=2\n[SERVER_0000]\nServer Name=a\n"
         "[SERVER_0001]\nServer Name=b\n[SERVER_0002]\nServer Name=c\n",
         {"a", "b"}},
        {"huge",
         "[GENERAL]\nServer Count=2147483647\n[SERVER_0001]\nServer Name=b\n"
         "[SERVER_0000]\nServer Name=a\n[SERVER_12345]\nServer Name=e\n",
         {"a", "b", "e"}},
        {"negative", "[GENERAL]\nServer Count=-1\n[SERVER_0000]\nServer Name=a\n", {}},
        {"other spellings",
         "[GENERAL]\nServer Count=20\n[SERVER_1]\nServer Name=x\n"
         "[SERVER_00001]\nServer Name=y\n[SERVER_-001]\nServer Name=z\n"
         "[SERVER_0001 ]\nServer Name=b\n",
         {"b"}},
    };
    for (const Case& c : cases) {
        WriteRaw(file_, c.text);
        // Only servers_ is emptied, since the names compared below come from there alone.
        servers_.DeleteAll();
        Read();
        std::vector<std::string> names;
        for (const ServerUserFields& f : Fields()) {
            names.push_back(f.serverName);
        }
        EXPECT_EQ(names, c.servers) << c.name;
    }
}

// The file's own sections decide, not the count: a section repeated in another letter case is
// the first one only, while two sections naming the same server give two records.
TEST_F(KdxFile, RepeatedSectionsAndNames) {
    WriteRaw(file_, "[GENERAL]\nServer Count=3\n[SERVER_0000]\nServer Name=a\n"
                    "[server_0000]\nServer Name=repeat\n[SERVER_0001]\nServer Name=a\n"
                    "[SERVER_0002]\nServer Name=b\n");
    Read();
    std::vector<std::string> names;
    for (const ServerUserFields& f : Fields()) {
        names.push_back(f.serverName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b"}));
    // The two records named a leave one entry, because a group keeps a name once.
    EXPECT_EQ(root_.ServerNames(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(KdxFile, IdIsCutToFifteenCharacters) {
    struct Case {
        std::string id;
        std::string read;
    };
    // Each of these characters takes two bytes but one UTF-16 unit, so 15 of the 20 fit and 30
    // bytes are kept. A limit counted in bytes would keep only seven.
    std::string umlauts;
    for (int i = 0; i < 20; ++i) {
        umlauts += "\xC3\xA4";
    }
    // Seven characters outside the BMP take 14 of the 15 UTF-16 units; the eighth is dropped.
    std::string astral;
    for (int i = 0; i < 8; ++i) {
        astral += "\xF0\x9F\x98\x80";
    }
    const Case cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {umlauts, umlauts.substr(0, 30)},
        {astral, astral.substr(0, 28)},
    };
    for (const Case& c : cases) {
        WriteRaw(file_,
                 "[GENERAL]\nServer Count=1\n[SERVER_0000]\nServer Name=s\nID=" + c.id + "\n");
        servers_.DeleteAll();
        Read();
        ASSERT_EQ(Fields().size(), 1u);
        EXPECT_EQ(Fields()[0].loginId, c.read) << c.id;
    }
}

// Section numbers are not kept in memory. After loading sections 0 and 2 the writer numbers the
// records anew, so c moves to SERVER_0001 and the count becomes 2.
TEST_F(KdxFile, GapsAreClosedOnTheNextSave) {
    WriteRaw(file_, "[GENERAL]\nServer Count=3\n[SERVER_0000]\nServer Name=a\n"
                    "[SERVER_0002]\nServer Name=c\n");
    Read();
    const std::string text = BuildKdxText(KdxScope::Full, servers_, groups_, settings_);
    EXPECT_NE(text.find("Server Count=2\r\n"), std::string::npos);
    EXPECT_NE(text.find("[SERVER_0001]\r\nServer Name=c\r\n"), std::string::npos);
    EXPECT_EQ(text.find("[SERVER_0002]"), std::string::npos);
}

// Entries follow the same rule as servers: the count only limits, and the number sets the order.
// That is why e1 comes before e5 although the file has them the other way round, and why a count
// of 0 hides an existing entry.
TEST_F(KdxFile, HugeGroupAndEntryCountsReadOnlyWhatIsThere) {
    WriteRaw(file_, "[GENERAL]\nGroup Count=2147483647\n"
                    "[GROUP_0000]\nGroup Name=g\nEntry Count=2147483647\n"
                    "Entry 0005=e5\nEntry 0001=e1\n"
                    "[GROUP_0001]\nGroup Name=h\nEntry Count=0\nEntry 0000=ignored\n");
    Read();
    ASSERT_EQ(groups_.Size(), 2u);
    EXPECT_EQ(groups_.At(0)->ServerNames(), (std::vector<std::string>{"e1", "e5"}));
    EXPECT_TRUE(groups_.At(1)->ServerNames().empty());
}

TEST_F(KdxFile, TruncatedFileKeepsWhatWasComplete) {
    ServerList servers;
    servers.Add(Server({"first", "10.0.0.1", "2222", "80", "admin", "pw", 1}));
    servers.Add(Server({"second", "10.0.0.2", "2222", "80", "admin", "pw", 1}));
    const std::string text = BuildKdxText(KdxScope::Full, servers, GroupList(), settings_);
    // Cuts inside the key "Server Name" of the second server. The count still says 2 and the
    // section header is there, but the broken key gives no name, so that server is skipped and the
    // first one stays complete.
    const size_t cut =
        text.find("[SERVER_0001]") + std::string("[SERVER_0001]\r\nServer Na").size();
    WriteRaw(file_, text.substr(0, cut));
    ASSERT_TRUE(Read());
    const std::vector<ServerUserFields> read = Fields();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].serverName, "first");
    EXPECT_EQ(read[0].password, "pw");
}

TEST_F(KdxFile, BinaryFileReadsAsEmpty) {
    std::string junk;
    for (int i = 0; i < 65536; ++i) {
        // The unsigned product wraps around and its top byte is kept, which gives the same mixed
        // bytes on each run, so a failure can be repeated.
        junk.push_back(static_cast<char>((i * 2654435761u) >> 24));
    }
    WriteRaw(file_, junk);
    Read();
    EXPECT_EQ(servers_.Size(), 0u);
    EXPECT_EQ(groups_.Size(), 0u);
    EXPECT_EQ(settings_.layout.vtMode, -1);
}

TEST_F(KdxFile, FailedSaveIsReportedAndOldFileStays) {
    const std::string old = "[GENERAL]\r\nServer Count=0\r\n";
    WriteRaw(file_, old);
    ServerList servers;
    // Fifty sections are far more than the 64 bytes allowed below, so the write is certain to hit
    // the limit.
    for (int i = 0; i < 50; ++i) {
        servers.Add(Server({"s" + std::to_string(i), "10.0.0.1", "2222", "80", "a", "b", 1}));
    }
    // A file-size limit stands in for a full disk.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. When it is ignored, a write past the limit returns
    // an error, which the writer can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
    // special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is stored and checked later, because the limit applies to whatever file this
    // process writes and has to be lifted before gtest reports anything.
    const bool ok =
        WriteKdxFile(file_.string(), KdxScope::Full, servers, GroupList(), settings_, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    // The old content is whole, so the writer must not truncate the target before the new text is
    // completely written.
    EXPECT_EQ(ReadAll(file_), old);

    // Missing parent folders are not created; the save fails.
    EXPECT_FALSE(WriteKdxFile((dir_ / "missing" / "x.kdx").string(), KdxScope::Full, servers,
                              GroupList(), settings_, &error));
}

TEST_F(KdxFile, SavedFileIsPrivate) {
    WriteRaw(file_, "");
    ::chmod(file_.c_str(), 0644);
    // The file existed with mode 0644, and saving must tighten it rather than keep the old mode.
    // Passing a null error pointer is allowed when the reason is not wanted.
    ASSERT_TRUE(WriteKdxFile(file_.string(), KdxScope::Full, ServerList(), GroupList(), settings_,
                             nullptr));
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Written as they are, the breaks would end the value after "evil" and turn the rest into a
// section and a key of their own.
TEST_F(KdxFile, LineBreaksInNamesCannotForgeSections) {
    ServerList servers;
    servers.Add(Server({"evil\r\n[SERVER_0001]\r\nServer Name=forged", "", "", "", "", "", 0}));
    ASSERT_TRUE(
        WriteKdxFile(file_.string(), KdxScope::Full, servers, GroupList(), settings_, nullptr));
    Read();
    const std::vector<ServerUserFields> read = Fields();
    ASSERT_EQ(read.size(), 1u);
    // Each carriage return and each line feed becomes one blank, hence two blanks per break.
    EXPECT_EQ(read[0].serverName, "evil  [SERVER_0001]  Server Name=forged");
}

// The limit counts bytes, unlike the one for the ID: the four words hold 16 bytes and the last is
// the terminator. Eight two-byte characters make 16 bytes, so seven of them, 14 bytes, are kept.
// Encoding already does the cutting, so what reads back is the shortened password.
TEST(PasswordWords, KnownPasswordsSurviveAndReverse) {
    struct Case {
        const char* name;
        std::string password;
        std::string stored; // what reads back
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"one character", "x", "x"},
        {"fifteen characters", "abcdefghijklmno", "abcdefghijklmno"},
        {"non-ASCII", "p\xC3\xA4ss\xE2\x82\xAC", "p\xC3\xA4ss\xE2\x82\xAC"},
        {"sixteen bytes", "abcdefghijklmnop", "abcdefghijklmno"},
        // Seven two-byte characters fit in 15 bytes; the eighth is not split.
        {"cut at a character", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
    };
    for (const Case& c : cases) {
        const auto words = EncodePasswordWords(c.password, kDefaultPasswordMask);
        EXPECT_EQ(DecodePasswordWords(words, kDefaultPasswordMask), c.stored) << c.name;
        // The last byte of the block is always the terminator.
        EXPECT_EQ(((static_cast<uint32_t>(words[3]) ^ kDefaultPasswordMask) >> 24), 0u) << c.name;
    }
    // The empty password is four words of the mask itself.
    const auto empty = EncodePasswordWords("", kDefaultPasswordMask);
    for (const int32_t w : empty) {
        EXPECT_EQ(static_cast<uint32_t>(w), kDefaultPasswordMask);
    }
    // "9876" little-endian, XORed with the mask.
    EXPECT_EQ(static_cast<uint32_t>(EncodePasswordWords("9876", kDefaultPasswordMask)[0]),
              0x36373839u ^ kDefaultPasswordMask);
}

// A block filled to its last byte has no end mark, so decoding stops after 15 bytes by itself and
// the sixteenth, "p", is lost. In the second block the bytes after "m" are E2 82 AC; a cut after
// 15 would leave E2 82, an incomplete character, so the text ends at "m".
TEST(PasswordWords, BlockWithoutTerminatorReadsAsAtMost15Bytes) {
    const uint32_t mask = 0x12345678u;
    // Masks a readable word so that decoding undoes it. The lowest byte comes first: 0x64636261
    // stands for "abcd".
    const auto word = [mask](uint32_t plain) { return static_cast<int32_t>(plain ^ mask); };
    EXPECT_EQ(DecodePasswordWords(
                  {word(0x64636261), word(0x68676665), word(0x6C6B6A69), word(0x706F6E6D)}, mask),
              "abcdefghijklmno");
    // Bytes 13-15 hold a three-byte character: it is dropped whole, not split.
    EXPECT_EQ(DecodePasswordWords(
                  {word(0x64636261), word(0x68676665), word(0x6C6B6A69), word(0xAC82E26D)}, mask),
              "abcdefghijklm");
}

// The mask is not stored with the words, so reading with another one gives a different text and no
// error.
TEST(PasswordWords, MaskIsASetting) {
    const auto words = EncodePasswordWords("secret", 0xDEADBEEFu);
    EXPECT_EQ(DecodePasswordWords(words, 0xDEADBEEFu), "secret");
    EXPECT_NE(DecodePasswordWords(words, kDefaultPasswordMask), "secret");
}

} // namespace

namespace {

// A byte such as E9 followed by a blank is not valid UTF-8, so the values are converted from the
// legacy code page when read.
TEST_F(KdxFile, WindowsAnsiNamesReadAsWritten) {
    // "Café Ost" and the group "Büro" as the Windows program writes them in Windows-1252.
    WriteRaw(file_, "[GENERAL]\r\nServer Count=1\r\nGroup Count=1\r\n[SERVER_0000]\r\n"
                    "Server Name=Caf\xE9 Ost\r\nAddress=10.0.0.1\r\n[GROUP_0000]\r\n"
                    "Group Name=B\xFCro\r\nEntry Count=1\r\nEntry 0000=Caf\xE9 Ost\r\n");
    Read();
    ASSERT_EQ(Fields().size(), 1u);
    EXPECT_EQ(Fields()[0].serverName, "Caf\xC3\xA9 Ost");
    ASSERT_EQ(groups_.Groups().size(), 1u);
    EXPECT_EQ(groups_.Groups()[0]->name, "B\xC3\xBCro");
    // The entry and the server name go through the same conversion. If only one did, the group
    // would no longer find its server.
    EXPECT_TRUE(groups_.Groups()[0]->HasServerName("Caf\xC3\xA9 Ost"));
    // Written back in UTF-8.
    const std::string text = BuildKdxText(KdxScope::Full, servers_, groups_, settings_);
    EXPECT_NE(text.find("Server Name=Caf\xC3\xA9 Ost\r\n"), std::string::npos);
    EXPECT_NE(text.find("Group Name=B\xC3\xBCro\r\n"), std::string::npos);

    // The code page is a setting.
    servers_.DeleteAll();
    groups_.DeleteAll();
    settings_.legacyCodePage = "ISO-8859-7"; // Greek: 0xE9 is iota
    // BuildKdxText returns text without touching the disk, so this reads the same original bytes
    // again, now with the other code page.
    Read();
    ASSERT_EQ(Fields().size(), 1u);
    EXPECT_EQ(Fields()[0].serverName, "Caf\xCE\xB9 Ost");
}

// What one load gives, the next save writes and the load after it reads unchanged.
TEST_F(KdxFile, LoadSaveLoadKeepsEveryValue) {
    struct Case {
        const char* name;
        std::string serverLine; // the raw "Server Name" value
        std::string idLine;     // the raw "ID" value
        // False when the cleaned name is empty, in which case the reader skips the section and
        // there is nothing to save.
        bool loaded;
        std::string serverName;
        std::string loginId;
    };
    // Control characters inside a value become blanks, and those at its ends vanish. Trimming has
    // to follow cutting: "abcdefghijklmn opq" cut to 15 characters ends in a blank, and if that
    // were kept, the next load would trim it and the value would change. The escape and the "c"
    // after it are separate literals because c is a hex digit and would be taken into the escape.
    // The row with the zero byte gives its length so that the literal does not end there.
    const Case cases[] = {
        {"name of carriage returns only", "\r\r", "admin", false, "", ""},
        {"carriage return inside", "a\rb", "admin", true, "a b", "admin"},
        {"tab and escape inside",
         "a\tb\x1b"
         "c",
         "ad\tmin", true, "a b c", "ad min"},
        {"control characters at the ends", "\x01name\x02", "id", true, "name", "id"},
        {"cut ends in a blank", "cam", "abcdefghijklmn opq", true, "cam", "abcdefghijklmn"},
        {"zero byte cuts", std::string("x\0y", 3), "id", true, "x", "id"},
    };
    for (const Case& c : cases) {
        WriteRaw(file_, "[GENERAL]\r\nServer Count=1\r\n[SERVER_0000]\r\nServer Name=" +
                            c.serverLine + "\r\nID=" + c.idLine + "\r\n");
        servers_.DeleteAll();
        Read();
        const std::vector<ServerUserFields> first = Fields();
        ASSERT_EQ(first.size(), c.loaded ? 1u : 0u) << c.name;
        if (!c.loaded) {
            continue;
        }
        EXPECT_EQ(first[0].serverName, c.serverName) << c.name;
        EXPECT_EQ(first[0].loginId, c.loginId) << c.name;
        // Overwrites the raw file, so the second load sees only what the writer made of the first
        // one.
        ASSERT_TRUE(
            WriteKdxFile(file_.string(), KdxScope::Full, servers_, groups_, settings_, nullptr));
        // Emptied again so that the count of one below can come only from the second load.
        servers_.DeleteAll();
        Read();
        const std::vector<ServerUserFields> second = Fields();
        ASSERT_EQ(second.size(), 1u) << c.name;
        EXPECT_EQ(second[0].serverName, first[0].serverName) << c.name;
        EXPECT_EQ(second[0].loginId, first[0].loginId) << c.name;
    }
}

TEST_F(KdxFile, FileAboveTheBoundIsNotReadAtAll) {
    // A sparse file: its size alone decides, nothing of it is read.
    WriteRaw(file_, "[GENERAL]\r\nServer Count=1\r\n[SERVER_0000]\r\nServer Name=a\r\n");
    fs::resize_file(file_, kMaxKdxBytes + 1);
    EXPECT_EQ(ReadKdxFile(file_.string(), KdxScope::Full, servers_, root_, groups_, settings_),
              KdxReadStatus::TooLarge);
    EXPECT_EQ(servers_.Size(), 0u);
    EXPECT_EQ(fs::file_size(file_), kMaxKdxBytes + 1);
    fs::resize_file(file_, kMaxKdxBytes);
    EXPECT_EQ(ReadKdxFile(file_.string(), KdxScope::Full, servers_, root_, groups_, settings_),
              KdxReadStatus::Read);
    EXPECT_EQ(servers_.Size(), 1u);
}

TEST_F(KdxFile, BytesThatYieldNothingAreDamaged) {
    ServerList one;
    one.Add(Server({"first", "10.0.0.1", "2222", "80", "admin", "pw", 1}));
    const std::string saved = BuildKdxText(KdxScope::Full, one, GroupList(), settings_);
    const std::string empty = BuildKdxText(KdxScope::Full, ServerList(), GroupList(), settings_);
    const struct {
        const char* label;
        std::string text;
        KdxReadStatus status;
    } cases[] = {
        {"garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         KdxReadStatus::Damaged},
        {"cut before GENERAL", saved.substr(0, saved.find("[GENERAL]")), KdxReadStatus::Damaged},
        {"cut before the servers", saved.substr(0, saved.find("[SERVER_0000]")),
         KdxReadStatus::Damaged},
        {"another program's INI", "[Desktop Entry]\nName=x\n", KdxReadStatus::Damaged},
        {"a saved configuration", saved, KdxReadStatus::Read},
        {"a saved empty configuration", empty, KdxReadStatus::Read},
        {"an empty file", "", KdxReadStatus::Read},
        {"a group only", "[GENERAL]\nGroup Count=1\n[GROUP_0000]\nGroup Name=G\n",
         KdxReadStatus::Read},
    };
    for (const auto& c : cases) {
        WriteRaw(file_, c.text);
        servers_.DeleteAll();
        groups_.DeleteAll();
        EXPECT_EQ(ReadKdxFile(file_.string(), KdxScope::Full, servers_, root_, groups_, settings_),
                  c.status)
            << c.label;
    }
}

TEST_F(KdxFile, AFileThatIsThereButCannotBeReadIsUnreadable) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> make;
        KdxReadStatus status;
    } cases[] = {
        {"no file", [](const fs::path&) {}, KdxReadStatus::Missing},
        {"a loop of links", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
         KdxReadStatus::Unreadable},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         KdxReadStatus::Unreadable},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, KdxReadStatus::Unreadable},
    };
    for (const auto& c : cases) {
        fs::remove(file_);
        c.make(file_);
        EXPECT_EQ(ReadKdxFile(file_.string(), KdxScope::Full, servers_, root_, groups_, settings_),
                  c.status)
            << c.label;
        EXPECT_EQ(servers_.Size(), 0u) << c.label;
    }
}

TEST_F(KdxFile, DamagedFileIsKeptBesideWithoutReplacingAnEarlierCopy) {
    const std::string junk("junk\0\x01\x02", 7);
    WriteRaw(file_, junk);
    std::string kept;
    std::string error;
    ASSERT_TRUE(KeepDamagedKdxFile(file_.string(), kept, &error)) << error;
    EXPECT_EQ(kept, file_.string() + ".bad");
    WriteRaw(file_, "second");
    ASSERT_TRUE(KeepDamagedKdxFile(file_.string(), kept, &error)) << error;
    EXPECT_EQ(kept, file_.string() + ".bad.1");
    EXPECT_EQ(ReadAll(file_.string() + ".bad"), junk);
    EXPECT_EQ(ReadAll(file_.string() + ".bad.1"), "second");
    EXPECT_EQ(ReadAll(file_), "second") << "the file itself is left for the save";
    struct stat st {};
    ASSERT_EQ(::stat((file_.string() + ".bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No file left to keep: nothing kept, nothing refused.
    fs::remove(file_);
    ASSERT_TRUE(KeepDamagedKdxFile(file_.string(), kept, &error));
    EXPECT_EQ(kept, "");
}

TEST_F(KdxFile, ServerNameIsWhatASaveAndALoadGiveBack) {
    const std::string names[] = {"a\tb", "  lobby ", "x\r\ny", "caf\xE9", std::string(300, 'n'),
                                 "  ",   "\t"};
    for (const std::string& name : names) {
        ServerList servers;
        servers.Add(Server({name, "10.0.0.1", "2222", "80", "admin", "pw", 0}));
        ASSERT_TRUE(
            WriteKdxFile(file_.string(), KdxScope::Full, servers, GroupList(), settings_, nullptr));
        servers_.DeleteAll();
        Read();
        const std::vector<ServerUserFields> read = Fields();
        const std::string kept = KdxServerName(name);
        if (kept.empty()) {
            EXPECT_TRUE(read.empty()) << name;
        } else {
            ASSERT_EQ(read.size(), 1u) << name;
            EXPECT_EQ(read[0].serverName, kept) << name;
        }
        EXPECT_EQ(KdxServerName(kept), kept);
    }
    EXPECT_EQ(KdxServerName("a\tb"), "a b");
    EXPECT_EQ(KdxServerName(" \t "), "");
}

} // namespace
