#include <crt_externs.h>

#include <cstdlib>
#include <cstring>

namespace {

// Plain data, so they hold their values before any constructor runs.
int gArgc = 0;
char** gArgv = nullptr;

// Called by the loader with main's arguments. The vector is copied because main may rearrange its
// own (test harnesses take out their options); the strings themselves stay where they are.
void captureArguments(int argc, char** argv, char**)
{
    auto** copy = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    if (!copy) {
        return;
    }
    std::memcpy(copy, argv, static_cast<size_t>(argc) * sizeof(char*));
    gArgc = argc;
    gArgv = copy;
}

[[gnu::used, gnu::section(".init_array")]] void (*const gCaptureArguments)(int, char**,
                                                                           char**) = captureArguments;

} // namespace

int* _NSGetArgc(void)
{
    return &gArgc;
}

char*** _NSGetArgv(void)
{
    return &gArgv;
}
