#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are stored, which the byte-for-byte comparisons depend
// on.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteRaw(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `attempt` where file permissions count: as root, in a child process as "nobody".
// Returns its result, or -1 when `folder` is out of that user's reach.
int AsUnprivilegedUser(const fs::path& folder, const std::function<int()>& attempt) {
    // An ordinary user is already bound by file permissions, so the attempt runs in this process.
    // Only root needs the child, because a process that gives up root can't take it back for the
    // tests that follow.
    if (::geteuid() != 0) {
        return attempt();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user ID is no longer root, setgid would be
        // refused. The exit status 255 is kept for "could not try", so `attempt` must return a
        // value from 0 to 254.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && ::access(folder.c_str(), W_OK | X_OK) == 0 ? attempt() : 255);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and the status 255 all give -1, so the caller can
    // skip the test instead of reporting a wrong result.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters inside this string, so it must be writable, and `dir_`
        // is set from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "velmoor-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Leading white space, including CR and LF, is skipped, then one sign may follow, and reading
// stops at the first character that isn't a digit. Without digits the result is 0, as for "- 3",
// where a blank follows the sign. Values beyond 32 bits stop at the nearest limit instead of
// wrapping.
TEST(ParseDecimal, ConvertsLikeTheCRuntime) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"42", 42},
        {"  \t-17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"\r\n8", 8},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ParseDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

// Section and key names match without regard to case, so "server NAME" in the text answers a
// request for "Server Name".
TEST(IniFile, FindsSectionsAndKeysInAnyCase) {
    platform::IniFile ini;
    ini.Parse("[Server_0000]\r\nserver NAME=cam\r\n");
    EXPECT_EQ(ini.GetString("SERVER_0000", "Server Name", "x"), "cam");
    EXPECT_TRUE(ini.HasSection("server_0000"));
}

TEST(IniFile, FirstDuplicateWins) {
    platform::IniFile ini;
    // The third section header repeats "A" in another case, so all its keys stay hidden, even
    // "other", which the first section lacks. The name lists keep the spelling met first.
    ini.Parse("[A]\nk=first\nK=second\n[b]\nx=1\n[a]\nk=third\nother=4\n");
    EXPECT_EQ(ini.GetString("a", "k", ""), "first");
    // A repeated section is not merged into the first.
    EXPECT_EQ(ini.GetString("a", "other", "none"), "none");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(ini.KeyNames("a"), (std::vector<std::string>{"k"}));
}

// Forty keys are followed by two late duplicates in other case. The first values must still win,
// and the count of 40 shows that the duplicates aren't listed as keys of their own.
TEST(IniFile, LongSectionsKeepTheSameRules) {
    std::string text = "[G]\n";
    for (int i = 0; i < 40; ++i) {
        text += "Entry " + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    }
    text += "ENTRY 3=late\nentry 39=late\n";
    platform::IniFile ini;
    ini.Parse(text);
    EXPECT_EQ(ini.GetString("g", "entry 3", ""), "v3");
    EXPECT_EQ(ini.GetString("g", "ENTRY 39", ""), "v39");
    EXPECT_EQ(ini.GetString("g", "entry 40", "none"), "none");
    EXPECT_EQ(ini.KeyNames("g").size(), 40u);
}

TEST(IniFile, MissingKeyOrSectionGivesDefault) {
    platform::IniFile ini;
    ini.Parse("[A]\nk=1\n");
    EXPECT_EQ(ini.GetString("A", "missing", "def"), "def");
    EXPECT_EQ(ini.GetString("B", "k", "def"), "def");
    // The number lookup follows the same rule as the text lookup: the default 7 counts only when
    // the key is missing.
    EXPECT_EQ(ini.GetInt("A", "missing", 7), 7);
    EXPECT_EQ(ini.GetInt("A", "k", 7), 1);
}

TEST(IniFile, ReadsLfAndCrLfAlikeAndTrimsBlanks) {
    platform::IniFile lf;
    platform::IniFile crlf;
    // Only this text begins with a UTF-8 byte order mark, which must not become part of the first
    // line, or section "S" would not be found. A key with an empty value, or without an equals
    // sign, counts as present, so the default isn't used.
    lf.Parse("\xEF\xBB\xBF[S]\n; a comment\n  key  =  some value \t\nempty=\nnoequals\n");
    crlf.Parse("[S]\r\n; a comment\r\n  key  =  some value \t\r\nempty=\r\nnoequals\r\n");
    for (const platform::IniFile* ini : {&lf, &crlf}) {
        EXPECT_EQ(ini->GetString("S", "key", ""), "some value");
        EXPECT_EQ(ini->GetString("S", "empty", "def"), "");
        EXPECT_EQ(ini->GetString("S", "noequals", "def"), "");
        EXPECT_EQ(ini->KeyNames("S"), (std::vector<std::string>{"key", "empty", "noequals"}));
    }
}

// The limit counts UTF-16 units, not bytes. The emoji would need units 255 and 256, so it goes,
// and the "c" behind it isn't moved up into the free unit. In the wide case 255 characters of two
// bytes each remain, which is 510 bytes.
TEST(IniFile, ValueIsReadAsAtMost255Utf16Units) {
    platform::IniFile ini;
    const std::string ascii(300, 'a');
    // 254 units, then a character outside the BMP that needs two more: it is dropped whole.
    const std::string astral = std::string(254, 'b') + "\xF0\x9F\x98\x80" + "c";
    std::string wide;
    for (int i = 0; i < 300; ++i) {
        wide += "\xC3\xA4";
    }
    ini.Parse("[S]\nascii=" + ascii + "\nastral=" + astral + "\nwide=" + wide + "\n");
    EXPECT_EQ(ini.GetString("S", "ascii", ""), std::string(255, 'a'));
    EXPECT_EQ(ini.GetString("S", "astral", ""), std::string(254, 'b'));
    EXPECT_EQ(ini.GetString("S", "wide", "").size(), 255u * 2);
}

TEST(IniFile, BinaryInputParsesWithoutHarm) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // The factor 7919 is odd, so every run of 256 steps produces each byte value once. The
        // input thus holds zero bytes, line ends, brackets and invalid UTF-8 in a fixed,
        // repeatable order.
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    junk += "\n[S]\nk=v\0w\n";
    platform::IniFile ini;
    ini.Parse(junk);
    EXPECT_EQ(ini.GetString("nothing", "k", "def"), "def");
}

TEST_F(AtomicWrite, ReadsOnlyARegularFileWithinItsBound) {
    const fs::path file = dir_ / "a.kdx";
    WriteRaw(file, "[S]\nk=v\n");
    std::string text = "before";
    EXPECT_EQ(platform::ReadRegularFile(file.string(), 8, text), platform::FileReadStatus::Read);
    EXPECT_EQ(text, "[S]\nk=v\n");
    // What was read before goes; a folder, a FIFO, a device or a missing name is no file.
    EXPECT_EQ(platform::ReadRegularFile(file.string(), 7, text),
              platform::FileReadStatus::TooLarge);
    EXPECT_EQ(text, "");
    EXPECT_EQ(platform::ReadRegularFile(dir_.string(), 100, text),
              platform::FileReadStatus::NotRegular);
    const fs::path fifo = dir_ / "fifo.kdx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto fromFifo = std::async(std::launch::async, [&fifo] {
        std::string content;
        return platform::ReadRegularFile(fifo.string(), 100, content);
    });
    if (fromFifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets a blocked open go on
        ADD_FAILURE() << "the read waited on the FIFO";
    }
    EXPECT_EQ(fromFifo.get(), platform::FileReadStatus::NotRegular);
    EXPECT_EQ(platform::ReadRegularFile("/dev/zero", 100, text),
              platform::FileReadStatus::NotRegular);
    EXPECT_EQ(platform::ReadRegularFile((dir_ / "missing.kdx").string(), 100, text),
              platform::FileReadStatus::Missing);
    EXPECT_EQ(text, "");
}

