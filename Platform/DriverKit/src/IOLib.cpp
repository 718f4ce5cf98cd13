/*
 * Maps kernel-style logging, sleeping, zeroed allocation and locks onto host facilities: vsnprintf
 * with os_log, the process clock, calloc and free, and standard mutexes.
 */
#include <DriverKit/IOLib.h>

#include <Darwin/Clock.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

void IOLog(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // Messages longer than 1023 characters are cut off.
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    os_log(OS_LOG_DEFAULT, "%s", line);
}

void IOSleep(uint64_t milliseconds)
{
    // Milliseconds become nanoseconds, and the add saturates so a huge delay does not wrap into
    // the past.
    DarwinClock::sleepUntil(DarwinClock::addSaturating(DarwinClock::hostNow(), milliseconds * 1'000'000),
                            "IOSleep");
}

void* IOMallocZero(size_t size)
{
    return std::calloc(1, size);
}

void IOFree(void* address, size_t)
{
    // The size argument is ignored.
    std::free(address);
}

struct IOLock
{
    std::mutex mutex;
};

IOLock* IOLockAlloc()
{
    return new IOLock;
}

void IOLockLock(IOLock* lock)
{
    // Not re-entrant: locking twice from one thread is not allowed.
    lock->mutex.lock();
}

void IOLockUnlock(IOLock* lock)
{
    lock->mutex.unlock();
}

void IOLockFree(IOLock* lock)
{
    delete lock;
}

struct IORecursiveLock
{
    std::recursive_mutex mutex;
};

IORecursiveLock* IORecursiveLockAlloc()
{
    return new IORecursiveLock;
}

void IORecursiveLockLock(IORecursiveLock* lock)
{
    // The same thread may lock again, and it needs one unlock for each lock.
    lock->mutex.lock();
}

void IORecursiveLockUnlock(IORecursiveLock* lock)
{
    lock->mutex.unlock();
}

void IORecursiveLockFree(IORecursiveLock* lock)
{
    delete lock;
}
