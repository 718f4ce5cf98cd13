#pragma once

// Without streaming headers nobody learns how many frames an input packet lost on the bus carried,
// yet every later frame keeps to the device's clock only if the lost ones are counted: the plug-in
// leaves them silent in its input, and the drivers count them in the byte counts and mirror them in
// the output. Both estimate them alike, packet by packet in the order the device sent them.

#include <cstdint>

namespace KorvanDeviceIO {

// kIOReturnUnderrun: a packet shorter than asked for, which arrived.
inline constexpr int32_t kShortPacketStatus = int32_t(0xE00002E7);

// An input packet the bus lost: it failed and brought nothing.
constexpr bool LostOnTheBus(int32_t status, uint32_t completeCount)
{
    return completeCount == 0 && status != 0 && status != kShortPacketStatus;
}

// The sample frames the microframes of input ring packets [first, first + count) carry at `rate`,
// a packet's frames counted from its place in the ring: a ring's microframes carry whole frames at
// every rate.
constexpr uint64_t RingPacketFrames(uint64_t first, uint64_t count, uint32_t rate)
{
    return (first + count) * rate / 8000 - first * rate / 8000;
}

// The frames of the input packets of a stream so far. A device spreads a rate's frames over the
// microframes in a pattern that repeats every 10 ms (441 frames over 80 microframes at 44.1 kHz), so
// a lost packet is taken to have carried what the packet 80 microframes before it did; within the
// stream's first 80 packets, its nominal frames at its place in the ring.
class PacketFramesHistory
{
public:
    static constexpr uint32_t kPatternMicroframes = 80;

    void clear() { fCount = 0; }
    void arrived(uint32_t frames)
    {
        fFrames[fCount % kPatternMicroframes] = frames;
        ++fCount;
    }
    // The estimated frames of the next packet, lost, at ring packet `ringPacket`; remembered as its.
    uint32_t lost(uint64_t ringPacket, uint32_t rate)
    {
        const uint32_t frames = fCount >= kPatternMicroframes
                                    ? fFrames[fCount % kPatternMicroframes]
                                    : uint32_t(RingPacketFrames(ringPacket, 1, rate));
        arrived(frames);
        return frames;
    }

private:
    uint32_t fFrames[kPatternMicroframes] = {};
    uint64_t fCount = 0;
};

} // namespace KorvanDeviceIO
