// Sanitizer settings built into every instrumented program, so that a test, a program the test
// starts and a hand run all stop at the first report and share the suppression files.
#ifndef ORVANE_SANITIZER_DIR
#error "ORVANE_SANITIZER_DIR names the folder of the suppression files"
#endif

#define ORVANE_SUPP(file) "suppressions=" ORVANE_SANITIZER_DIR "/" file

extern "C" {

const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

const char* __lsan_default_options() {
    return ORVANE_SUPP("lsan.supp") ":print_suppressions=0";
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

const char* __tsan_default_options() {
    return ORVANE_SUPP("tsan.supp") ":halt_on_error=1:second_deadlock_stack=1:print_suppressions=0";
}

}

// Libraries that others load and unload (ALSA's plugins, for each device PortAudio lists) stay
// loaded: a leak report names the library that made it only while that library is mapped.
extern "C" int dlclose(void*)
{
    return 0;
}
