// The process's ANSI code page and the conversion of device texts into it.
#include "platform/AnsiCodePage.h"

#include "platform/Utf8.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_lock;
std::string g_codePage = kDefaultAnsiCodePage;

} // namespace

std::string AnsiCodePage() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_codePage;
}

void SetAnsiCodePage(const std::string& codePage) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_codePage = codePage;
}

bool ToAnsi(std::string_view text, std::string& out) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return Utf8ToLegacy(text, AnsiCodePage(), out);
        }
    }
    out.assign(text); // ASCII is the same in every code page
    return true;
}

} // namespace platform
