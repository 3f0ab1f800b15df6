// Linked into the sanitizer build's programs only.
//
// Expression nodes are never released: they live until the process ends, by
// design, so every parsed formula would be reported as a leak. Leak
// detection is therefore off; nothing else is suppressed.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
