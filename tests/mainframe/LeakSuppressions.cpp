// fontconfig keeps a cache it never frees; LeakSanitizer is told about it here so a Qt suite's
// leaks are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
