/*
 * Keeps a sorted vector of shared periodic events under a recursive lock, and a singleton made and
 * destroyed under its own mutex. runEvents walks the vector with fRunning set, so addEvent and
 * removeEvent called during the walk only fill the pending sets. After the walk it applies the
 * removals, appends the adds and re-sorts, since the run has changed last-run times. Direct
 * membership changes call the count-changed hook.
 */
#include "PeriodicEventList.h"

#include "Basics/SystemTime.h"

#include <os/log.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace Pellix {

namespace {

// Stands for no next run, and is also the result when adding a period would overflow.
constexpr unsigned long long kNever = std::numeric_limits<unsigned long long>::max();
// Events whose next run is nearer than this run now: one half of a 60 Hz frame.
constexpr unsigned long long kHalfFrameNanoseconds = 8333333;

// The system time of one period, the largest time when the period is not finite.
unsigned long long periodOf(const PeriodicEvent& event)
{
    const double nanoseconds = 1e9 / event.getFrequency();
    // A frequency of 0 gives infinity, and a negative or NaN one fails the test, so all three map
    // to kNever. The 1.8e19 bound keeps the cast below the largest unsigned long long. Example: 60
    // Hz gives 16666666 nanoseconds after truncation.
    if (!(nanoseconds >= 0.0) || nanoseconds >= 1.8e19) {
        return kNever;
    }
    return NanosecondsToSystemTime((unsigned long long)nanoseconds);
}

// An event that throws ends its own run only: the list stays consistent, its other events run, and
// the caller re-arms its timer as after any run.
void runGuarded(PeriodicEvent& event)
{
    try {
        event.doEvent();
    } catch (const std::exception& error) {
        os_log(OS_LOG_DEFAULT, "PeriodicEvent::doEvent threw: %s", error.what());
    } catch (...) {
        os_log(OS_LOG_DEFAULT, "PeriodicEvent::doEvent threw");
    }
}

// Guards the creation and destruction of the instance.
std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

PeriodicEventList* PeriodicEventList::sInstance = nullptr;
std::atomic<PeriodicEventList::CountChangedHook> PeriodicEventList::sCountChangedHook{nullptr};

unsigned long long PeriodicEvent::getNextRunTime() const
{
    const unsigned long long period = periodOf(*this);
    // Saturates at kNever instead of wrapping: a period larger than the room left above
    // fLastRunTime gives kNever.
    return period > kNever - fLastRunTime ? kNever : fLastRunTime + period;
}

bool PeriodicEventOrderer::operator()(const std::shared_ptr<PeriodicEvent>& a,
                                      const std::shared_ptr<PeriodicEvent>& b) const
{
    const unsigned long long aTime = a->getNextRunTime();
    const unsigned long long bTime = b->getNextRunTime();
    // The address tie-break keeps distinct events with equal times strictly ordered.
    return aTime < bTime || (aTime == bTime && std::less<PeriodicEvent*>()(a.get(), b.get()));
}

PeriodicEventList& PeriodicEventList::Get()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (sInstance == nullptr) {
        sInstance = new PeriodicEventList;
    }
    return *sInstance;
}

void PeriodicEventList::ApplicationExiting()
{
    // The instance is taken out under the lock but deleted after it, so destructors run by the
    // delete can call Get without deadlocking on the non-recursive mutex.
    PeriodicEventList* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        list = sInstance;
        sInstance = nullptr;
    }
    delete list;
}

PeriodicEventList** PeriodicEventList::getInstancePtr()
{
    return &sInstance;
}

void PeriodicEventList::SetCountChangedHook(CountChangedHook hook)
{
    sCountChangedHook.store(hook);
}

bool PeriodicEventList::listed(const EventPointer& event) const
{
    return std::find(fEvents.begin(), fEvents.end(), event) != fEvents.end();
}

void PeriodicEventList::notifyCountChanged() const
{
    if (CountChangedHook hook = sCountChangedHook.load()) {
        hook();
    }
}

void PeriodicEventList::addEvent(const EventPointer& event)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    if (listed(event)) {
        return;
    }
    if (fRunning) {
        fPendingAdds.insert(event);
        return;
    }
    fEvents.insert(std::lower_bound(fEvents.begin(), fEvents.end(), event, PeriodicEventOrderer()), event);
    notifyCountChanged();
}

void PeriodicEventList::removeEvent(const EventPointer& event)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    // During a run, removing an event that is still a pending add cancels the add, and the vector
    // never sees the event.
    if (fRunning && fPendingAdds.erase(event) != 0) {
        return;
    }
    const auto found = std::find(fEvents.begin(), fEvents.end(), event);
    if (found == fEvents.end()) {
        return;
    }
    if (fRunning) {
        fPendingRemovals.insert(event);
        return;
    }
    fEvents.erase(found);
    notifyCountChanged();
}

bool PeriodicEventList::haveEvent(const EventPointer& event) const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return listed(event);
}

unsigned long long PeriodicEventList::getNextRunTime() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fEvents.empty() ? kNever : fEvents.front()->getNextRunTime();
}

unsigned long long PeriodicEventList::runEvents()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    if (fRunning) {
        return GetSystemTime();
    }
    const unsigned long long now = GetSystemTime();
    const unsigned long long soon = now + NanosecondsToSystemTime(kHalfFrameNanoseconds);
    fRunning = true;
    // The list itself does not change during the run: changes wait in the pending sets.
    for (const EventPointer& event : fEvents) {
        if (fPendingRemovals.count(event) != 0) {
            continue;
        }
        // An event is due when its next run falls before soon. Example: an event last run at t
        // with a 60 Hz period is due in a run starting at t plus 10 ms, because soon is then t
        // plus 18.3 ms.
        if (soon - event->fLastRunTime > periodOf(*event)) {
            runGuarded(*event);
            // Stamped with the run's start time, not with the time doEvent returned.
            event->fLastRunTime = now;
            if (event->isOneShot()) {
                // fRunning is set, so this only queues the removal.
                removeEvent(event);
            }
        }
    }
    fRunning = false;
    const EventSet removals = std::move(fPendingRemovals);
    const EventSet adds = std::move(fPendingAdds);
    // A moved-from set is valid but unspecified, so it is cleared before reuse.
    fPendingRemovals.clear();
    fPendingAdds.clear();
    for (const EventPointer& event : removals) {
        removeEvent(event);
    }
    // Adds are appended and then sorted with the rest, because the run has moved the events it
    // stamped.
    fEvents.insert(fEvents.end(), adds.begin(), adds.end());
    std::sort(fEvents.begin(), fEvents.end(), PeriodicEventOrderer());
    return getNextRunTime();
}

} // namespace Pellix
