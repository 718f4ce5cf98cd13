#include "StalePattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using KorvanDeviceIO::kStalePacketByte;

constexpr uint32_t kStereo3ByteFrame = 6; // two channels of 3-byte samples

// A packet refilled with the stale pattern, whose first `writtenFrames` frames the controller wrote
// since; `patternBytesAfter` bytes of the pattern then follow them before one more written byte.
std::vector<uint8_t> RefilledPacket(std::size_t bytes, uint32_t writtenFrames,
                                    std::size_t patternBytesAfter = SIZE_MAX)
{
    std::vector<uint8_t> packet(bytes, kStalePacketByte);
    for (std::size_t at = 0; at < std::size_t(writtenFrames) * kStereo3ByteFrame && at < bytes; ++at) {
        packet[at] = uint8_t(at + 1);
    }
    const std::size_t after = std::size_t(writtenFrames) * kStereo3ByteFrame + patternBytesAfter;
    if (patternBytesAfter < bytes && after < bytes) {
        packet[after] = 0x11;
    }
    return packet;
}

struct FreshFramesRow
{
    const char* fName;
    std::vector<uint8_t> fPacket;
    uint32_t fMaxFrames;
    std::size_t fPacketBytes;
    uint32_t fFrames;
};

TEST(LeadingFreshFrames, CountsTheFramesBeforeTheFirstThatStartsWithThePattern)
{
    const FreshFramesRow rows[] = {
        {"a packet still holding the pattern", RefilledPacket(64, 0), 8, 64, 0},
        {"the third frame starts with the pattern", RefilledPacket(64, 2), 8, 64, 2},
        {"every frame written, cut at the most frames", RefilledPacket(64, 10), 7, 64, 7},
        // Frame 9 starts at 54: its eight pattern bytes end at 62, within 64 but not within 61.
        {"every frame written, cut at the packet's end", RefilledPacket(64, 10), 20, 64, 10},
        {"a frame whose pattern bytes reach past the packet", RefilledPacket(64, 10), 20, 61, 9},
        // Frames 1 and 2 both reach the written byte at 13; frame 3 starts after it.
        {"seven pattern bytes and then a written one", RefilledPacket(64, 1, 7), 8, 64, 3},
        {"eight pattern bytes and then a written one", RefilledPacket(64, 1, 8), 8, 64, 1},
        {"a packet shorter than the pattern", RefilledPacket(7, 1), 8, 7, 0},
        {"no frame at all", RefilledPacket(64, 3), 0, 64, 0},
    };
    for (const FreshFramesRow& row : rows) {
        EXPECT_EQ(LeadingFreshFrames(row.fPacket.data(), row.fMaxFrames, kStereo3ByteFrame, row.fPacketBytes),
                  row.fFrames)
            << row.fName;
    }
}

// With no bytes per frame every frame starts at the packet's start: all or none are written.
TEST(LeadingFreshFrames, FramesOfNoBytesAllReadThePacketsStart)
{
    EXPECT_EQ(LeadingFreshFrames(RefilledPacket(16, 1).data(), 5, 0, 16), 5u);
    EXPECT_EQ(LeadingFreshFrames(RefilledPacket(16, 0).data(), 5, 0, 16), 0u);
}

} // namespace
