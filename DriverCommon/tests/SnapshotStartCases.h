#pragma once

// The cases of a driver's snapshot start on a frame counter that runs on the manual clock, one frame
// a millisecond, each read 1 us after the one before: a first snapshot caught at frame 1 after 500
// reads, then a next one asked for some time after it.

#include <SnapshotStart.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace SnapshotStartCases {

struct StartCase
{
    const char* name;
    // When the next snapshot is asked for, after the first; the frame it catches, and the reads.
    uint64_t after;
    uint64_t frame;
    size_t reads;
};

inline void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

// The next try starts the lead before the boundary; asked for within the lead, or 100 frames on, at
// once.
inline constexpr size_t kLeadReads = FrameSnapshotStart::kLeadNanoseconds / 1'000;
inline constexpr StartCase kCases[] = {{"MidFrame", 20'300'000, 22, kLeadReads},
                                       {"JustPastABoundary", 20'000'001, 22, kLeadReads},
                                       {"WithinTheLead", 20'950'000, 22, 50},
                                       {"AHundredFramesOn", 100'300'000, 102, 700}};

inline constexpr size_t kFirstReads = 500;

} // namespace SnapshotStartCases
