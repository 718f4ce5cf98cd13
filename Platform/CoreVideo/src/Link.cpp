/*
 * Runs a display link. start records the display's refresh period and, unless manual links are on,
 * launches a thread that sleeps to each deadline and ticks. stop ends the run and waits until no
 * other thread is inside a callback. All state sits under fLock, and fRun numbers each start and
 * stop, so a tick or thread from an ended run does nothing. Callbacks run with the lock released,
 * with their thread listed in fCalling.
 */
#include "Link.h"

#include "Switches.h"

#include <Darwin/Clock.h>

#include <algorithm>

namespace CVPlatform {

Link::Link(CVDisplayLinkRef ref, CGDirectDisplayID display) : fRef(ref), fDisplay(display) {}

void Link::setOutputCallback(CVDisplayLinkOutputCallback callback, void* context)
{
    std::lock_guard lock(fLock);
    fCallback = callback;
    fContext = context;
}

CVReturn Link::setDisplay(CGDirectDisplayID display)
{
    if (gFailBinding.load()) {
        return kCVReturnError;
    }
    if (!CGPlatform::displayWithID(display)) {
        return kCVReturnInvalidDisplay;
    }
    std::lock_guard lock(fLock);
    fDisplay = display;
    return kCVReturnSuccess;
}

CVReturn Link::start()
{
    if (gFailStart.load()) {
        return kCVReturnError;
    }
    std::lock_guard lock(fLock);
    if (fRunning) {
        return kCVReturnDisplayLinkAlreadyRunning;
    }
    if (!fCallback) {
        return kCVReturnDisplayLinkCallbacksNotSet;
    }
    auto display = CGPlatform::displayWithID(fDisplay);
    if (!display) {
        return kCVReturnInvalidDisplay;
    }
    fPeriod = RefreshPeriod::of(*display);
    fRunning = true;
    // The mode is fixed at start: a later change of gManualLinks does not move a running link
    // between its own thread and manual firing.
    fManual = gManualLinks.load() > 0;
    const uint64_t run = ++fRun;
    if (!fManual) {
        const uint64_t firstDeadline =
            DarwinClock::addSaturating(DarwinClock::hostNow(), fPeriod->nanoseconds());
        fThread = std::thread(
            [self = shared_from_this(), run, firstDeadline] { self->runThread(run, firstDeadline); });
    }
    return kCVReturnSuccess;
}

CVReturn Link::stop()
{
    // The thread is moved out under the lock and joined outside it, because runThread needs fLock
    // to see the stop.
    std::thread thread;
    {
        std::unique_lock lock(fLock);
        const bool wasRunning = fRunning;
        if (wasRunning) {
            fRunning = false;
            ++fRun;
            fChanged.notify_all();
        }
        // Also when another thread's stop came first: no caller returns while a callback runs. A stop
        // from inside a callback of this link does not wait: not for itself, and not for another
        // callback that may be stopping the link too.
        const auto self = std::this_thread::get_id();
        if (std::find(fCalling.begin(), fCalling.end(), self) == fCalling.end()) {
            fChanged.wait(lock, [&] { return fCalling.empty(); });
        }
        if (!wasRunning) {
            return kCVReturnDisplayLinkNotRunning;
        }
        thread = std::move(fThread);
    }
    if (thread.joinable()) {
        // When stop is called from a callback on the link's own thread, a join would wait for that
        // same thread, so the thread is detached instead. Its run number is stale, so it returns
        // once the callback ends.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    return kCVReturnSuccess;
}

bool Link::isRunning() const
{
    std::lock_guard lock(fLock);
    return fRunning;
}

double Link::actualOutputPeriod() const
{
    std::lock_guard lock(fLock);
    return fPeriod ? fPeriod->seconds() : 0.0;
}

void Link::fireManual(CGDirectDisplayID display)
{
    uint64_t run = 0;
    {
        std::lock_guard lock(fLock);
        // Only a running manual link bound to this display fires. The run is read under the lock
        // and tick checks it again, so a stop in between makes the tick do nothing.
        if (!fRunning || !fManual || fDisplay != display) {
            return;
        }
        run = fRun;
    }
    tick(run);
}

RefreshPeriod Link::currentPeriod()
{
    std::lock_guard lock(fLock);
    // A display that is no longer found leaves the stored period in use. start sets fPeriod before
    // fRunning, so it has a value by the time anything calls this.
    if (auto display = CGPlatform::displayWithID(fDisplay)) {
        fPeriod = RefreshPeriod::of(*display);
    }
    return *fPeriod;
}

void Link::runThread(uint64_t run, uint64_t firstDeadline)
{
    // A manual-clock advance that wakes this thread waits for its tick, until it blocks again.
    DarwinClock::ServiceScope serving("CVDisplayLink");
    uint64_t deadline = firstDeadline;
    std::unique_lock lock(fLock);
    for (;;) {
        while (isCurrent(run) && !DarwinClock::waitUntil(lock, fChanged, deadline, "CVDisplayLink")) {
        }
        if (!isCurrent(run)) {
            return;
        }
        lock.unlock();
        tick(run);
        // Refreshes missed while the callback ran late are skipped, as a display does not wait.
        const uint64_t period = currentPeriod().nanoseconds();
        const uint64_t now = DarwinClock::hostNow();
        // Example: with a 16 ms period, a deadline at 100 ms and a callback that returns at 140
        // ms, the next deadline of 116 ms has already passed, so it becomes 156 ms.
        deadline = DarwinClock::addSaturating(deadline, period);
        if (deadline <= now) {
            deadline = DarwinClock::addSaturating(now, period);
        }
        lock.lock();
    }
}

void Link::tick(uint64_t run)
{
    CVDisplayLinkOutputCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(fLock);
        if (!isCurrent(run)) {
            return;
        }
        callback = fCallback;
        context = fContext;
        // Listing the thread before the lock is released is what makes a concurrent stop wait for
        // this callback.
        fCalling.push_back(std::this_thread::get_id());
    }
    const RefreshPeriod::Stamps stamps = currentPeriod().stampsNow();
    CVOptionFlags flagsOut = 0;
    callback(fRef, &stamps.now, &stamps.output, 0, &flagsOut, context);
    {
        std::lock_guard lock(fLock);
        fCalling.erase(std::find(fCalling.begin(), fCalling.end(), std::this_thread::get_id()));
    }
    fChanged.notify_all();
}

} // namespace CVPlatform
