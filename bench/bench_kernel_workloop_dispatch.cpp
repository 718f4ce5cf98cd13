// The kernel work loop against Boost.Asio's io_context on a worker thread: a signalled event source
// served on the loop's thread, and an action run through the gate, each waited for by the caller.

#include "BenchmarkReport.h"

#include <IOKit/IOWorkLoop.h>
#include <libkern/c++/OSString.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Counts its passes and wakes the waiting caller.
class BenchSource : public IOEventSource
{
    // Each call waits only for its own request number, so one pass of checkForWork can serve
    // several callers. The mutex is released around signalWorkAvailable so the work loop's thread
    // can take it in checkForWork. For example, with fRequested at 4, a call takes target 5; the
    // next pass sets fDone to 5, and the wait ends.
    OSDeclareDefaultStructors(BenchSource)

        public : void signalAndWait()
    {
        std::unique_lock lock(fMutex);
        const uint64_t target = ++fRequested;
        lock.unlock();
        signalWorkAvailable();
        lock.lock();
        fServed.wait(lock, [&] { return fDone >= target; });
    }

protected:
    // Runs on the work loop's thread on each of its passes. It returns false, so a pass that
    // served a request asks the loop for no further pass.
    bool checkForWork() override
    {
        std::lock_guard lock(fMutex);
        // Passes that find nothing outstanding leave fDone alone and wake nobody.
        if (fDone < fRequested) {
            fDone = fRequested;
            fServed.notify_one();
        }
        return false;
    }

private:
    std::mutex fMutex;
    std::condition_variable fServed;
    // Both counters are guarded by fMutex: fRequested is the number of signals asked for, and
    // fDone is the highest of them served so far.
    uint64_t fRequested = 0;
    uint64_t fDone = 0;
};

OSDefineMetaClassAndStructors(BenchSource, IOEventSource)

    struct AsioQueue
{
    // Members start in declaration order, so the work guard exists before the worker calls run().
    // Without the guard, run() would return at once on an empty queue and the thread would end.
    AsioQueue() : guard(boost::asio::make_work_guard(context)), worker([this] { context.run(); }) {}
    ~AsioQueue()
    {
        // Dropping the guard lets run() return once its queued handlers are done, so the join can
        // finish.
        guard.reset();
        worker.join();
    }

    template <typename Work>
    void postAndWait(Work work)
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        // The handler refers to the caller's locals by reference. The wait below keeps them alive
        // until the handler has set finished under the lock.
        boost::asio::post(context, [&] {
            work();
            std::lock_guard guard(lock);
            finished = true;
            done.notify_one();
        });
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return finished; });
    }

    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::thread worker;
};

void signalOurs(benchmark::State& state)
{
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    OSString* owner = OSString::withCString("bench");
    auto* source = new BenchSource;
    source->init(owner);
    // The source runs on the loop's own thread, and each iteration is one full signal, serve and
    // wake round trip. Teardown removes the source before releasing it and the loop.
    loop->addEventSource(source);
    for (auto _ : state) {
        source->signalAndWait();
    }
    loop->removeEventSource(source);
    source->release();
    loop->release();
    owner->release();
}

void signalPeer(benchmark::State& state)
{
    AsioQueue queue;
    int counter = 0;
    for (auto _ : state) {
        queue.postAndWait([&] { ++counter; });
    }
    benchmark::DoNotOptimize(counter);
}

void runActionOurs(benchmark::State& state)
{
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    int counter = 0;
    for (auto _ : state) {
        // The lambda captures nothing, so it converts to the plain action function pointer. The
        // counter goes in as its first argument.
        loop->runAction(
            [](OSObject*, void* argument, void*, void*, void*) {
                ++*static_cast<int*>(argument);
                return IOReturn(kIOReturnSuccess);
            },
            loop, &counter);
    }
    benchmark::DoNotOptimize(counter);
    loop->release();
}

} // namespace

// Real time is measured because the work runs on another thread, which the caller's CPU time would
// miss.
BENCHMARK(signalOurs)->Name("kernel_workloop_signal/ours")->UseRealTime();
BENCHMARK(signalPeer)->Name("kernel_workloop_signal/peer")->UseRealTime();
BENCHMARK(runActionOurs)->Name("kernel_workloop_action/ours")->UseRealTime();
// The action pair's peer is the same post-and-wait that serves as the signal pair's peer.
BENCHMARK(signalPeer)->Name("kernel_workloop_action/peer")->UseRealTime();

TIDE_BENCHMARK_MAIN();
