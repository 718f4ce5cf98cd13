#include "RunQueueWait.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Demo {

uint64_t RunQueueWaitNs()
{
    // Time on the CPU, time waiting on a run queue, time slices run.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", CurrentThread());
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[96];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0) {
        return 0;
    }
    text[length] = '\0';
    char* afterRunning = nullptr;
    std::strtoull(text, &afterRunning, 10);
    return std::strtoull(afterRunning, nullptr, 10);
}

int CurrentThread()
{
    return int(syscall(SYS_gettid));
}

} // namespace Demo
