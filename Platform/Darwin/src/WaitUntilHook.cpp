#include "WaitUntilHook.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Darwin {

namespace {

std::atomic<bool> gWaitHooked{false};
std::mutex gWaitHookMutex;
std::shared_ptr<const WaitUntilHook> gWaitHook;

} // namespace

void setWaitUntilHook(WaitUntilHook beforeWait)
{
    std::lock_guard lock(gWaitHookMutex);
    gWaitHook = beforeWait ? std::make_shared<const WaitUntilHook>(std::move(beforeWait)) : nullptr;
    gWaitHooked.store(gWaitHook != nullptr, std::memory_order_release);
}

void beforeWaitUntil(uint64_t hostTime)
{
    if (!gWaitHooked.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<const WaitUntilHook> hook;
    {
        std::lock_guard lock(gWaitHookMutex);
        hook = gWaitHook;
    }
    // Run without the lock: the hook moves the clock, which may wake a thread that sets the hook.
    if (hook) {
        (*hook)(hostTime);
    }
}

} // namespace Darwin
