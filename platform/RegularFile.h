// Reading a file the user or another program may have put under a name: only a regular file
// is read, never a FIFO or a device that could stall the window, and never more than a bound.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum class FileReadStatus {
    Read,       // the whole file is in the content
    Missing,    // there is no such file
    Unreadable, // it is there but cannot be opened (no right to read it, a loop of links)
    NotRegular, // a folder, FIFO, device or socket: not read
    TooLarge,   // more than the bound: not read
    Failed,     // a read error part of the way
};

// Reads the regular file at `path` whole into `content`, at most `maxBytes` of it. On any
// status but Read, `content` is empty.
FileReadStatus ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content);

} // namespace platform
