/*
 * Counts a layer's drawables out under a lock; take waits on fReturned while all three places are
 * taken, and giveBack frees one place and wakes one waiter.
 */
#include "DrawablePool.h"

#include <Darwin/Clock.h>

namespace CAPlatform {

bool DrawablePool::take(bool timeoutAllowed)
{
    const uint64_t deadline = timeoutAllowed ? DarwinClock::deadlineAfterSeconds(1.0) : DarwinClock::kNever;
    std::unique_lock lock(fLock);
    while (fOut == kCapacity) {
        const bool timedOut = DarwinClock::waitUntil(lock, fReturned, deadline, "CAMetalLayer nextDrawable");
        // A take that reaches its deadline still succeeds if a place came back meanwhile; the loop
        // also absorbs spurious wake-ups.
        if (timedOut && fOut == kCapacity) {
            return false;
        }
    }
    ++fOut;
    return true;
}

void DrawablePool::giveBack()
{
    std::lock_guard lock(fLock);
    --fOut;
    fReturned.notify_one();
}

} // namespace CAPlatform
