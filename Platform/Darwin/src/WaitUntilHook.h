#pragma once

// What a test asks to happen as a thread enters mach_wait_until or another sleep until a deadline: on the
// manual clock, a thread that drives time itself moves the clock to its own deadline instead of waiting for
// someone else to.

#include <cstdint>
#include <functional>

namespace Darwin {

using WaitUntilHook = std::function<void(uint64_t hostTime)>;

// An empty function removes the hook.
void setWaitUntilHook(WaitUntilHook beforeWait);
// On the waiting thread, with the deadline in host time; takes no lock while no hook is set.
void beforeWaitUntil(uint64_t hostTime);

} // namespace Darwin
