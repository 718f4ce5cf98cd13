/*
 * Forwards each ManualClock call to the process-wide ClockState, so the object's lifetime brackets
 * manual time: the constructor enters it and the destructor leaves it.
 */
#include <DarwinTesting/ManualClock.h>

#include "ClockState.h"

namespace DarwinTesting {

using DarwinClock::ClockState;

ManualClock::ManualClock()
{
    ClockState::instance().enterManual();
}

ManualClock::~ManualClock()
{
    ClockState::instance().leaveManual();
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    // A zero or negative duration becomes a step of 0, so advance never moves the clock back.
    uint64_t step = by.count() > 0 ? uint64_t(by.count()) : 0;
    advanceTo(DarwinClock::addSaturating(ClockState::instance().hostNow(), step));
}

void ManualClock::advanceTo(uint64_t hostTime)
{
    ClockState::instance().advanceTo(hostTime);
}

uint64_t ManualClock::nextDeadline() const
{
    return ClockState::instance().nextDeadline();
}

uint64_t ManualClock::waitsArmedBy(std::thread::id thread) const
{
    return ClockState::instance().waitsArmedBy(thread);
}

} // namespace DarwinTesting
