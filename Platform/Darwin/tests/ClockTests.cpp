/*
 * Tests the Darwin clock in both modes. Under a ManualClock, the host and absolute readings freeze
 * and move only through advances. Those advances wake timed waits and run alarms exactly at their
 * deadlines, and they return only once what they woke has been served. On the real clock, waits
 * and alarms end no earlier than their deadlines. The Waiter helper blocks a thread in
 * DarwinClock::waitUntil and records the host time it returned at, which the ordering tests
 * compare with the deadlines. Other tests cover races around registration, such as a loop blocked
 * in a callout, a deadline registered after it came due and a poller stalled on the clock's lock,
 * as well as the death on leaving manual time with a wait pending.
 */
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using DarwinClock::hostNow;
using DarwinClock::kNever;
using DarwinTesting::eventually;

namespace {

// Host time counts nanoseconds, as the 1500 ms check in ReadingsFreezeAndMoveTogether shows, so
// this is one second in host units.
constexpr uint64_t kSecond = 1000000000ull;

// A thread blocked in a clock wait until `deadline`, recording the host time at which it returned.
class Waiter
{
public:
    // fThread is declared last, so the mutex, condition, flag and atomic that the thread uses are
    // constructed before it starts, and the destructor joins it before they are destroyed.
    explicit Waiter(uint64_t deadline)
        : fThread([this, deadline] {
              std::unique_lock lock(fMutex);
              fRegistered = true;
              // A wake by the condition makes waitUntil return false, as
              // EachThreadsArmedWaitsAreCounted sees from the re-arm. The loop then arms the same
              // deadline again, so fReturnedAt is written only after a true return.
              while (!DarwinClock::waitUntil(lock, fCondition, deadline, "test waiter")) {
              }
              // Under the manual clock this is the time the advance set when it woke the waiter,
              // which the tests compare exactly with the deadline.
              fReturnedAt = hostNow();
          })
    {}
    ~Waiter() { fThread.join(); }

    // Whether the waiter came to block in its wait: it holds the mutex from before it sets the
    // flag until the wait releases it.
    [[nodiscard]] bool waitUntilBlocked()
    {
        return eventually([this] {
            std::lock_guard lock(fMutex);
            return fRegistered;
        });
    }
    // A value of 0 marks a waiter that has not yet returned.
    bool returned() const { return fReturnedAt.load() != 0; }
    uint64_t returnedAt() const { return fReturnedAt.load(); }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    bool fRegistered = false;
    std::atomic<uint64_t> fReturnedAt{0};
    std::thread fThread;
};

} // namespace

TEST(ManualClock, ReadingsFreezeAndMoveTogether)
{
    DarwinTesting::ManualClock clock;
    uint64_t host = hostNow();
    double absolute = DarwinClock::absoluteNow();
    // Real time passes here, and neither reading may move with it.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(hostNow(), host);
    EXPECT_EQ(DarwinClock::absoluteNow(), absolute);

    clock.advance(1500ms);
    EXPECT_EQ(hostNow(), host + 1500 * 1000000ull);
    // absoluteNow counts seconds as a double, so 1500 ms shows as 1.5 within a rounding tolerance.
    EXPECT_NEAR(DarwinClock::absoluteNow() - absolute, 1.5, 1e-6);
}

TEST(ManualClock, ReadingsNeverDecreaseAcrossModes)
{
    uint64_t previousHost = hostNow();
    double previousAbsolute = DarwinClock::absoluteNow();
    auto check = [&] {
        uint64_t host = hostNow();
        double absolute = DarwinClock::absoluteNow();
        EXPECT_GE(host, previousHost);
        EXPECT_GE(absolute, previousAbsolute);
        previousHost = host;
        previousAbsolute = absolute;
    };
    {
        DarwinTesting::ManualClock clock;
        // Entering manual time must freeze the readings where they stood, not below the last real
        // ones.
        check();
        clock.advance(10s);
        check();
    }
    // Leaving manual time after a 10 s advance must not drop the real readings below the manual
    // ones.
    check();
    {
        DarwinTesting::ManualClock clock;
        check();
        clock.advance(1s);
        check();
    }
    check();
}

