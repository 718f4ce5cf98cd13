// The periodic event list on the manual clock, with a counting membership hook.

#include "UI/PeriodicEventList.h"
#include "Basics/SystemTime.h"

#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using DarwinTesting::LogCapture;
using DarwinTesting::LogSource;
using Pellix::PeriodicEvent;
using Pellix::PeriodicEventList;

namespace {

// What runEvents and getNextRunTime return when nothing is listed.
constexpr unsigned long long kNever = std::numeric_limits<unsigned long long>::max();

class CountedEvent : public PeriodicEvent
{
public:
    CountedEvent(double frequency, bool oneShot) : fFrequency(frequency), fOneShot(oneShot) {}
    // Counts the run before the optional action, so fRuns goes up even when the action throws.
    void doEvent() override
    {
        ++fRuns;
        if (fAction) {
            fAction();
        }
    }
    double getFrequency() const override { return fFrequency; }
    bool isOneShot() const override { return fOneShot; }

    std::atomic<int> fRuns{0};
    // Run by doEvent; set before the event is listed.
    std::function<void()> fAction;

private:
    double fFrequency;
    bool fOneShot;
};

// Counts calls of the count-changed hook.
std::atomic<int> gNotifications{0};

void countNotification()
{
    ++gNotifications;
}

class PeriodicEventListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        gNotifications = 0;
        PeriodicEventList::SetCountChangedHook(countNotification);
    }
    // Dropping the list here means the next test's Get starts from a fresh, empty list, as
    // ApplicationExitingDropsTheList shows; the hook is cleared only after that.
    void TearDown() override
    {
        PeriodicEventList::ApplicationExiting();
        PeriodicEventList::SetCountChangedHook(nullptr);
    }

    static std::shared_ptr<CountedEvent> event(double frequency, bool oneShot = false)
    {
        return std::make_shared<CountedEvent>(frequency, oneShot);
    }
    static unsigned long long ago(std::chrono::nanoseconds span)
    {
        // The current system time minus span, converted to system-time units.
        return Pellix::GetSystemTime() - Pellix::NanosecondsToSystemTime((unsigned long long)span.count());
    }
    static PeriodicEventList& list() { return PeriodicEventList::Get(); }

    // The tests advance this clock explicitly; the expectations compare GetSystemTime() with times
    // taken earlier in the same test.
    DarwinTesting::ManualClock fClock;
};

TEST_F(PeriodicEventListTest, AnEventIsDueWithinHalfAFrameOfItsNextRun)
{
    fClock.advance(1s);
    auto due = event(60);
    auto notDue = event(60);
    // At 60 Hz a frame is about 16.67 ms, half a frame 8.33 ms. Last run 10 ms ago, the next run
    // is 6.67 ms off, within half a frame, so it is due. 8 ms ago gives 8.67 ms, so it is not.
    due->fLastRunTime = ago(10ms);
    notDue->fLastRunTime = ago(8ms);
    list().addEvent(due);
    list().addEvent(notDue);
    list().runEvents();
    EXPECT_EQ(due->fRuns, 1);
    EXPECT_EQ(notDue->fRuns, 0);
    EXPECT_EQ(due->fLastRunTime, Pellix::GetSystemTime());
}

TEST_F(PeriodicEventListTest, AOneShotRunsOnceAndIsGone)
{
    auto once = event(1000, true);
    auto slow = event(1);
    slow->fLastRunTime = Pellix::GetSystemTime();
    list().addEvent(once);
    list().addEvent(slow);
    // once has never run and is due at once. slow ran just now at 1 Hz, so runEvents returns
    // slow's next run time, the earliest left.
    EXPECT_EQ(list().runEvents(), slow->getNextRunTime());
    EXPECT_EQ(once->fRuns, 1);
    EXPECT_FALSE(list().haveEvent(once));
    list().removeEvent(slow);
    // With slow removed and once gone, nothing is listed, so runEvents returns kNever and once
    // does not run again.
    EXPECT_EQ(list().runEvents(), kNever);
    EXPECT_EQ(once->fRuns, 1);
}

TEST_F(PeriodicEventListTest, AddingAListedEventChangesNothing)
{
    auto e = event(60);
    list().addEvent(e);
    EXPECT_EQ(gNotifications, 1);
    // A second add of a listed event and a removal of an unlisted one change nothing, so neither
    // tells the hook.
    list().addEvent(e);
    EXPECT_EQ(gNotifications, 1);
    list().removeEvent(e);
    EXPECT_EQ(gNotifications, 2);
    EXPECT_FALSE(list().haveEvent(e));
    list().removeEvent(e);
    EXPECT_EQ(gNotifications, 2);
}

