#include "ServiceThread.h"

#include <Darwin/RealTimeClass.h>
#include <Darwin/Trace.h>

#include <sys/prctl.h>

#include <cstdio>

namespace SimUSB {

namespace {

// From a pass's deadline to the thread's return from its wait, lock held, with the time it spent
// ready to run meanwhile: what other threads of the machine took; the rest it slept past its
// deadline or waited for the lock. Only while a trace records, for it costs a read of the
// scheduler's statistics around each wait.
constexpr DarwinTrace::Kind kWake{"bus thread wake", "readyToRunNs", nullptr};

// The nanoseconds the calling thread has spent ready to run but not running, 0 when unknown.
uint64_t readyToRunNs()
{
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const bool read = file != nullptr && std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    if (file != nullptr) {
        std::fclose(file);
    }
    return read ? waiting : 0;
}

} // namespace

ServiceThread::ServiceThread(const char* name, std::mutex& lock) : fName(name), fLock(lock) {}

void ServiceThread::start(std::function<std::optional<uint64_t>(std::unique_lock<std::mutex>&)> pass)
{
    // The thread serves under the lock, so it finds its id set.
    std::unique_lock lock(fLock);
    fThread = std::thread([this, pass = std::move(pass)] { serve(pass); });
    fId = fThread.get_id();
    // The first pass is nobody's wake: left to whenever the scheduler runs the thread, it would serve
    // what was queued meanwhile at the time it found then, on the manual clock in the middle of an
    // advance that waits only for the passes it woke or was told of.
    fPassed.wait(lock, [this] { return fPasses > 0; });
}

void ServiceThread::stop()
{
    if (!fThread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(fLock);
        fStopping = true;
        fWake.notify_all();
        fPassed.notify_all();
    }
    fThread.join();
}

void ServiceThread::notify()
{
    if (DarwinClock::isManual()) {
        fActivities.emplace_back(fName, fId);
    }
    fWake.notify_all();
}

void ServiceThread::awaitPass(std::unique_lock<std::mutex>& lock, uint64_t pass,
                              const std::function<bool()>& instead)
{
    if (!DarwinClock::isManual() || onThread()) {
        return;
    }
    fPassed.wait(lock, [&] { return fPasses >= pass || fStopping || (instead && instead()); });
}

void ServiceThread::serve(const std::function<std::optional<uint64_t>(std::unique_lock<std::mutex>&)>& pass)
{
    // Deadlines are kept to the microsecond, not up to Linux's default slack for timed waits (50 us)
    // late: a late wake would move the bus's work from where it is planned, between frame
    // boundaries, onto them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The bus stands for hardware, which no program holds up.
    if (DarwinRealTime::forDriverThreads()) {
        DarwinRealTime::enter(DarwinRealTime::kHardwareLevel);
    }
    // Whatever the manual clock wakes is served until the thread waits again, even when it blocks on
    // a lock meanwhile.
    DarwinClock::ServiceScope scope(fName);
    std::unique_lock lock(fLock);
    while (!fStopping) {
        const std::optional<uint64_t> next = pass(lock);
        if (!next || fStopping) {
            continue;
        }
        {
            DarwinClock::WaitRegistration registration(
                *next, fName,
                [](void* self) {
                    auto* thread = static_cast<ServiceThread*>(self);
                    // Taking the lock makes sure the thread is inside its wait; it is told after
                    // the lock is free again, so that it does not wake only to wait for the lock.
                    {
                        std::lock_guard wakeLock(thread->fLock);
                    }
                    thread->fWake.notify_all();
                },
                this);
            fActivities.clear();
            ++fPasses;
            fPassed.notify_all();
            if (auto real = registration.realDeadline()) {
                const bool traced = DarwinTrace::recording();
                const uint64_t readyBefore = traced ? readyToRunNs() : 0;
                fWaitingUntil = *next;
                fWake.wait_until(lock, *real);
                fWaitingUntil = DarwinClock::kNever;
                if (traced && *next != DarwinClock::kNever) {
                    const uint64_t readyAfter = readyToRunNs();
                    DarwinTrace::record(kWake, *next, DarwinClock::hostNow(),
                                        int64_t(readyAfter > readyBefore ? readyAfter - readyBefore : 0));
                }
            } else {
                fWake.wait(lock);
            }
            // Unregistering waits for a wake in progress, which takes the lock.
            lock.unlock();
        }
        lock.lock();
    }
}

} // namespace SimUSB
