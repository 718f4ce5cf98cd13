// Threads add and remove periodic events while the main loop runs the application's timer, on the
// real clock: every one-shot event runs once; afterwards the events that remain keep running, and
// once none remain the timer goes quiet and the next event added from a thread still runs.

#include "ApplicationFixture.h"

#include <AppKitTesting/Application.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using ApplicationTesting::CountedEvent;
using ApplicationTesting::text;
using Pellix::Application;
using Pellix::PeriodicEventList;

namespace {

constexpr int kThreads = 4;
constexpr int kOneShotsPerThread = 400;
// A periodic event is added after every so many one-shot events, and removed after as many more.
constexpr int kPeriodicStride = 8;

using Events = std::vector<std::shared_ptr<CountedEvent>>;

// Runs the main loop until the condition holds.
template <typename Condition>
bool serveMainLoopUntil(Condition condition)
{
    return DarwinTesting::eventually([&] {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
        return condition();
    });
}

// One worker: one-shot events, due at once, and short-lived 1 kHz events between them; it ends
// leaving one 100 Hz event listed.
void addAndRemove(Events& oneShots, std::shared_ptr<CountedEvent>& remaining)
{
    PeriodicEventList& list = PeriodicEventList::Get();
    std::shared_ptr<CountedEvent> periodic;
    for (int i = 0; i < kOneShotsPerThread; ++i) {
        oneShots.push_back(std::make_shared<CountedEvent>(1e9, true));
        list.addEvent(oneShots.back());
        if (i % kPeriodicStride == 0) {
            if (periodic) {
                list.removeEvent(periodic);
            }
            periodic = std::make_shared<CountedEvent>(1000.0, false);
            list.addEvent(periodic);
        }
    }
    list.removeEvent(periodic);
    remaining = std::make_shared<CountedEvent>(100.0, false);
    list.addEvent(remaining);
}

TEST(PeriodicEventsStress, EveryOneShotRunsOnceAndTheTimerIsArmedExactlyWhileEventsRemain)
{
    {
        Application application(Application::PlatformParameters(), text("Stress"));
        std::vector<Events> oneShots(kThreads);
        std::vector<std::shared_ptr<CountedEvent>> remaining(kThreads);
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                addAndRemove(oneShots[t], remaining[t]);
                ++finished;
            });
        }
        const auto allRan = [&] {
            return finished == kThreads &&
                   std::all_of(oneShots.begin(), oneShots.end(), [](const Events& events) {
                       return std::all_of(events.begin(), events.end(),
                                          [](const auto& e) { return e->fRuns > 0; });
                   });
        };
        ASSERT_TRUE(serveMainLoopUntil(allRan));
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const Events& events : oneShots) {
            for (const auto& event : events) {
                EXPECT_EQ(event->fRuns, 1);
            }
        }

        std::vector<int> runs;
        for (const auto& event : remaining) {
            runs.push_back(event->fRuns);
        }
        EXPECT_TRUE(serveMainLoopUntil([&] {
            for (size_t i = 0; i < remaining.size(); ++i) {
                if (remaining[i]->fRuns <= runs[i]) {
                    return false;
                }
            }
            return true;
        }));

        std::thread([&] {
            for (const auto& event : remaining) {
                PeriodicEventList::Get().removeEvent(event);
            }
        }).join();
        EXPECT_TRUE(serveMainLoopUntil(
            [] { return CoreFoundationTesting::nextTimerDeadline() == DarwinClock::kNever; }));

        auto last = std::make_shared<CountedEvent>(1e9, true);
        std::thread([&] { PeriodicEventList::Get().addEvent(last); }).join();
        EXPECT_TRUE(serveMainLoopUntil([&] { return last->fRuns == 1; }));
    }
    PeriodicEventList::ApplicationExiting();
    AppKitTesting::resetApplication();
}

} // namespace
