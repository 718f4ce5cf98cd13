#pragma once

#include <cstddef>

namespace MetalTesting {

// While one lives, committed command buffers wait for the test instead of executing at once.
// Ending it executes what is still held and waits for it.
class ManualGPUClock
{
public:
    ManualGPUClock();
    ~ManualGPUClock();
    ManualGPUClock(const ManualGPUClock&) = delete;
    ManualGPUClock& operator=(const ManualGPUClock&) = delete;

    // Executes the oldest held command buffer and returns after its completed handlers ran; false
    // when none is held.
    bool completeNext();
    size_t pendingCount() const;
};

} // namespace MetalTesting