TEST(ManualClock, AdvanceWakesWaitsInDeadlineOrderAtTheirDeadlines)
{
    DarwinTesting::ManualClock clock;
    uint64_t start = hostNow();
    // The deadlines are listed out of order, so waking in creation order would be caught.
    std::vector<uint64_t> offsets{3 * kSecond, 1 * kSecond, 2 * kSecond};
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (uint64_t offset : offsets) {
        waiters.push_back(std::make_unique<Waiter>(start + offset));
    }
    // An advance serves only registered deadlines, so every waiter must already be blocked.
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->waitUntilBlocked());
    }

    // 2.5 s passes the 1 s and 2 s deadlines (waiters 1 and 2) but not the 3 s one (waiter 0).
    clock.advance(2500ms);
    EXPECT_TRUE(waiters[1]->returned());
    EXPECT_TRUE(waiters[2]->returned());
    EXPECT_FALSE(waiters[0]->returned());
    clock.advance(500ms);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Each waiter returned at its own deadline, not at the target of the advance that woke it.
        EXPECT_EQ(waiters[i]->returnedAt(), start + offsets[i]) << "waiter " << i;
    }
    EXPECT_EQ(hostNow(), start + 3 * kSecond);
}

TEST(ManualClock, AlarmsRunInDeadlineOrderAndCancelledOnesNever)
{
    DarwinTesting::ManualClock clock;
    uint64_t start = hostNow();
    std::vector<std::pair<int, uint64_t>> ran;
    DarwinClock::scheduleAlarm(
        start + 2 * kSecond, [&] { ran.emplace_back(2, hostNow()); }, "two");
    DarwinClock::scheduleAlarm(
        start + 1 * kSecond, [&] { ran.emplace_back(1, hostNow()); }, "one");
    auto cancelled = DarwinClock::scheduleAlarm(
        start + 1500 * 1000000ull, [&] { ran.emplace_back(-1, 0); }, "cancelled");
    // The first cancel removes the alarm, and the second finds nothing left and returns false.
    EXPECT_TRUE(DarwinClock::cancelAlarm(cancelled));
    EXPECT_FALSE(DarwinClock::cancelAlarm(cancelled));

    // 999 ms stops 1 ms short of the earliest alarm.
    clock.advance(999ms);
    EXPECT_TRUE(ran.empty());
    // One advance covering both deadlines still runs the alarms one at a time, each with the clock
    // at its own deadline.
    clock.advance(5s);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::make_pair(1, start + 1 * kSecond));
    EXPECT_EQ(ran[1], std::make_pair(2, start + 2 * kSecond));
}

TEST(ManualClock, AdvanceWaitsForActivitiesHandedOn)
{
    DarwinTesting::ManualClock clock;
    std::atomic<bool> performed{false};
    std::mutex mutex;
    std::condition_variable queued;
    // The alarm hands its work on by creating an Activity for the worker thread, and the advance
    // waits until the worker has destroyed it.
    std::optional<DarwinClock::Activity> handedOn;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        queued.wait(lock, [&] { return handedOn.has_value(); });
        lock.unlock();
        // The delay makes an advance that did not wait for the activity return before performed is
        // set.
        std::this_thread::sleep_for(20ms);
        performed = true;
        lock.lock();
        // Destroying the activity is what lets the advance return.
        handedOn.reset();
    });
    DarwinClock::scheduleAlarm(
        hostNow() + kSecond,
        [&] {
            std::lock_guard lock(mutex);
            handedOn.emplace("worker", worker.get_id());
            queued.notify_all();
        },
        "hand on");

    clock.advance(1s);
    EXPECT_TRUE(performed);
    worker.join();
}

