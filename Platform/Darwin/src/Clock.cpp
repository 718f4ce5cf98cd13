/*
 * Forwards the clock's public functions to the ClockState singleton and builds the deadline
 * conversions and the condition-variable wait on top of WaitRegistration. waitUntil registers a
 * wait whose wake notifies the caller's condition variable under the caller's own mutex.
 * sleepUntil reuses waitUntil with a private, never-notified condition variable, so only the
 * clock's wake or the real deadline ends each pass. ServiceScope keeps a per-thread depth count
 * and reports the thread served when the outermost scope ends, and Activity holds an id from
 * ClockState and ends it at most once.
 */
#include "ClockState.h"
#include "WaitUntilHook.h"

#include <cmath>

namespace DarwinClock {

uint64_t hostNow()
{
    return ClockState::hostNow();
}

double absoluteNow()
{
    return ClockState::absoluteNow();
}

bool isManual()
{
    return ClockState::instance().isManual();
}

uint64_t addSaturating(uint64_t host, uint64_t delta)
{
    // Comparing delta with the room left avoids a wrapping sum: host kNever - 5 with delta 10
    // gives kNever.
    return delta > kNever - host ? kNever : host + delta;
}

uint64_t deadlineAfterSeconds(double seconds)
{
    uint64_t now = hostNow();
    if (std::isnan(seconds)) {
        return kNever;
    }
    // Whole microseconds: a double of today's absolute time resolves only about 0.12 us.
    double micros = std::nearbyint(seconds * 1e6);
    // Bounding micros by kNever / 1000 keeps micros * 1000 within 64 bits, and infinities land
    // here too. For example, 0.25 s gives 250,000 us, a deadline of now + 250,000,000 ns.
    if (micros >= double(kNever / 1000)) {
        return kNever;
    }
    if (micros >= 0) {
        return addSaturating(now, uint64_t(micros) * 1000);
    }
    double back = -micros * 1000;
    // A date further back than host time zero clamps to 0 instead of wrapping.
    return back >= double(now) ? 0 : now - uint64_t(back);
}

uint64_t deadlineForDate(double date)
{
    return deadlineAfterSeconds(date - absoluteNow());
}

WaitRegistration::WaitRegistration(uint64_t deadline, const char* name, void (*wake)(void*), void* context)
    : fDeadline(deadline), fName(name), fWake(wake), fContext(context), fParty(&currentParty())
{
    ClockState::instance().add(*this);
}

WaitRegistration::~WaitRegistration()
{
    ClockState::instance().remove(*this);
}

std::optional<std::chrono::steady_clock::time_point> WaitRegistration::realDeadline() const
{
    return ClockState::instance().realDeadline(fDeadline);
}

namespace {

struct ConditionWake
{
    std::mutex* fMutex;
    std::condition_variable* fCondition;

    static void wake(void* context)
    {
        auto* self = static_cast<ConditionWake*>(context);
        std::lock_guard lock(*self->fMutex);
        self->fCondition->notify_all();
    }
};

} // namespace

bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
               const char* name)
{
    if (hostNow() >= deadline) {
        return true;
    }
    ConditionWake wake{lock.mutex(), &cv};
    {
        WaitRegistration registration(deadline, name, &ConditionWake::wake, &wake);
        // An advance between the first look and the registration did not see this wait: its
        // time may have come already. From here on, an advance wakes it.
        if (hostNow() < deadline) {
            if (auto real = registration.realDeadline()) {
                // On the real clock, the wait ends at the real deadline. On the manual clock, only
                // a notify, such as the clock's wake, ends it.
                cv.wait_until(lock, *real);
            } else {
                cv.wait(lock);
            }
        }
        // Unregistering waits for a wake in progress, which takes this mutex.
        lock.unlock();
    }
    lock.lock();
    // Returns false after a notify or spurious wake before the deadline, so callers loop on it.
    return hostNow() >= deadline;
}

void sleepUntil(uint64_t deadline, const char* name)
{
    Darwin::beforeWaitUntil(deadline);
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    // Nothing but the clock's wake notifies never, so each pass ends at the deadline or at a wake,
    // after which the time is checked again.
    while (!waitUntil(lock, never, deadline, name)) {
    }
}

ServiceScope::ServiceScope(const char* name)
{
    ThreadParty& party = currentParty();
    // Only the outermost scope names the party.
    if (party.fScopeDepth++ == 0) {
        party.fName = name;
    }
}

ServiceScope::~ServiceScope()
{
    ThreadParty& party = currentParty();
    if (--party.fScopeDepth == 0 && party.fBusy.load(std::memory_order_relaxed)) {
        ClockState::instance().partyServed(party);
    }
}

Activity::Activity(const char* name, std::thread::id performer)
    : fId(ClockState::instance().beginActivity(name, performer))
{}

// Zeroing the source's id makes its destructor end nothing.
Activity::Activity(Activity&& other) noexcept : fId(std::exchange(other.fId, 0)) {}

Activity& Activity::operator=(Activity&& other) noexcept
{
    if (this != &other) {
        end();
        fId = std::exchange(other.fId, 0);
    }
    return *this;
}

Activity::~Activity()
{
    end();
}

void Activity::end()
{
    if (fId != 0) {
        // Exchanging the id to 0 first makes end idempotent: a later call or the destructor finds
        // nothing to end.
        ClockState::instance().endActivity(std::exchange(fId, 0));
    }
}

AlarmId scheduleAlarm(uint64_t deadline, std::function<void()> callback, const char* name)
{
    return ClockState::instance().scheduleAlarm(deadline, std::move(callback), name);
}

bool cancelAlarm(AlarmId id)
{
    return ClockState::instance().cancelAlarm(id);
}

} // namespace DarwinClock
