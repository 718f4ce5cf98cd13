/*
 * Wraps a pthread mutex that uses priority inheritance and, while a trace is recording, times it
 * through the clock. `lock` records waits for the mutex longer than 200 µs, and `unlock` records
 * holds longer than that, each tagged with the mutex's address. `fTakenAt` carries the host time
 * of the take from `lock` or `try_lock` to `unlock`; zero there means the hold is not timed.
 */
#include <Darwin/InheritingMutex.h>

#include <Darwin/Clock.h>
#include <Darwin/Trace.h>

#include <cstdlib>
#include <utility>

namespace DarwinRealTime {

InheritingMutex::InheritingMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // With priority inheritance, a holder runs at the priority of the highest waiter while the
    // mutex is held.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&fMutex, &attributes) != 0) {
        std::abort();
    }
    pthread_mutexattr_destroy(&attributes);
}

InheritingMutex::~InheritingMutex()
{
    pthread_mutex_destroy(&fMutex);
}

namespace {

// In a trace, the waits for a lock and the holds of it that last longer than this, with the lock's
// address: where a thread was held up, and by whom.
constexpr uint64_t kTracedNs = 200'000;
constexpr DarwinTrace::Kind kWaited{"lock waited for", "lock", nullptr};
constexpr DarwinTrace::Kind kHeld{"lock held", "lock", nullptr};

} // namespace

void InheritingMutex::lock()
{
    const bool traced = DarwinTrace::recording();
    // An uncontended take has no wait to report, so it only stamps the start of the hold.
    if (traced && pthread_mutex_trylock(&fMutex) == 0) {
        fTakenAt = DarwinClock::hostNow();
        return;
    }
    const uint64_t asked = traced ? DarwinClock::hostNow() : 0;
    if (pthread_mutex_lock(&fMutex) != 0) {
        std::abort();
    }
    if (traced) {
        fTakenAt = DarwinClock::hostNow();
        if (fTakenAt - asked > kTracedNs) {
            DarwinTrace::record(kWaited, asked, fTakenAt, int64_t(reinterpret_cast<uintptr_t>(this)));
        }
    }
}

bool InheritingMutex::try_lock()
{
    if (pthread_mutex_trylock(&fMutex) != 0) {
        return false;
    }
    // Stamping zero when not recording tells `unlock` to skip the hold record, even if recording
    // begins meanwhile.
    fTakenAt = DarwinTrace::recording() ? DarwinClock::hostNow() : 0;
    return true;
}

void InheritingMutex::unlock()
{
    // The stamp is read and cleared before unlocking, since the next owner writes it once the
    // mutex is free. For example, taken at 1,000,000 and released at 1,300,000 gives 300,000 ns,
    // which is over the limit and so is recorded.
    const uint64_t takenAt = std::exchange(fTakenAt, 0);
    if (takenAt != 0) {
        const uint64_t now = DarwinClock::hostNow();
        if (now - takenAt > kTracedNs) {
            DarwinTrace::record(kHeld, takenAt, now, int64_t(reinterpret_cast<uintptr_t>(this)));
        }
    }
    pthread_mutex_unlock(&fMutex);
}

} // namespace DarwinRealTime
