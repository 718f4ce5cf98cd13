/*
 * Maps IOLog onto os_log and IOSleep onto DarwinClock's sleep. The IOMalloc family maps onto the C
 * allocator, and IOFree ignores the size.
 */
#include <IOKit/IOLib.h>

#include <Darwin/Clock.h>

#include <os/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

inline namespace kernel {

void IOLog(const char* format, ...)
{
    static const os_log_t kernelLog = os_log_create("kernel", "IOLog");
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts the formatted text to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    os_log(kernelLog, "%s", line);
}

void IOSleep(unsigned int milliseconds)
{
    // Widening to uint64_t before the multiply keeps milliseconds × 1,000,000 from overflowing 32
    // bits.
    DarwinClock::sleepUntil(
        DarwinClock::addSaturating(DarwinClock::hostNow(), uint64_t{milliseconds} * 1'000'000), "IOSleep");
}

void* IOMalloc(size_t size)
{
    return std::malloc(size);
}

void* IOMallocZero(size_t size)
{
    return std::calloc(1, size);
}

void IOFree(void* address, size_t)
{
    std::free(address);
}

} // namespace kernel
