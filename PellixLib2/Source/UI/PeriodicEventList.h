#pragma once

// The process-wide list of periodic events: small objects that run at a given rate on the main
// thread (animation steps, deferred one-shot actions). The list keeps them ordered by their next
// run time, runs the due ones when the application's timer fires, and tells the application
// whenever its membership changes so that the timer can be re-armed for the earliest next run.
// Every operation takes the list's recursive lock, so an event may add or remove events, itself
// included, from its doEvent; such changes take effect at the end of the run.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Pellix {

class PeriodicEvent
{
public:
    virtual ~PeriodicEvent() = default;
    virtual void doEvent() = 0;
    // In Hz.
    virtual double getFrequency() const = 0;
    virtual bool isOneShot() const = 0;

    // The system time of the last run plus one period (the largest time for a frequency of 0).
    unsigned long long getNextRunTime() const;

    // System time of the last run; written by the list.
    unsigned long long fLastRunTime = 0;
};

// a before b when a's next run time is earlier, or the times are equal and a's address is lower.
struct PeriodicEventOrderer
{
    bool operator()(const std::shared_ptr<PeriodicEvent>& a, const std::shared_ptr<PeriodicEvent>& b) const;
};

class PeriodicEventList
{
public:
    using EventPointer = std::shared_ptr<PeriodicEvent>;
    // Told of every change of membership; the application sets it while it exists. It is called
    // inside the list's lock.
    using CountChangedHook = void (*)();

    // The list, made on first use.
    static PeriodicEventList& Get();
    // Destroys the list, dropping every event, if it exists.
    static void ApplicationExiting();
    static PeriodicEventList** getInstancePtr();
    // Null removes the hook.
    static void SetCountChangedHook(CountChangedHook hook);

    // Nothing when the event is listed; during a run the add takes effect after it.
    void addEvent(const EventPointer& event);
    // Nothing when the event is not listed; during a run the removal takes effect after it, and the
    // removal of an event added in that run cancels its add.
    void removeEvent(const EventPointer& event);
    bool haveEvent(const EventPointer& event) const;
    // The next run time of the first event; all ones when the list is empty.
    unsigned long long getNextRunTime() const;
    // Runs the events due within half a 60 Hz frame, then answers getNextRunTime. Called from inside
    // a run, it answers the current time at once. An event that throws counts as run: its exception
    // is logged and ends only its own doEvent.
    unsigned long long runEvents();

private:
    using EventSet = std::set<EventPointer>;

    bool listed(const EventPointer& event) const;
    void notifyCountChanged() const;

    mutable std::recursive_mutex fMutex;
    std::vector<EventPointer> fEvents;
    bool fRunning = false;
    EventSet fPendingAdds;
    EventSet fPendingRemovals;

    static PeriodicEventList* sInstance;
    static std::atomic<CountChangedHook> sCountChangedHook;
};

} // namespace Pellix
