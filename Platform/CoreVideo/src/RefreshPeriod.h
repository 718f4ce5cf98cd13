#pragma once

#include <CGPlatform/Displays.h>
#include <CoreVideo/CVBase.h>

#include <cstdint>

namespace CVPlatform {

// One refresh of a display: period / timeScale seconds.
struct RefreshPeriod
{
    int64_t period;
    int32_t timeScale;

    static RefreshPeriod of(const CGPlatform::Display& display);

    uint64_t nanoseconds() const;
    double seconds() const;
    // Now and the moment one refresh later, when a frame prepared now is shown.
    struct Stamps
    {
        CVTimeStamp now;
        CVTimeStamp output;
    };
    Stamps stampsNow() const;
};

} // namespace CVPlatform
