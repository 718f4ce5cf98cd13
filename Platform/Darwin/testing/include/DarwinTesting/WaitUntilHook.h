#pragma once

#include <cstdint>
#include <functional>

namespace DarwinTesting {

// While it lives, `beforeWait` runs on each thread that enters mach_wait_until or a driver's
// IOSleep, with the wait's deadline in host time, before the thread waits. On the manual clock it lets
// a thread that moves time itself (a poller that steps the clock with each reading) move it to its own
// deadline. One at a time.
class WaitUntilHook
{
public:
    explicit WaitUntilHook(std::function<void(uint64_t hostTime)> beforeWait);
    ~WaitUntilHook();
    WaitUntilHook(const WaitUntilHook&) = delete;
    WaitUntilHook& operator=(const WaitUntilHook&) = delete;
};

} // namespace DarwinTesting
