// The .kdx configuration file: window layout, options, servers and groups in one INI file.
// CMainFrame::LoadConfig/SaveConfig use KdxScope::Full; OnFileOpen/SaveConfigAs use
// KdxScope::ServersAndOptions. Qt-free; texts are UTF-8 (the locale's ANSI form).
#pragma once

#include "platform/AnsiCodePage.h"
#include "registry/Group.h"
#include "registry/ServerList.h"

#include <array>
#include <cstdint>
#include <string>

// MONITOR: the main window's rectangle and splitters, as stored. A bar position of 0 means
// the default position (kDefaultHzPos, kDefaultVtPos); the main window applies it.
struct KdxLayout {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t hzMode = 0; // -1 both panes, 0 only the tab view, 1 only the "Logs" pane
    int32_t hzPos = 0;
    int32_t vtMode = -1; // -1 both panes, 0 only the "Groups" pane, 1 only the right side
    int32_t vtPos = 0;
};
constexpr int32_t kDefaultHzPos = 270;
constexpr int32_t kDefaultVtPos = 150;

// OPTIONS. The browser path is written but never read: after a read the caller sets it to the
// platform's default browser.
struct KdxOptions {
    std::string ddnsServerIp;
    std::string browserPath;
    int32_t ipSearchOption = 0;  // discovery list sorting: 0 by IP address, 1 by MAC address
    int32_t ipSearchOption2 = 1; // duplicate notification: 0 always, 1 once, 2 never
};

// The password mask: one 32-bit constant shared by every reader and writer of the format.
// kDefaultPasswordMask is our built-in value; KdxSettings::passwordMask is where a caller
// may set another one (files are only readable with the mask they were written with).
constexpr uint32_t kDefaultPasswordMask = 0x6C3A91D5u;

struct KdxSettings {
    KdxLayout layout;
    KdxOptions options;
    uint32_t passwordMask = kDefaultPasswordMask; // a format setting, not stored in the file
    // Text that is not UTF-8 is read in this code page (iconv's name): files written by the
    // Windows program are in its ANSI code page. Files are always written in UTF-8. Login IDs
    // and passwords go to the devices in it too (platform::SetAnsiCodePage).
    std::string legacyCodePage = platform::kDefaultAnsiCodePage;
};

enum class KdxScope {
    Full,              // every section (start-up load, exit save)
    ServersAndOptions, // servers, groups, "DDNS Server IP" (+ browser path when writing)
};

// A configuration above this size is not read: no real one comes near it, and reading a huge
// file whole would hold the window and its memory.
constexpr size_t kMaxKdxBytes = 64u * 1024 * 1024;

enum class KdxReadStatus {
    Read,     // the file was read
    Missing,    // no file: an empty configuration
    TooLarge,   // above kMaxKdxBytes: nothing read, and the file must be left as it is
    Unreadable, // there but not read (no right to read it, no regular file, a read error):
                // nothing read, and the file must be left as it is
    // Bytes that yield no server and no group and are no saved empty configuration (garbage,
    // a file cut short, another program's file): an empty configuration, and the file is
    // worth keeping before anything is saved over it.
    Damaged,
};

// Reads a .kdx file. Appends every server read to `servers` and its name to `rootGroup` (as
// CMainFrame::AddServer does), appends every group to `groups`, and sets the settings the
// scope covers (those outside it stay as they are). A missing, unreadable or too large file
// reads as empty: defaults, no servers, no groups.
KdxReadStatus ReadKdxFile(const std::string& path, KdxScope scope, ServerList& servers,
                          Group& rootGroup, GroupList& groups, KdxSettings& settings);

// Keeps a damaged configuration beside itself before it is saved over: its bytes go to the
// first free name of "<path>.bad", "<path>.bad.1", "<path>.bad.2" ..., never replacing a
// file. `kept` is that name, or empty when there is no file left to keep. False, with
// `error`, when it could not be kept.
bool KeepDamagedKdxFile(const std::string& path, std::string& kept, std::string* error);

// A server name as the configuration file keeps it: what a save and the next load give back
// (the reader's own conversion). A name that is empty after it cannot be kept.
std::string KdxServerName(std::string_view name);

// The file's text for the scope, in section and key order.
std::string BuildKdxText(KdxScope scope, const ServerList& servers, const GroupList& groups,
                         const KdxSettings& settings);

// Writes the file atomically with mode 0600: on failure the old file is left as it was, the
// result is false and `error` (when given) says why.
bool WriteKdxFile(const std::string& path, KdxScope scope, const ServerList& servers,
                  const GroupList& groups, const KdxSettings& settings, std::string* error);

// The password as four words: its UTF-8 form (at most 15 bytes, cut at a character boundary)
// zero-filled to 16 bytes, taken as four little-endian words, each XORed with the mask.
std::array<int32_t, 4> EncodePasswordWords(const std::string& password, uint32_t mask);
// The reverse: the text up to the block's first zero byte, at most 15 bytes.
std::string DecodePasswordWords(const std::array<int32_t, 4>& words, uint32_t mask);
