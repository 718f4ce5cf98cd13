#pragma once

// Streaming on the manual clock: the bus's frames start on whole milliseconds of the clock, and a
// frame-number read moves it on by 1 us, so a driver polling for a frame boundary reaches it at once
// and an advance returns once the driver has served what it woke. Time moves only when the test or
// a poll moves it, so the driver is never late, however busy the machine. A driver that sleeps until
// a boundary is near moves the clock to the end of its sleep itself, as its polling would have.

#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/WaitUntilHook.h>
#include <DriverKit/IODispatchQueue.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace DextTesting {

class ManualBusClock
{
public:
    static constexpr uint64_t kFrame = 1'000'000;

    // Enters manual time with the bus at the start of frame 1000. A read or sleep on `busQueue` while
    // the test advances the clock leaves it alone: that queue serves what the advance woke, and
    // moving the clock from there would wait for the queues that wait for it; the advance wakes the
    // sleep.
    explicit ManualBusClock(IODispatchQueue* busQueue);
    ~ManualBusClock();
    ManualBusClock(const ManualBusClock&) = delete;
    ManualBusClock& operator=(const ManualBusClock&) = delete;

    void advance(std::chrono::nanoseconds by);
    void advanceTo(uint64_t hostTime);
    uint64_t nextDeadline() const { return fClock.nextDeadline(); }
    // The host time at which frame `frame` starts on the bus, and the frame under way.
    static uint64_t frameStart(uint64_t frame);
    static uint64_t currentFrame();

private:
    static void frameRead(void* self, uint64_t frame, uint64_t time);
    // Whether a read or sleep on the calling thread moves the clock.
    bool movedByThisThread();

    DarwinTesting::ManualClock fClock;
    IODispatchQueue* fBusQueue;
    std::atomic<bool> fAdvancing{false};
    const DarwinTesting::WaitUntilHook fSleeps{[this](uint64_t hostTime) {
        if (movedByThisThread()) {
            fClock.advanceTo(hostTime);
        }
    }};
};

} // namespace DextTesting
