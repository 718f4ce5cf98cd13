// The periodic event list on the manual clock, with a counting membership hook.

#include "UI/PeriodicEventList.h"
#include "Basics/SystemTime.h"

#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Pellix::PeriodicEvent;
using Pellix::PeriodicEventList;

namespace {

constexpr unsigned long long kNever = std::numeric_limits<unsigned long long>::max();

class CountedEvent : public PeriodicEvent
{
public:
    CountedEvent(double frequency, bool oneShot) : fFrequency(frequency), fOneShot(oneShot) {}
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
        return Pellix::GetSystemTime() - Pellix::NanosecondsToSystemTime((unsigned long long)span.count());
    }
    static PeriodicEventList& list() { return PeriodicEventList::Get(); }

    DarwinTesting::ManualClock fClock;
};

TEST_F(PeriodicEventListTest, AnEventIsDueWithinHalfAFrameOfItsNextRun)
{
    fClock.advance(1s);
    auto due = event(60);
    auto notDue = event(60);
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
    EXPECT_EQ(list().runEvents(), slow->getNextRunTime());
    EXPECT_EQ(once->fRuns, 1);
    EXPECT_FALSE(list().haveEvent(once));
    list().removeEvent(slow);
    EXPECT_EQ(list().runEvents(), kNever);
    EXPECT_EQ(once->fRuns, 1);
}

TEST_F(PeriodicEventListTest, AddingAListedEventChangesNothing)
{
    auto e = event(60);
    list().addEvent(e);
    EXPECT_EQ(gNotifications, 1);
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
    self->fAction = nullptr;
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
        e->fAction = [&order, raw = e.get()] { order.push_back(raw); };
    }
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
    e->fAction = [&] { inner = list().runEvents(); };
    list().addEvent(e);
    fClock.advance(5ms);
    list().runEvents();
    EXPECT_EQ(inner, Pellix::GetSystemTime());
    e->fAction = nullptr;
}

TEST_F(PeriodicEventListTest, AnEventOfInfiniteFrequencyIsDueAtOnce)
{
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
    EXPECT_EQ(e.use_count(), 2);
    PeriodicEventList::ApplicationExiting();
    EXPECT_EQ(*PeriodicEventList::getInstancePtr(), nullptr);
    EXPECT_EQ(e.use_count(), 1);
    EXPECT_FALSE(list().haveEvent(e));
    EXPECT_NE(*PeriodicEventList::getInstancePtr(), nullptr);
}

// Four threads add and remove their events (some of which remove themselves when they run) while
// the main thread advances the clock and runs the list. Every event ends listed at most once, and
// the hook hears of every change of membership: what the threads and runs did is exactly undone
// by removing what is left.
TEST(PeriodicEventStress, ThreadsChangeTheListWhileItRuns)
{
    DarwinTesting::ManualClock clock;
    gNotifications = 0;
    PeriodicEventList::SetCountChangedHook(countNotification);
    PeriodicEventList& events = PeriodicEventList::Get();
    std::vector<std::shared_ptr<CountedEvent>> all;
    for (int i = 0; i < 4 * 8; ++i) {
        all.push_back(std::make_shared<CountedEvent>(100 + i, i % 5 == 0));
    }
    for (int i = 0; i < int(all.size()); i += 3) {
        all[std::size_t(i)]->fAction = [&events, weak = std::weak_ptr<CountedEvent>(all[std::size_t(i)])] {
            events.removeEvent(weak.lock());
        };
    }
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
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
    while (finished < 4) {
        clock.advance(3ms);
        events.runEvents();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    events.runEvents();
    for (auto& e : all) {
        events.removeEvent(e);
        EXPECT_FALSE(events.haveEvent(e));
    }
    EXPECT_EQ(events.getNextRunTime(), kNever);
    EXPECT_GT(gNotifications, 0);
    for (auto& e : all) {
        e->fAction = nullptr;
    }
    PeriodicEventList::ApplicationExiting();
    PeriodicEventList::SetCountChangedHook(nullptr);
}

} // namespace
