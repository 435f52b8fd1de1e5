// The .kdx (INI) reader: any file loads, and what it loads survives a save and a load unchanged.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "registry/KdxFile.h"

namespace {

// Writes the input to a temporary file, loads it and builds text from the result, then repeats
// this with that text and aborts if the two texts differ. The input itself is not compared, as it
// may be any bytes. One file, created on first use, serves all runs of the process.
const std::string& TempPath() {
    static const std::string path = [] {
        std::string pattern = "/tmp/velmoor-fuzz-kdx-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
        }
        return pattern;
    }();
    return path;
}

// The temporary stream is closed at the end of the statement, so the text is on file before the
// next load opens it.
void WriteAll(const std::string& text) {
    std::ofstream(TempPath(), std::ios::binary | std::ios::trunc) << text;
}

// Fresh objects for each load keep values of the first from hiding a loss in the second.
std::string LoadAndBuild() {
    ServerList servers;
    Group root;
    GroupList groups;
    KdxSettings settings;
    ReadKdxFile(TempPath(), KdxScope::Full, servers, root, groups, settings);
    return BuildKdxText(KdxScope::Full, servers, groups, settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteAll(std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = LoadAndBuild();
    WriteAll(first);
    const std::string second = LoadAndBuild();
    if (first != second) {
        std::fprintf(stderr, "load, save, load changed the configuration\n");
        std::abort();
    }
    return 0;
}