TEST_F(AtomicWrite, NewFileNeverReplacesOne) {
    const fs::path file = dir_ / "kept.bad";
    std::string error;
    EXPECT_EQ(platform::WriteNewFileAtomically(file.string(), "first", &error),
              platform::NewFileResult::Written)
        << error;
    EXPECT_EQ(platform::WriteNewFileAtomically(file.string(), "second", &error),
              platform::NewFileResult::Exists);
    EXPECT_EQ(ReadAll(file), "first");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(platform::WriteNewFileAtomically((dir_ / "no" / "x").string(), "x", &error),
              platform::NewFileResult::Failed);
    EXPECT_NE(error.find("cannot create a file beside"), std::string::npos) << error;
    // Nothing is left beside the kept file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(ProfileText, IsWhatAReadGivesBackAndChangesNothingTwice) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb", "a b"},
        {"  ", ""},
        {"\t x \r\n", "x"},
        {std::string("a\0b", 3), "a"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"a\x7F", "a"},
        {std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto& [raw, kept] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(platform::ProfileText(raw), kept);
        EXPECT_EQ(platform::ProfileText(kept), kept);
        platform::IniFile ini;
        ini.Parse("[S]\nk=" + raw + "\n");
        EXPECT_EQ(ini.GetString("S", "k", ""), platform::ProfileText(raw));
    }
}