TEST_F(PeriodicEventListTest, ChangesDuringARunTakeEffectAfterIt)
{
    auto added = event(1000);
    auto cancelled = event(1000);
    auto self = event(1000);
    bool listedDuringRun = false;
    // Inside a run, self's removal is held until the run ends, so it still reads as listed. added
    // is held too and so does not run in this run, and cancelled's add and removal cancel out.
    self->fAction = [&] {
        list().removeEvent(self);
        listedDuringRun = list().haveEvent(self);
        list().addEvent(added);
        list().addEvent(cancelled);
        list().removeEvent(cancelled);
    };
    list().addEvent(self);
    gNotifications = 0;
    list().runEvents();
    EXPECT_TRUE(listedDuringRun);
    EXPECT_FALSE(list().haveEvent(self));
    EXPECT_TRUE(list().haveEvent(added));
    EXPECT_FALSE(list().haveEvent(cancelled));
    EXPECT_EQ(added->fRuns, 0);
    EXPECT_EQ(cancelled->fRuns, 0);
    // The applied removal is told; the pending add is not.
    EXPECT_EQ(gNotifications, 1);
    // The action captures locals by reference, so it is cleared before they go.
    self->fAction = nullptr;
}

// The throwing events are first in the list; what they change takes effect after the run as usual.
TEST_F(PeriodicEventListTest, AnEventThatThrowsEndsOnlyItsOwnRun)
{
    LogCapture capture;
    auto throwing = event(1000);
    auto throwingOnce = event(1000, true);
    auto other = event(1000);
    auto added = event(1000);
    auto removed = event(1000);
    // The earliest last run comes first: throwing, then throwingOnce, then other and removed.
    throwing->fLastRunTime = ago(3s);
    throwingOnce->fLastRunTime = ago(2s);
    other->fLastRunTime = ago(1s);
    removed->fLastRunTime = ago(1s);
    throwing->fAction = [&] {
        list().addEvent(added);
        list().removeEvent(removed);
        throw std::runtime_error("step");
    };
    throwingOnce->fAction = [] { throw 7; };
    for (const auto& e : {throwing, throwingOnce, other, removed}) {
        list().addEvent(e);
    }

    unsigned long long next = 0;
    EXPECT_NO_THROW(next = list().runEvents());
    // Both exceptions are caught inside the run, whose result is still the list's next run time. A
    // std::exception's message is added to the log line; the int thrown has none to add.
    EXPECT_EQ(next, list().getNextRunTime());
    EXPECT_EQ(other->fRuns, 1);
    // removed's removal is held until the run ends, yet it does not run later in that same run.
    EXPECT_EQ(removed->fRuns, 0);
    EXPECT_EQ(throwing->fLastRunTime, Pellix::GetSystemTime());
    // throwingOnce is dropped even though it threw, and throwing keeps its place with its run time
    // updated.
    EXPECT_FALSE(list().haveEvent(throwingOnce));
    EXPECT_TRUE(list().haveEvent(throwing));
    EXPECT_TRUE(list().haveEvent(added));
    EXPECT_FALSE(list().haveEvent(removed));
    EXPECT_EQ(capture.texts(LogSource::OSLog), (std::vector<std::string>{"PeriodicEvent::doEvent threw: step",
                                                                         "PeriodicEvent::doEvent threw"}));

    // The next run is a whole one.
    throwing->fAction = nullptr;
    // At 1000 Hz, 1 ms later every listed event is due again, and added runs for the first time.
    fClock.advance(1ms);
    list().runEvents();
    EXPECT_EQ(throwing->fRuns, 2);
    EXPECT_EQ(other->fRuns, 2);
    EXPECT_EQ(added->fRuns, 1);
    EXPECT_EQ(throwingOnce->fRuns, 1);
}

TEST_F(PeriodicEventListTest, EqualNextRunTimesKeepAddressOrder)
{
    std::vector<std::shared_ptr<CountedEvent>> events;
    std::vector<const PeriodicEvent*> order;
    for (int i = 0; i < 6; ++i) {
        events.push_back(event(10));
        events.back()->fLastRunTime = ago(1s);
    }
    for (auto& e : events) {
        // Each action records its event's address, so the run order can be checked.
        e->fAction = [&order, raw = e.get()] { order.push_back(raw); };
    }
    // Adding them in reverse shows that the order comes from the addresses, not from the order of
    // adding.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        list().addEvent(*it);
    }
    list().runEvents();
    ASSERT_EQ(order.size(), events.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), std::less<const PeriodicEvent*>()));
    for (auto& e : events) {
        e->fAction = nullptr;
    }
}

TEST_F(PeriodicEventListTest, EmptyListsAndReentrantRuns)
{
    EXPECT_EQ(list().runEvents(), kNever);
    EXPECT_EQ(list().getNextRunTime(), kNever);
    auto e = event(1000);
    unsigned long long inner = 0;
    // A run started from inside a run returns the current time.
    e->fAction = [&] { inner = list().runEvents(); };
    list().addEvent(e);
    fClock.advance(5ms);
    list().runEvents();
    EXPECT_EQ(inner, Pellix::GetSystemTime());
    e->fAction = nullptr;
}

TEST_F(PeriodicEventListTest, AnEventOfInfiniteFrequencyIsDueAtOnce)
{
    // An infinite frequency makes the period zero, so the next run time equals the last run time
    // and every runEvents finds the event due.
    auto e = event(std::numeric_limits<double>::infinity());
    e->fLastRunTime = Pellix::GetSystemTime();
    list().addEvent(e);
    list().runEvents();
    list().runEvents();
    EXPECT_EQ(e->fRuns, 2);
    EXPECT_EQ(list().getNextRunTime(), e->fLastRunTime);
}

