/*
 * Checks how a server address is turned into a log file name that stays inside the chosen folder.
 * LogFileName cleans one address by itself, LogFileNames also remembers the names it gave out and
 * numbers the repeats, and LogFilePath joins folder and name. The tests compare strings and paths
 * only and create no files.
 */
#include "maintenance/LogFileName.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(LogFileName, HostileAddressesStayInsideTheFolder) {
    // Replacement goes byte by byte: the two bytes of the accented letter become two underscores.
    // Dots survive, which is harmless because they sit between the brackets and never form a path
    // component of their own.
    const struct {
        std::string address;
        std::string name;
    } cases[] = {
        {"10.0.0.5", "LOG_[10.0.0.5].log"},
        {"cam-1.example.com", "LOG_[cam-1.example.com].log"},
        {"../../x", "LOG_[.._.._x].log"},
        {"a/b", "LOG_[a_b].log"},
        {"..", "LOG_[..].log"},
        {"/etc/passwd", "LOG_[_etc_passwd].log"},
        {"a\\b:c*d?e\"f<g>h|i", "LOG_[a_b_c_d_e_f_g_h_i].log"},
        {"tab\there\nline", "LOG_[tab_here_line].log"},
        {"caf\xc3\xa9", "LOG_[caf__].log"},
        {std::string("nul\0x", 5), "LOG_[nul_x].log"},
        {"", "LOG_[].log"},
        {" spaced ", "LOG_[_spaced_].log"},
    };
    const std::filesystem::path folder = "/run folder";
    for (const auto& c : cases) {
        const std::string name = LogFileName(c.address);
        EXPECT_EQ(name, c.name) << c.address;
        EXPECT_EQ(name.find('/'), std::string::npos);
        const std::filesystem::path path = LogFilePath(folder.string(), name);
        EXPECT_EQ(path.parent_path(), folder) << c.address;
        // Normalising resolves any ".." component, so a name that climbed out of the folder would
        // show a different parent here.
        EXPECT_EQ(path.lexically_normal().parent_path(), folder) << c.address;
    }
}

TEST(LogFileName, LongAddressesGiveShortNames) {
    // The address is what gets shortened: prefix and suffix must survive within 255 bytes, a
    // common limit for one file name.
    const std::string name = LogFileName(std::string(5000, 'a'));
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(0, 5), "LOG_[");
    EXPECT_EQ(name.substr(name.size() - 5), "].log");
}

TEST(LogFileName, NoTwoServersShareAFile) {
    LogFileNames names;
    const struct {
        std::string address;
        std::string name;
    } cases[] = {
        {"10.0.0.5", "LOG_[10.0.0.5].log"},
        {"10.0.0.5", "LOG_[10.0.0.5] (2).log"},
        {"a/b", "LOG_[a_b].log"},
        {"a_b", "LOG_[a_b] (2).log"},
        {"a:b", "LOG_[a_b] (3).log"},
        {"CAM", "LOG_[CAM].log"},
        {"cam", "LOG_[cam] (2).log"}, // one file where case does not count
        {"10.0.0.5", "LOG_[10.0.0.5] (3).log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names.Take(c.address), c.name) << c.address;
    }
}

TEST(LogFileName, FolderWithOrWithoutTrailingSlash) {
    EXPECT_EQ(LogFilePath("/tmp/logs", "LOG_[a].log"), "/tmp/logs/LOG_[a].log");
    EXPECT_EQ(LogFilePath("/tmp/logs/", "LOG_[a].log"), "/tmp/logs/LOG_[a].log");
}

} // namespace
