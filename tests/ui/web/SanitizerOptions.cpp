// In the sanitizer build, for this test program only (options from the
// environment still apply on top):
// - Qt WebEngine deletes its own web contents adapter through a pointer of
//   another type (inside Qt, not in our code), which AddressSanitizer reports
//   as a new/delete size mismatch: that one check is off.
// - Chromium inside Qt WebEngine, and fontconfig under it, keep allocations
//   for the life of the process that they never free: leaks whose stacks
//   pass through those two libraries are not reported. Every other leak is.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
#endif
