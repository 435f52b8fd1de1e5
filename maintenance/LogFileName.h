// Names of the save-all log files: one per server in the run folder, built from the server's
// address, which is free text. A name keeps only characters safe in a file name, never leaves
// the folder, and no two servers of a run share a file.
#pragma once

#include <set>
#include <string>

// "LOG_[address].log", every character of the address other than A-Z, a-z, 0-9, '.', '-' and
// '_' replaced by '_', the address cut to keep the name short.
std::string LogFileName(const std::string& address);

// The names of one run: a name already handed out gets " (2)", " (3)", ... before ".log".
class LogFileNames {
  public:
    // The next free name for the address (a file name only, no folder).
    std::string Take(const std::string& address);

  private:
    std::set<std::string> taken_;
};

// The path of a file name in a folder, with or without a trailing slash given.
std::string LogFilePath(const std::string& folder, const std::string& fileName);
