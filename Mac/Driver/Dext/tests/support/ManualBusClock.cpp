/*
 * Runs the simulated bus on a manual clock. Construction places the frame clock and installs a
 * frame-read observer, which the destructor removes. Each advance sets fAdvancing for its own
 * length, so that reads and sleeps on the bus queue during it leave the clock alone.
 */
#include "ManualBusClock.h"

#include <Darwin/Clock.h>
#include <DriverKitTesting/DriverKitTesting.h>
#include <SimUSB/Bus.h>

namespace DextTesting {

ManualBusClock::ManualBusClock(IODispatchQueue* busQueue) : fBusQueue(busQueue)
{
    SimUSB::Bus::shared().frameClock().restart(DarwinClock::hostNow() - 1000 * kFrame);
    DriverKitTesting::observeFrameReads(&ManualBusClock::frameRead, this);
}

ManualBusClock::~ManualBusClock()
{
    DriverKitTesting::observeFrameReads(nullptr, nullptr);
}

void ManualBusClock::frameRead(void* self, uint64_t, uint64_t)
{
    auto* clock = static_cast<ManualBusClock*>(self);
    if (clock->movedByThisThread()) {
        clock->fClock.advance(std::chrono::microseconds(1));
    }
}

bool ManualBusClock::movedByThisThread()
{
    return !fAdvancing.load() || !fBusQueue->OnQueue();
}

void ManualBusClock::advance(std::chrono::nanoseconds by)
{
    // fAdvancing is true only while the clock moves, and movedByThisThread checks it.
    fAdvancing.store(true);
    fClock.advance(by);
    fAdvancing.store(false);
}

void ManualBusClock::advanceTo(uint64_t hostTime)
{
    fAdvancing.store(true);
    fClock.advanceTo(hostTime);
    fAdvancing.store(false);
}

uint64_t ManualBusClock::frameStart(uint64_t frame)
{
    // A frame holds eight microframes, so frame 1001 starts at microframe 8008.
    return SimUSB::Bus::shared().frameClock().microframeStart(frame * 8);
}

uint64_t ManualBusClock::currentFrame()
{
    return SimUSB::Bus::shared().frameClock().frameAt(DarwinClock::hostNow());
}

} // namespace DextTesting
