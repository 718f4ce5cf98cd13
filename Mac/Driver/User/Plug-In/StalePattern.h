#pragma once

// The header-off input path's scan of a packet for the frames the controller wrote into it: the
// consumer refills each packet with the stale pattern, so the written frames are those before the
// first frame that still starts with it.

#include "KorvanRequestRing.h"

#include <cstddef>
#include <cstdint>

// The number of leading frames of `packet` (frame k at k x `bytesPerFrame`) whose first
// kStalePatternBytes bytes do not hold the stale pattern, at most `maxFrames`; a frame whose first
// kStalePatternBytes bytes reach past `packetBytes` ends the count. The limits come in as values and
// are worked out once, so the loop is left with one pattern check per frame, each in the order
// HoldsStalePattern reads a packet's bytes.
inline uint32_t LeadingFreshFrames(const uint8_t* packet, uint32_t maxFrames, uint32_t bytesPerFrame,
                                   std::size_t packetBytes)
{
    using KorvanDeviceIO::kStalePatternBytes;
    if (packetBytes < kStalePatternBytes) {
        return 0;
    }
    // Frames whose pattern bytes fit: with no bytes per frame, every check reads the packet's start.
    const std::size_t fitting =
        bytesPerFrame == 0 ? maxFrames : (packetBytes - kStalePatternBytes) / bytesPerFrame + 1;
    const uint32_t limit = fitting < maxFrames ? uint32_t(fitting) : maxFrames;
    uint32_t frames = 0;
    for (const uint8_t* at = packet; frames < limit && !KorvanDeviceIO::HoldsStalePattern(at);
         at += bytesPerFrame) {
        ++frames;
    }
    return frames;
}
