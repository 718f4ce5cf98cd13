#include <CoreGraphicsTesting/Displays.h>
#include <CoreVideo/CoreVideo.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/Eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// What a link's callback sees, against what its owner has done with the link.
struct Watched
{
    std::atomic<bool> stopped{true};
    std::atomic<int> ticks{0};
    std::atomic<int> afterStop{0};
};

CVReturn count(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags, CVOptionFlags*,
               void* context)
{
    auto* watched = static_cast<Watched*>(context);
    watched->ticks.fetch_add(1);
    // A callback's last step must come before the stop that ends it returns: a few yields give a
    // stop that does not wait a chance to get in.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::yield();
    }
    if (watched->stopped.load()) {
        watched->afterStop.fetch_add(1);
    }
    return kCVReturnSuccess;
}

constexpr int kWorkers = 4;
constexpr int kRounds = 25;
constexpr int kStartsPerLink = 3;

// Creates links, starts each a few times and waits for a tick of each run, moves it between the
// displays, stops it, and releases it stopped or running.
void cycleLinks(Watched& mine, int worker)
{
    for (int round = 0; round < kRounds; ++round) {
        CVDisplayLinkRef link = nullptr;
        ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
        CVDisplayLinkSetOutputCallback(link, &count, &mine);
        const bool releaseRunning = (round + worker) % 2 == 1;
        for (int start = 0; start < kStartsPerLink; ++start) {
            mine.stopped = false;
            ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
            const int before = mine.ticks.load();
            ASSERT_TRUE(DarwinTesting::eventually([&] { return mine.ticks.load() > before; }));
            CVDisplayLinkSetCurrentCGDisplay(link, 1 + (start + round) % 2);
            if (releaseRunning && start == kStartsPerLink - 1) {
                break;
            }
            ASSERT_EQ(CVDisplayLinkStop(link), kCVReturnSuccess);
            mine.stopped = true;
        }
        CVDisplayLinkRelease(link);
        mine.stopped = true;
    }
}

// Runs cycleLinks on each worker's own thread while `beside` runs on the test's thread until they
// are done, then checks what the callbacks saw.
void stress(const std::function<void(const std::atomic<bool>& done)>& beside)
{
    std::vector<Watched> watched(kWorkers);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&watched, &finished, w] {
            cycleLinks(watched[w], w);
            finished.fetch_add(1);
        });
    }
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        EXPECT_TRUE(DarwinTesting::eventually([&] { return finished.load() == kWorkers; }));
        done = true;
    });
    beside(done);
    watcher.join();
    for (auto& worker : workers) {
        worker.join();
    }
    for (const Watched& one : watched) {
        EXPECT_EQ(one.afterStop.load(), 0) << "a callback ran after its link's stop or last release returned";
        EXPECT_GE(one.ticks.load(), kRounds * kStartsPerLink);
    }
}

TEST(DisplayLinkStress, StartStopRebindAndReleaseWhileTicking)
{
    // On the real clock, every display refreshing each millisecond.
    auto displays = CoreGraphicsTesting::defaultDisplays();
    for (auto& display : displays) {
        display.refreshPeriod = 1;
        display.refreshTimeScale = 1000;
    }
    CoreGraphicsTesting::setDisplays(displays);
    stress([](const std::atomic<bool>&) {});
    CoreGraphicsTesting::resetDisplays();
}

TEST(DisplayLinkStress, ManualLinksFiredFromManyThreadsWhileStartedStoppedAndReleased)
{
    CoreVideoTesting::ManualLinks manual;
    std::atomic<bool> firing{true};
    std::vector<std::thread> firers;
    for (CGDirectDisplayID display : {1u, 2u, 1u}) {
        firers.emplace_back([&firing, display] {
            while (firing.load()) {
                CoreVideoTesting::fire(display);
            }
        });
    }
    stress([](const std::atomic<bool>& done) {
        while (!done.load()) {
            CoreVideoTesting::fire(2);
        }
    });
    firing = false;
    for (auto& firer : firers) {
        firer.join();
    }
}

} // namespace
