// Every file the console writes is replaced whole, so a failed write never leaves half a file.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform {

// Replaces the file at `path` (following a symbolic link) with `content`: written to a new
// file beside it with `mode`, flushed to disk and renamed over the old one, so a failure at
// any step leaves the old file as it was. An existing file the caller may not write is
// refused, never replaced. On failure returns false and describes it in `error` when given.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error,
                         mode_t mode = S_IRUSR | S_IWUSR);

enum class NewFileResult { Written, Exists, Failed };
// Writes a new file at `path` as WriteFileAtomically does, but never replaces anything: when
// a file (or link) of that name exists, nothing is written and the result is Exists.
NewFileResult WriteNewFileAtomically(const std::string& path, std::string_view content,
                                     std::string* error, mode_t mode = S_IRUSR | S_IWUSR);

} // namespace platform
