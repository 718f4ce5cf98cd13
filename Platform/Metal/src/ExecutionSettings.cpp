/*
 * Holds the two execution switches as process-wide atomics, so any thread can read or change them
 * without a lock.
 */
#include "ExecutionSettings.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace MetalPlatform::ExecutionSettings {
namespace {

unsigned defaultWorkerThreads()
{
    // For example, 8 hardware threads give 4. If hardware_concurrency returns 0 because the count
    // is unknown, the result is 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::atomic<unsigned> gWorkerThreads{defaultWorkerThreads()};
std::atomic<bool> gVectorPaths{true};

} // namespace

unsigned workerThreads()
{
    return gWorkerThreads.load();
}

void setWorkerThreads(unsigned threads)
{
    // A request for 0 threads is stored as 1, so a pass always has at least one worker.
    gWorkerThreads.store(std::max(threads, 1u));
}

bool vectorPaths()
{
    return gVectorPaths.load();
}

void setVectorPaths(bool enabled)
{
    gVectorPaths.store(enabled);
}

} // namespace MetalPlatform::ExecutionSettings