// A run loop keeps its own deadline registered while a callout blocks in a wait of its own: when
// that deadline falls due the loop cannot serve it, and the advance goes on without it.
TEST(ManualClock, ALoopBlockedInACalloutsWaitIsNotAwaitedAtItsOwnDeadline)
{
    DarwinTesting::ManualClock clock;
    const uint64_t start = hostNow();
    std::mutex mutex;
    std::condition_variable released;
    bool blocked = false;
    bool release = false;
    std::thread loop([&] {
        // The pass and the registration below keep this thread counted as a loop with its own
        // deadline at start + 1 s, and the deadline's callback does nothing.
        DarwinClock::ServiceScope pass("test loop");
        DarwinClock::WaitRegistration ownDeadline(
            start + kSecond, "test loop", +[](void*) {}, nullptr);
        std::unique_lock lock(mutex);
        blocked = true;
        while (!release) {
            // This is an untimed wait inside the pass. The advance must see the loop blocked here
            // and go past its deadline instead of waiting for it.
            DarwinClock::waitUntil(lock, released, kNever, "test callout");
        }
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return blocked;
    }));

    // The advance returning at all, with the clock at 2 s, shows it did not wait for the blocked
    // loop.
    clock.advance(2s);
    EXPECT_EQ(hostNow(), start + 2 * kSecond);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    loop.join();
}

// A loop registers its deadline again before it sleeps. When the advance wakes it between its last
// look at the clock and that registration, the new registration is already due: the loop does not
// sleep but goes on serving, and the advance waits for it.
TEST(ManualClock, AWaitRegisteredAfterItsDeadlineCameIsServedBeforeTheAdvanceReturns)
{
    DarwinTesting::ManualClock clock;
    const uint64_t deadline = hostNow() + kSecond;
    struct Handshake
    {
        std::atomic<bool> fWoken{false};
        std::atomic<bool> fRegisteredAgain{false};
    } handshake;
    std::atomic<bool> served{false};
    std::thread loop([&] {
        DarwinClock::ServiceScope pass("test loop");
        std::optional<DarwinClock::WaitRegistration> sleep;
        sleep.emplace(
            deadline, "test loop",
            +[](void* context) {
                auto* handshake = static_cast<Handshake*>(context);
                handshake->fWoken = true;
                // Holding the wake callback until the second registration exists places that
                // registration after its deadline has come.
                EXPECT_TRUE(eventually([handshake] { return handshake->fRegisteredAgain.load(); }));
            },
            &handshake);
        EXPECT_TRUE(eventually([&] { return handshake.fWoken.load(); }));
        {
            // This registration is at a deadline the clock has already reached, so it is due as
            // soon as it exists.
            DarwinClock::WaitRegistration again(
                deadline, "test loop", +[](void*) {}, nullptr);
        }
        handshake.fRegisteredAgain = true;
        sleep.reset();
        // The delay makes an advance that returned without waiting for this pass fail the served
        // check.
        std::this_thread::sleep_for(50ms);
        served = true;
    });
    // Wait until the loop's deadline is the earliest one registered, since the advance serves only
    // registered deadlines.
    ASSERT_TRUE(eventually([&] { return clock.nextDeadline() == deadline; }));

    clock.advance(1s);
    EXPECT_TRUE(served);
    loop.join();
}

TEST(ManualClock, DatesBecomeDeadlinesToTheMicrosecond)
{
    DarwinTesting::ManualClock clock;
    uint64_t now = hostNow();
    // 0.75 s ahead in absolute seconds converts to exactly 750,000,000 ns of host time.
    EXPECT_EQ(DarwinClock::deadlineForDate(DarwinClock::absoluteNow() + 0.75), now + 750000000ull);
    // Values outside the host range saturate: too far ahead or NaN gives kNever, and far in the
    // past gives 0.
    EXPECT_EQ(DarwinClock::deadlineForDate(DarwinClock::absoluteNow() + DBL_MAX), kNever);
    EXPECT_EQ(DarwinClock::deadlineForDate(DBL_MAX), kNever);
    EXPECT_EQ(DarwinClock::deadlineAfterSeconds(std::nan("")), kNever);
    EXPECT_LE(DarwinClock::deadlineForDate(0.0), now);
    EXPECT_EQ(DarwinClock::deadlineForDate(-DBL_MAX), 0u);
    EXPECT_EQ(DarwinClock::addSaturating(kNever - 5, 10), kNever);
}

