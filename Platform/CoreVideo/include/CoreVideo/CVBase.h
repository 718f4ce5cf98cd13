#pragma once

#include <cstdint>

typedef uint64_t CVOptionFlags;

// A moment of a display's video timeline.
struct CVTimeStamp
{
    // Units of videoTime and videoRefreshPeriod per second.
    int32_t videoTimeScale;
    int64_t videoTime;
    // In mach_absolute_time ticks.
    uint64_t hostTime;
    int64_t videoRefreshPeriod;
};
