/*
 * Puts the shared executor into manual mode for the clock's lifetime and forwards completeNext and
 * pendingCount to it. Destruction leaves manual mode.
 */
#include <MetalTesting/GPUClock.h>

#include "Executor.h"

namespace MetalTesting {

ManualGPUClock::ManualGPUClock()
{
    MetalPlatform::Executor::shared().setManual(true);
}

ManualGPUClock::~ManualGPUClock()
{
    MetalPlatform::Executor::shared().setManual(false);
}

bool ManualGPUClock::completeNext()
{
    return MetalPlatform::Executor::shared().completeNext();
}

size_t ManualGPUClock::pendingCount() const
{
    return MetalPlatform::Executor::shared().pendingCount();
}

} // namespace MetalTesting
