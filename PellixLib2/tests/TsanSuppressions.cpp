// The thread sanitizer's suppressions for this binary. cairo and HarfBuzz are not instrumented: they
// hand memory between threads through pools and lazily made tables guarded by their own atomics,
// which the sanitizer cannot see, so their malloc, memcpy and strncmp of that memory look like
// races. Only reports with one of those libraries on a stack are dropped; their mutexes stay
// visible to the sanitizer.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcairo.so.2\n"
           "race:libharfbuzz.so.0\n";
}
#endif