// CR and LF inside a value each become one blank, so "a\r\n[T]" turns into "a  [T]" with two
// blanks. Otherwise the value would open a section of its own when the file is read back.
TEST(IniWriter, WritesCrLfLinesAndNeverSplitsOne) {
    platform::IniWriter out;
    out.Section("S");
    out.Key("k", "a\r\n[T]\nx=1");
    out.Key("n", -5);
    EXPECT_EQ(out.Text(), "[S]\r\nk=a  [T] x=1\r\nn=-5\r\n");
}

TEST_F(AtomicWrite, CreatesPrivateFile) {
    const fs::path file = dir_ / "a.kdx";
    // With the umask at zero, nothing outside the writer removes permission bits, so the mode 0600
    // must come from the writer itself. The old mask is restored before the first check that can
    // leave the test.
    const mode_t old = ::umask(0);
    std::string error;
    const bool ok = platform::WriteFileAtomically(file.string(), "[S]\r\n", &error);
    ::umask(old);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ReadAll(file), "[S]\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, ReplacesOldFileAndLeavesNoTemporary) {
    const fs::path file = dir_ / "a.kdx";
    WriteRaw(file, "old contents that are longer");
    ::chmod(file.c_str(), 0644);
    // The error pointer may be null. The old file had mode 0644, and the check for 0600 shows that
    // the replacement doesn't take over the old mode.
    ASSERT_TRUE(platform::WriteFileAtomically(file.string(), "new", nullptr));
    EXPECT_EQ(ReadAll(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Renaming a new file over the link itself would turn it into a plain file and leave the real one
// old. The writer must find the link's target first and replace that.
TEST_F(AtomicWrite, ThroughLinkReplacesTheLinkedFile) {
    const fs::path real = dir_ / "real.kdx";
    const fs::path link = dir_ / "link.kdx";
    WriteRaw(real, "old");
    fs::create_symlink(real, link);
    ASSERT_TRUE(platform::WriteFileAtomically(link.string(), "new", nullptr));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(real), "new");
}

TEST_F(AtomicWrite, IntoMissingFolderFails) {
    std::string error;
    EXPECT_FALSE(platform::WriteFileAtomically((dir_ / "no" / "a.kdx").string(), "x", &error));
    EXPECT_FALSE(error.empty());
}

// Replacing a file by rename needs write permission on the folder only, so the file's own
// read-only mode would not stop it. The refusal therefore has to come from a check of the file
// before it is replaced.
TEST_F(AtomicWrite, ReadOnlyFileIsRefusedAndKept) {
    const fs::path file = dir_ / "a.kdx";
    const std::string old = "[OLD]\r\nkey=value\r\n";
    WriteRaw(file, old);
    ::chmod(file.c_str(), 0444);
    // The folder stays writable: only the file's own permission stands in the way.
    ::chmod(dir_.c_str(), 0777);
    // The attempt may run in a child process, where changes to variables never reach this one. The
    // outcome, including whether an error text was given, is therefore packed into the returned
    // number.
    const int result = AsUnprivilegedUser(dir_, [&file] {
        std::string error;
        const bool ok = platform::WriteFileAtomically(file.string(), "new", &error);
        return ok ? 1 : error.empty() ? 2 : 0;
    });
    if (result < 0) {
        GTEST_SKIP() << "no unprivileged user can reach " << dir_;
    }
    EXPECT_EQ(result, 0) << "1: replaced, 2: failed without a reason";
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, FullDiskKeepsOldFileIntact) {
    const fs::path file = dir_ / "a.kdx";
    const std::string old = "[OLD]\r\nkey=value\r\n";
    WriteRaw(file, old);

    // A file-size limit makes the write fail the way a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write call returns an error that the writer can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, because a process without privileges can't raise its hard
    // limit again. At 16 bytes the limit is far below the 4096 to be written, so the failure comes
    // during the write and not at creation.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = platform::WriteFileAtomically(file.string(), std::string(4096, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // These checks come after the limit is restored, because the test's own output may go to a
    // file too.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

} // namespace
