// display_link_tick: the hand-off of a display-link tick, from the link thread's callback to
// animationTimerCallback running on an idle main thread (seen by an animation client of the
// gallery's window), against a bare perform-block with wake-up from the same thread onto the same
// main run loop. display_link_tick_floor prints the same hand-off beside a condition-variable
// wake-up between two threads, the floor. No goal: the hand-off is the Platform run loop's.
//
// The link ticks when the link thread fires it (manual links on the real clock); before each tick
// the link thread lets the main thread fall asleep in its loop. Each iteration times one hand-off.

#include "BenchmarkReport.h"

#include "GalleryResources.h"
#include "GalleryWindow.h"

#include "UI/ViewMacCocoa.h"

#include <AppKitTesting/Application.h>
#include <CGPlatform/Displays.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long the link thread waits before each tick, so that the main thread is asleep by then.
constexpr auto kSettle = std::chrono::microseconds(200);

// A thread standing in for the display link's: on each request it waits kSettle, notes the time and
// runs the hand-off.
class LinkThread
{
public:
    explicit LinkThread(std::function<void()> handOff)
        : fHandOff(std::move(handOff)), fThread([this] { serve(); })
    {}
    ~LinkThread()
    {
        {
            std::lock_guard lock(fMutex);
            fQuit = true;
        }
        fRequested.notify_one();
        fThread.join();
    }
    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    void request()
    {
        {
            std::lock_guard lock(fMutex);
            ++fRequests;
        }
        fRequested.notify_one();
    }
    Clock::time_point tickTime() const { return fTickTime.load(); }

private:
    void serve()
    {
        std::unique_lock lock(fMutex);
        for (;;) {
            fRequested.wait(lock, [this] { return fQuit || fRequests > 0; });
            if (fQuit) {
                return;
            }
            --fRequests;
            lock.unlock();
            std::this_thread::sleep_for(kSettle);
            fTickTime.store(Clock::now());
            fHandOff();
            lock.lock();
        }
    }

    std::function<void()> fHandOff;
    std::mutex fMutex;
    std::condition_variable fRequested;
    int fRequests = 0;
    bool fQuit = false;
    std::atomic<Clock::time_point> fTickTime{};
    std::thread fThread;
};

// Notes when the main thread was reached and ends the main loop's run. While it lives, a source
// that never fires keeps the main loop's default mode from being empty, so that a run waits.
class Arrival
{
public:
    Arrival() : fMainLoop(CFRunLoopGetCurrent())
    {
        CFRunLoopSourceContext context{};
        context.perform = [](void*) {};
        fKeepAlive = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
        CFRunLoopAddSource(fMainLoop, fKeepAlive, kCFRunLoopDefaultMode);
    }
    ~Arrival()
    {
        CFRunLoopSourceInvalidate(fKeepAlive);
        CFRelease(fKeepAlive);
    }
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;

    // On the main thread.
    void arrive()
    {
        fTime = Clock::now();
        fArrived = true;
        CFRunLoopStop(fMainLoop);
    }
    // Runs the main loop until the arrival.
    void awaitOnMainLoop()
    {
        while (!fArrived) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
        }
        fArrived = false;
    }
    Clock::time_point time() const { return fTime; }

private:
    CFRunLoopRef fMainLoop;
    CFRunLoopSourceRef fKeepAlive;
    Clock::time_point fTime;
    bool fArrived = false;
};

void time(benchmark::State& state, LinkThread& link, Arrival& arrival)
{
    for (auto _ : state) {
        link.request();
        arrival.awaitOnMainLoop();
        state.SetIterationTime(std::chrono::duration<double>(arrival.time() - link.tickTime()).count());
    }
}

class ArrivingClient : public Pellix::View::AnimationTimerClient
{
public:
    explicit ArrivingClient(Arrival& arrival) : fArrival(arrival) {}
    void animate() override { fArrival.arrive(); }

private:
    Arrival& fArrival;
};

void tickOurs(benchmark::State& state)
{
    Gallery::installResources();
    AppKitTesting::resetApplication();
    {
        const CoreVideoTesting::ManualLinks links;
        Gallery::GalleryWindow window(0);
        Arrival arrival;
        ArrivingClient client(arrival);
        window.rootView().registerTimerClient(&client);
        if (window.rootView().getHostView()->displayLink() == nullptr) {
            state.SkipWithError("the window's display link does not run");
        } else {
            const CGDirectDisplayID display = CGPlatform::displays().front().id;
            LinkThread link([display] { CoreVideoTesting::fire(display); });
            time(state, link, arrival);
        }
        window.rootView().unregisterTimerClient(&client);
    }
    CoreFoundationTesting::runUntilIdle();
    AppKitTesting::resetApplication();
}

void performBlockPeer(benchmark::State& state)
{
    Arrival arrival;
    CFRunLoopRef main = CFRunLoopGetCurrent();
    LinkThread link([&arrival, main] {
        CFRunLoopPerformBlock(main, kCFRunLoopDefaultMode, [&arrival] { arrival.arrive(); });
        CFRunLoopWakeUp(main);
    });
    time(state, link, arrival);
}

void conditionVariablePeer(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable woken;
    bool signalled = false;
    LinkThread link([&] {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        woken.notify_one();
    });
    for (auto _ : state) {
        link.request();
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return signalled; });
        const Clock::time_point arrived = Clock::now();
        signalled = false;
        state.SetIterationTime(std::chrono::duration<double>(arrived - link.tickTime()).count());
    }
}

} // namespace

BENCHMARK(tickOurs)->Name("display_link_tick/ours")->UseManualTime();
BENCHMARK(performBlockPeer)->Name("display_link_tick/peer")->UseManualTime();
BENCHMARK(tickOurs)->Name("display_link_tick_floor/ours")->UseManualTime();
BENCHMARK(conditionVariablePeer)->Name("display_link_tick_floor/peer")->UseManualTime();

TIDE_BENCHMARK_MAIN();