TEST_F(PeriodicEventListTest, ApplicationExitingDropsTheList)
{
    auto e = event(60);
    list().addEvent(e);
    // One reference is the test's, the other is the list's.
    EXPECT_EQ(e.use_count(), 2);
    PeriodicEventList::ApplicationExiting();
    EXPECT_EQ(*PeriodicEventList::getInstancePtr(), nullptr);
    EXPECT_EQ(e.use_count(), 1);
    // list() calls Get, which makes a new, empty list, so the instance pointer is set again.
    EXPECT_FALSE(list().haveEvent(e));
    EXPECT_NE(*PeriodicEventList::getInstancePtr(), nullptr);
}

// What the membership hook saw in the stress test. The hook is told inside the list's lock, so the
// ledger needs no lock of its own and may read the list.
struct MembershipLedger
{
    PeriodicEventList* fList = nullptr;
    std::vector<std::shared_ptr<CountedEvent>> fEvents;
    // Each event's membership at the last notification.
    std::vector<bool> fListed;
    int fNotifications = 0;
    // Notifications after which not exactly one event's membership had changed since the last.
    int fMiscounted = 0;
};

MembershipLedger gLedger;

void recordMembership()
{
    // Compares every event's membership now with that at the last notification. Exactly one change
    // is correct. A lost notification shows as two changes at the next one, and a doubled one
    // shows as none.
    ++gLedger.fNotifications;
    int changed = 0;
    for (std::size_t i = 0; i < gLedger.fEvents.size(); ++i) {
        const bool listed = gLedger.fList->haveEvent(gLedger.fEvents[i]);
        changed += listed != gLedger.fListed[i] ? 1 : 0;
        gLedger.fListed[i] = listed;
    }
    if (changed != 1) {
        ++gLedger.fMiscounted;
    }
}

// Four threads add and remove their events (some of which remove themselves when they run) while
// the main thread advances the clock and runs the list. Every event ends listed at most once, and
// the hook hears of every change of membership exactly once: at each notification exactly one
// event has come or gone since the last, a lost notification shows as two changes and a doubled one
// as none, and once what is left is removed the last notification finds nothing listed.
TEST(PeriodicEventStress, ThreadsChangeTheListWhileItRuns)
{
    DarwinTesting::ManualClock clock;
    // Starts from a fresh list.
    PeriodicEventList::ApplicationExiting();
    PeriodicEventList& events = PeriodicEventList::Get();
    std::vector<std::shared_ptr<CountedEvent>> all;
    for (int i = 0; i < 4 * 8; ++i) {
        // 32 events at 100 to 131 Hz; every fifth (i % 5 == 0) is a one-shot.
        all.push_back(std::make_shared<CountedEvent>(100 + i, i % 5 == 0));
    }
    for (int i = 0; i < int(all.size()); i += 3) {
        // Each third event removes itself when run. It holds itself only through a weak pointer,
        // since a shared one stored in its own fAction would keep it alive forever.
        all[std::size_t(i)]->fAction = [&events, weak = std::weak_ptr<CountedEvent>(all[std::size_t(i)])] {
            events.removeEvent(weak.lock());
        };
    }
    // The ledger is filled before the hook is installed, so the hook never reads it while it is
    // empty.
    gLedger = MembershipLedger{&events, all, std::vector<bool>(all.size(), false)};
    PeriodicEventList::SetCountChangedHook(recordMembership);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            // Each thread seeds from its index and touches only its own eight events, t * 8 to t *
            // 8 + 7, so no two threads share an event.
            std::mt19937 random{unsigned(t)};
            for (int round = 0; round < 2000; ++round) {
                auto& e = all[std::size_t(t * 8 + int(random() % 8))];
                if (random() % 2 == 0) {
                    events.addEvent(e);
                } else {
                    events.removeEvent(e);
                }
            }
            ++finished;
        });
    }
    // The main thread runs the list while the workers add and remove, so the runs meet changes
    // from the other threads.
    while (finished < 4) {
        clock.advance(3ms);
        events.runEvents();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    events.runEvents();
    // After everything is removed, the last notification must find nothing listed, and the
    // ledger's final memberships are all false.
    for (auto& e : all) {
        events.removeEvent(e);
        EXPECT_FALSE(events.haveEvent(e));
    }
    PeriodicEventList::SetCountChangedHook(nullptr);
    EXPECT_EQ(events.getNextRunTime(), kNever);
    EXPECT_GT(gLedger.fNotifications, 0);
    EXPECT_EQ(gLedger.fMiscounted, 0) << "of " << gLedger.fNotifications << " notifications";
    EXPECT_EQ(std::count(gLedger.fListed.begin(), gLedger.fListed.end(), true), 0);
    for (auto& e : all) {
        e->fAction = nullptr;
    }
    // Resetting the global ledger drops its references to the events before the list is dropped.
    gLedger = MembershipLedger{};
    PeriodicEventList::ApplicationExiting();
}

} // namespace