TEST(ManualClock, WaitOnTheManualClockEndsOnlyOnceAdvancePassesItsDeadline)
{
    DarwinTesting::ManualClock clock;
    uint64_t deadline = hostNow() + 2 * kSecond;
    Waiter waiter(deadline);
    ASSERT_TRUE(waiter.waitUntilBlocked());
    // An advance waits for what it woke to return, so a wait it ended early shows at once.
    clock.advance(1999ms);
    EXPECT_FALSE(waiter.returned());
    // The wait that was not woken keeps its deadline registered.
    EXPECT_EQ(clock.nextDeadline(), deadline);
    clock.advance(1ms);
    EXPECT_TRUE(waiter.returned());
    EXPECT_EQ(waiter.returnedAt(), deadline);
}

// A waiter woken by its condition goes round and arms its wait again; another thread's waits are
// not its own.
TEST(ManualClock, EachThreadsArmedWaitsAreCounted)
{
    DarwinTesting::ManualClock clock;
    const uint64_t deadline = hostNow() + kSecond;
    std::mutex mutex;
    std::condition_variable condition;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        // Each false return arms the wait again, which adds one to this thread's count.
        while (!DarwinClock::waitUntil(lock, condition, deadline, "test waiter")) {
        }
    });
    // A second thread with the same deadline, whose arms must not count toward the first thread's.
    Waiter other(deadline);
    ASSERT_TRUE(other.waitUntilBlocked());
    ASSERT_TRUE(eventually([&] { return clock.waitsArmedBy(waiter.get_id()) == 1; }));

    {
        // Held by the waiter from its registration until it blocks: the wake-up cannot come early.
        std::lock_guard lock(mutex);
        condition.notify_all();
    }
    EXPECT_TRUE(eventually([&] { return clock.waitsArmedBy(waiter.get_id()) == 2; }));
    // Ending the waiter at its deadline lets it be joined.
    clock.advance(1s);
    const std::thread::id ended = waiter.get_id();
    waiter.join();
    // The count drops to 0 once the thread has ended, even when read by its old id.
    EXPECT_EQ(clock.waitsArmedBy(ended), 0u);
}

TEST(RealClock, WaitEndsNeverBeforeItsDeadline)
{
    // This deadline is 30 ms ahead on the real clock.
    uint64_t deadline = hostNow() + 30 * 1000000ull;
    Waiter waiter(deadline);
    // The destructor joins once the wait has returned.
    ASSERT_TRUE(eventually([&] { return waiter.returned(); }));
    EXPECT_GE(waiter.returnedAt(), deadline);
}

TEST(RealClock, AlarmRunsOnTheRealClock)
{
    std::atomic<uint64_t> ranAt{0};
    uint64_t deadline = hostNow() + 20 * 1000000ull;
    DarwinClock::scheduleAlarm(
        deadline, [&] { ranAt = hostNow(); }, "real alarm");
    ASSERT_TRUE(eventually([&] { return ranAt.load() != 0; }));
    EXPECT_GE(ranAt.load(), deadline);
}

// A periodic job re-arms itself from its own alarm.
void scheduleChain(uint64_t first, std::vector<uint64_t>& ranAt, std::atomic<int>& ran)
{
    // ranAt and ran are captured by reference and must outlive both alarms. The second alarm is
    // scheduled from inside the first's callback, 1 ms after the first deadline.
    DarwinClock::scheduleAlarm(
        first,
        [&ranAt, &ran, first] {
            ranAt[0] = hostNow();
            DarwinClock::scheduleAlarm(
                first + 1000000ull,
                [&ranAt, &ran] {
                    ranAt[1] = hostNow();
                    ran = 2;
                },
                "second alarm");
            ran = 1;
        },
        "first alarm");
}

