// The server-list file of the maker's network video recorder program (nvrlist.ncf): a fixed
// XML text the recorder reads, with each server's address, base port and login data. It holds
// passwords in clear, as the recorder needs them.
#pragma once

#include <string>
#include <vector>

#include "registry/ServerRecord.h"

// The whole file for the servers in order, ids counting from 1: lines end in CR LF, the tail
// has no line end, and every record value is written as XML text (XmlEscapedText).
std::string BuildNvrListText(const std::vector<ServerUserFields>& servers);

// Writes the file atomically with mode 0600; false and `error` (when given) on failure, the old
// file then left as it was.
bool WriteNvrListFile(const std::string& path, const std::vector<ServerUserFields>& servers,
                      std::string* error);
