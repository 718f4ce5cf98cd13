// runloop_wakeup: a cross-thread round trip (signal and wake a source on another thread's loop,
// whose perform signals back to the benchmark thread's loop) against GLib main contexts, where
// g_main_context_invoke hands a call to the other thread's context and back. Each iteration times
// a batch of round trips and reports the batch's median or 99th percentile.
//
// runloop_timers: arming 10,000 one-shot timers at distinct, already passed dates (in the same
// shuffled order on both sides) on the benchmark thread's loop and serving them all, against GLib
// timeout sources on a GMainContext.

#include "BenchmarkReport.h"

#include <CoreFoundation/CoreFoundation.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

// Round trips are timed one by one within each batch; their sorted times give the reported
// percentile.
constexpr int kRoundTrips = 1000;
// Fixed: each iteration reports one round trip's time, so the library would otherwise run
// thousands of batches to fill its minimum time.
constexpr int kBatches = 20;
constexpr int kTimers = 10000;

using Clock = std::chrono::steady_clock;

// Microseconds before a common past instant, distinct and shuffled.
const std::vector<int>& timerOffsets()
{
    // Built once on first use and then kept, so every iteration on both sides arms timers in the
    // same order. The values are 0 to 9999, each appearing once, so the dates are distinct.
    static const std::vector<int> offsets = [] {
        std::vector<int> values(kTimers);
        std::iota(values.begin(), values.end(), 0);
        std::shuffle(values.begin(), values.end(), std::mt19937(20240611));
        return values;
    }();
    return offsets;
}

// The rank-th of the sorted samples, in seconds.
double percentile(std::vector<double>& samples, double rank)
{
    // Sorts in place; the caller refills every sample before the next call. With 1000 samples,
    // rank 0.5 gives index 500 and rank 0.99 gives 990, while min keeps rank 1.0 at index 999.
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(rank * double(samples.size())))];
}

