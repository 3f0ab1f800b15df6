// Linked into the sanitizer build's programs only.
//
// Leak detection stays on: a node may own nothing, and every arena goes at
// the latest when the process ends (the process's own is a static), so
// whatever the checker reports is a real leak.
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
