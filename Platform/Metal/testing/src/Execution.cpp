/*
 * Scoped switches for the global executor settings. Each constructor saves the current value and
 * sets the new one, and each destructor restores the saved value, so nested scopes unwind in
 * reverse order.
 */
#include <MetalTesting/Execution.h>

#include "ExecutionSettings.h"

namespace MetalTesting {

namespace Settings = MetalPlatform::ExecutionSettings;

ExecutorThreads::ExecutorThreads(unsigned threads) : fPrevious(Settings::workerThreads())
{
    Settings::setWorkerThreads(threads);
}

ExecutorThreads::~ExecutorThreads()
{
    Settings::setWorkerThreads(fPrevious);
}

VectorPaths::VectorPaths(bool enabled) : fPrevious(Settings::vectorPaths())
{
    Settings::setVectorPaths(enabled);
}

VectorPaths::~VectorPaths()
{
    Settings::setVectorPaths(fPrevious);
}

} // namespace MetalTesting