// A version-0 source whose perform calls `perform(info)`.
CFRunLoopSourceRef makeSource(void (*perform)(void*), void* info)
{
    // Zero-initializing sets version 0 and leaves the retain, release, schedule and cancel
    // callbacks null, so info is passed through as a plain pointer.
    CFRunLoopSourceContext context{};
    context.info = info;
    context.perform = perform;
    return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

class OurRoundTrip
{
public:
    OurRoundTrip()
    {
        fHome = CFRunLoopGetCurrent();
        // fReply's perform does nothing. Its only role is to be handled, which makes the RunInMode
        // call in roundTrip return.
        fReply = makeSource([](void*) {}, nullptr);
        CFRunLoopAddSource(fHome, fReply, kCFRunLoopDefaultMode);
        fThread = std::thread([this] {
            fRequest = makeSource(&OurRoundTrip::answer, this);
            CFRunLoopAddSource(CFRunLoopGetCurrent(), fRequest, kCFRunLoopDefaultMode);
            // The block runs only once the away loop is running, so a non-null fAway tells the
            // constructor that the loop is live and fRequest is set. fRequest is written before
            // the atomic store and read after the load, which orders the two.
            CFRunLoopPerformBlock(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode,
                                  [this] { fAway.store(CFRunLoopGetCurrent()); });
            CFRunLoopRun();
            CFRunLoopSourceInvalidate(fRequest);
            CFRelease(fRequest);
        });
        while (!fAway.load()) {
            std::this_thread::yield();
        }
    }

    ~OurRoundTrip()
    {
        // A performed block does not wake a sleeping loop, hence the explicit wake-up. The stop
        // makes CFRunLoopRun return so the thread can release fRequest and finish before join.
        CFRunLoopPerformBlock(fAway.load(), kCFRunLoopDefaultMode,
                              [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
        CFRunLoopWakeUp(fAway.load());
        fThread.join();
        CFRunLoopSourceInvalidate(fReply);
        CFRelease(fReply);
    }

    void roundTrip()
    {
        // Signalling only marks the source; the wake-up makes the away loop, possibly asleep,
        // notice it.
        CFRunLoopSourceSignal(fRequest);
        CFRunLoopWakeUp(fAway.load());
        // Runs the home loop until one source is handled, which is fReply once answer signals it.
        // The 1e9-second limit means it waits for the reply rather than timing out.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, true);
    }

private:
    // Runs on the away thread as fRequest's perform and mirrors roundTrip: it signals the reply
    // source, then wakes the home loop.
    static void answer(void* info)
    {
        auto* self = static_cast<OurRoundTrip*>(info);
        CFRunLoopSourceSignal(self->fReply);
        CFRunLoopWakeUp(self->fHome);
    }

    CFRunLoopRef fHome;
    CFRunLoopSourceRef fReply;
    CFRunLoopSourceRef fRequest = nullptr;
    std::atomic<CFRunLoopRef> fAway{nullptr};
    std::thread fThread;
};

class PeerRoundTrip
{
public:
    PeerRoundTrip()
    {
        fThread = std::thread([this] {
            g_main_context_push_thread_default(fAway);
            g_main_loop_run(fAwayLoop);
            g_main_context_pop_thread_default(fAway);
        });
        // Makes fHome the benchmark thread's thread-default context. The destructor pops it, so
        // the object must be built and destroyed on the same thread, as wakeup does.
        g_main_context_push_thread_default(fHome);
    }

    ~PeerRoundTrip()
    {
        // Queues the quit on fAway. g_main_loop_run then returns and the away thread pops its
        // context and ends, which lets join return.
        g_main_context_invoke(
            fAway,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return gboolean(G_SOURCE_REMOVE);
            },
            fAwayLoop);
        fThread.join();
        g_main_context_pop_thread_default(fHome);
        g_main_loop_unref(fAwayLoop);
        g_main_context_unref(fAway);
        g_main_context_unref(fHome);
    }

    void roundTrip()
    {
        // Only answered sets fAnswered, and g_main_context_iteration dispatches it on this thread,
        // so the away thread never touches the flag.
        fAnswered = false;
        g_main_context_invoke(fAway, &PeerRoundTrip::answer, this);
        while (!fAnswered) {
            // Blocks until something is dispatched on fHome. It loops because a dispatch other
            // than answered would return without the reply.
            g_main_context_iteration(fHome, TRUE);
        }
    }

private:
    // Dispatched on the away thread from fAway, it sends answered back to fHome to complete the
    // round trip. Returning G_SOURCE_REMOVE makes each invoke fire once.
    static gboolean answer(gpointer data)
    {
        auto* self = static_cast<PeerRoundTrip*>(data);
        g_main_context_invoke(self->fHome, &PeerRoundTrip::answered, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean answered(gpointer data)
    {
        static_cast<PeerRoundTrip*>(data)->fAnswered = true;
        return G_SOURCE_REMOVE;
    }

    GMainContext* fHome = g_main_context_new();
    GMainContext* fAway = g_main_context_new();
    GMainLoop* fAwayLoop = g_main_loop_new(fAway, FALSE);
    bool fAnswered = false;
    std::thread fThread;
};

template <typename Side>
void wakeup(benchmark::State& state, double rank)
{
    // Built before the loop, so thread start-up and teardown fall outside the timed batches.
    Side side;
    std::vector<double> samples(kRoundTrips);
    for (auto _ : state) {
        for (double& sample : samples) {
            auto start = Clock::now();
            side.roundTrip();
            sample = std::chrono::duration<double>(Clock::now() - start).count();
        }
        // Each iteration reports the chosen percentile of its 1000 round trips as manual time, not
        // the batch total.
        state.SetIterationTime(percentile(samples, rank));
    }
}

template <typename Side>
void wakeupMedian(benchmark::State& state)
{
    wakeup<Side>(state, 0.5);
}

template <typename Side>
void wakeupP99(benchmark::State& state)
{
    wakeup<Side>(state, 0.99);
}

void ourTimers(benchmark::State& state)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::vector<CFRunLoopTimerRef> timers(kTimers);
    long fired = 0;
    CFRunLoopTimerContext context{};
    context.info = &fired;
    for (auto _ : state) {
        // One second in the past, minus each offset of up to 9999 microseconds, so every timer is
        // already due when the loop runs and no two timers share a date.
        CFAbsoluteTime past = CFAbsoluteTimeGetCurrent() - 1;
        for (int index = 0; index < kTimers; ++index) {
            // An interval of 0 makes each timer one-shot. The context is copied at creation, so
            // its info pointer to fired reaches every callback.
            timers[index] = CFRunLoopTimerCreate(
                kCFAllocatorDefault, past - timerOffsets()[index] * 1e-6, 0, 0, 0,
                [](CFRunLoopTimerRef, void* info) { ++*static_cast<long*>(info); }, &context);
            CFRunLoopAddTimer(loop, timers[index], kCFRunLoopDefaultMode);
        }
        // A zero timeout runs the loop once; the count check after the loop shows whether every
        // due timer fired in that pass.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        for (CFRunLoopTimerRef timer : timers) {
            // Releases the reference that Create gave this side; the run loop drops its own when
            // the fired one-shot timer is invalidated.
            CFRelease(timer);
        }
    }
    // fired accumulates across iterations, so it must equal the iteration count times kTimers.
    if (fired != long(state.iterations()) * kTimers) {
        state.SkipWithError("not every timer fired");
    }
}

void peerTimers(benchmark::State& state)
{
    GMainContext* context = g_main_context_new();
    long fired = 0;
    for (auto _ : state) {
        gint64 past = g_get_monotonic_time() - 1000000;
        for (int index = 0; index < kTimers; ++index) {
            GSource* source = g_timeout_source_new(0);
            // A ready time in the past makes the source due at once, whatever the 0 interval.
            g_source_set_ready_time(source, past - timerOffsets()[index]);
            g_source_set_callback(
                source,
                [](gpointer data) {
                    ++*static_cast<long*>(data);
                    return gboolean(G_SOURCE_REMOVE);
                },
                &fired, nullptr);
            g_source_attach(source, context);
            // attach gave the context its own reference, so the source lives on until it fires and
            // removes itself.
            g_source_unref(source);
        }
        // Runs non-blocking iterations until one dispatches nothing, that is, until no due source
        // remains.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    g_main_context_unref(context);
    if (fired != long(state.iterations()) * kTimers) {
        state.SkipWithError("not every timer fired");
    }
}

} // namespace

BENCHMARK(wakeupMedian<OurRoundTrip>)
    ->Name("runloop_wakeup/ours/median")
    ->UseManualTime()
    ->Iterations(kBatches);
BENCHMARK(wakeupMedian<PeerRoundTrip>)
    ->Name("runloop_wakeup/peer/median")
    ->UseManualTime()
    ->Iterations(kBatches);
BENCHMARK(wakeupP99<OurRoundTrip>)->Name("runloop_wakeup/ours/p99")->UseManualTime()->Iterations(kBatches);
BENCHMARK(wakeupP99<PeerRoundTrip>)->Name("runloop_wakeup/peer/p99")->UseManualTime()->Iterations(kBatches);
BENCHMARK(ourTimers)->Name("runloop_timers/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peerTimers)->Name("runloop_timers/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

TIDE_BENCHMARK_MAIN();