TEST(RealClock, AnAlarmSchedulesTheNextFromItsCallback)
{
    std::vector<uint64_t> ranAt(2);
    std::atomic<int> ran{0};
    const uint64_t first = hostNow() + 5 * 1000000ull;
    scheduleChain(first, ranAt, ran);
    ASSERT_TRUE(eventually([&] { return ran.load() == 2; }));
    EXPECT_GE(ranAt[0], first);
    EXPECT_GE(ranAt[1], first + 1000000ull);
}

TEST(ManualClock, AnAlarmSchedulesTheNextFromItsCallback)
{
    DarwinTesting::ManualClock clock;
    std::vector<uint64_t> ranAt(2);
    std::atomic<int> ran{0};
    const uint64_t first = hostNow() + 5 * 1000000ull;
    scheduleChain(first, ranAt, ran);
    // One 1 s advance also runs the second alarm, because that alarm is created during the advance
    // and falls within its target.
    clock.advance(1s);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(ranAt, (std::vector<uint64_t>{first, first + 1000000ull}));
}

TEST(ManualClockDeathTest, LeavingManualTimeWithAPendingDeadlineIsReported)
{
    EXPECT_DEATH(
        {
            auto* clock = new DarwinTesting::ManualClock;
            std::thread([] {
                std::mutex mutex;
                std::condition_variable cv;
                std::unique_lock lock(mutex);
                DarwinClock::waitUntil(lock, cv, hostNow() + kSecond, "pending sleeper");
            }).detach();
            // Should the sleeper never register, the clock goes without dying and the test fails.
            (void)eventually([clock] { return clock->nextDeadline() != kNever; });
            delete clock;
        },
        "pending sleeper");
}

TEST(ManualClock, AnAlarmAtNeverDoesNotHoldManualTime)
{
    auto clock = std::make_unique<DarwinTesting::ManualClock>();
    DarwinClock::AlarmId never = DarwinClock::scheduleAlarm(
        kNever, [] {}, "never");
    // Destroying the clock with only a kNever alarm pending does not end the process, and the
    // cancel below shows the alarm was still scheduled.
    clock.reset();
    EXPECT_TRUE(DarwinClock::cancelAlarm(never));
}

TEST(ManualClock, AnAlarmAlreadyDueRunsWithoutAnAdvance)
{
    DarwinTesting::ManualClock clock;
    std::atomic<uint64_t> ranAt{0};
    uint64_t now = hostNow();
    DarwinClock::scheduleAlarm(
        now, [&] { ranAt = hostNow(); }, "due now");
    // No advance is made: an alarm due at the current reading runs on its own.
    ASSERT_TRUE(eventually([&] { return ranAt.load() != 0; }));
    // The alarm runs with the clock still at now.
    EXPECT_EQ(ranAt.load(), now);
}

// A thread that polls the clock registers its next wait right after it looks. When the advance
// holds the clock's lock at that moment, the thread blocks on it: it has not finished serving, and
// the next advance must still find its deadline.
TEST(ManualClock, APollerBlockedOnTheClocksLockIsNotTakenForServed)
{
    DarwinTesting::ManualClock clock;
    // Each step is 125,000 host ns, or 125 µs, so 4000 steps come to 0.5 s.
    constexpr uint64_t kStep = 125000;
    std::atomic<uint64_t> seen{hostNow()};
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            const uint64_t now = hostNow();
            seen = now;
            DarwinClock::sleepUntil(now + kStep, "test poller");
        }
    });
    // The poller has armed its first sleep.
    ASSERT_TRUE(eventually([&] { return clock.nextDeadline() == seen + kStep; }));
    int missed = 0;
    for (int step = 0; step < 4000; ++step) {
        clock.advance(std::chrono::nanoseconds(kStep));
        // After each advance the poller must already have read the new time, since the advance
        // waits until the poller registers its next sleep.
        missed += seen != hostNow() ? 1 : 0;
    }
    EXPECT_EQ(missed, 0) << "advances that returned before the poller looked at the new time";
    stop = true;
    // The poller sees stop only after it wakes, so one more advance ends its sleep before the
    // join.
    clock.advance(std::chrono::nanoseconds(kStep));
    poller.join();
}
