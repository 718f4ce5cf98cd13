#include "IOLock.h"

#include "Log.h"

// Each side raises its own count before it looks at the other's (sequentially consistent), so a
// cycle and a disabler never both go on.

bool IOLock::TryLock()
{
    fLockCount.fetch_add(1);
    if (fDisableCount.load() > 0) {
        Unlock();
        return false;
    }
    return true;
}

void IOLock::Unlock()
{
    // Only a disabler ever waits for the count.
    if (fLockCount.fetch_sub(1) == 1 && fDisableCount.load() > 0) {
        fLockCount.notify_all();
    }
}

void IOLock::DisableIO()
{
    const int32_t disables = fDisableCount.fetch_add(1) + 1;
    TIDE_LOG(Log::Info, "DisableIO %d, fLockCount %d", int(disables), int(fLockCount.load()));
    for (int32_t inside = fLockCount.load(); inside > 0; inside = fLockCount.load()) {
        fLockCount.wait(inside);
    }
}

void IOLock::EnableIO()
{
    const int32_t disables = fDisableCount.fetch_sub(1) - 1;
    TIDE_LOG(Log::Info, "EnableIO fDisableCount %d", int(disables));
}
