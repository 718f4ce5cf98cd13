#pragma once

// A function run once by the periodic event list, a delay after it was made; a delay of 0 runs it at
// the list's next pass.

#include "Basics/SystemTime.h"
#include "UI/PeriodicEventList.h"

#include <functional>
#include <utility>

namespace Pellix {

class OneShotLambda : public PeriodicEvent
{
public:
    template <typename F>
    OneShotLambda(F&& f, unsigned long long delayMs) : fn(std::forward<F>(f)), delay(double(delayMs))
    {
        fLastRunTime = GetSystemTime();
    }

    // An empty function throws std::bad_function_call.
    void doEvent() override { fn(); }
    // Positive infinity for a delay of 0: due at once.
    double getFrequency() const override { return 1000.0 / delay; }
    bool isOneShot() const override { return true; }

    std::function<void()> fn;
    // In milliseconds.
    double delay;
};

} // namespace Pellix
