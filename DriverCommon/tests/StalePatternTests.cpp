#include "KorvanRequestRing.h"
#include "SyntheticRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace KorvanDeviceIO;

constexpr uint8_t kWritten = 0x55;

// Every start within a word and every length up to three words, with written bytes around.
TEST(StalePattern, FillCoversExactlyItsBytesAtAnyAlignment)
{
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t bytes = 0; bytes <= 24; ++bytes) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes at offset " + std::to_string(offset));
            alignas(8) uint8_t area[40];
            std::memset(area, kWritten, sizeof(area));
            FillStale(area + offset, bytes);
            for (std::size_t index = 0; index < sizeof(area); ++index) {
                const bool filled = index >= offset && index < offset + bytes;
                ASSERT_EQ(area[index], filled ? kStalePacketByte : kWritten) << "byte " << index;
            }
        }
    }
}

// At every start within a word, the pattern holds only while all of its 8 bytes do: any one of them
// written is seen, the bytes just before and after are not looked at.
TEST(StalePattern, HoldsOnlyWhileEveryByteOfThePatternDoesAtAnyAlignment)
{
    constexpr int kNone = 100;
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (const int written : {kNone, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8}) {
            SCOPED_TRACE("byte " + std::to_string(written) + " written at offset " + std::to_string(offset));
            alignas(8) uint8_t area[24];
            std::memset(area, kStalePacketByte, sizeof(area));
            uint8_t* const pattern = area + 1 + offset;
            if (written != kNone) {
                pattern[written] = kWritten;
            }
            EXPECT_EQ(HoldsStalePattern(pattern), written == kNone || written < 0 || written >= 8);
        }
    }
}

// Consumed packets of an odd stride, through the ring's end and round to its start, hold the
// pattern over exactly their stride.
using StalePatternRing = SyntheticRingTest;

TEST_F(StalePatternRing, ConsumingFillsOddStridesAcrossTheRingWrap)
{
    constexpr uint32_t kStride = 13;
    USBRequestBlock& last = ring().block(kRequestBlockCount - 1);
    USBRequestBlock& first = ring().block(0);
    std::memset(last.fBuffer, kWritten, kRequestDataSizeBytes);
    std::memset(first.fBuffer, kWritten, kRequestDataSizeBytes);
    USBRequestIter it = ring().at(kRequestBlockCount - 1, kPacketsPerBlock - 3, kStride);
    for (int packet = 0; packet < 6; ++packet) {
        ConsumePacket(it, Driver::CoreAudio, false);
        it = it.next();
    }
    const auto expectFilled = [](const USBRequestBlock& block, std::size_t from, std::size_t to) {
        for (std::size_t index = 0; index < kPacketsPerBlock * kStride + 8; ++index) {
            const bool filled = index >= from * kStride && index < to * kStride;
            ASSERT_EQ(block.fBuffer[index], filled ? kStalePacketByte : kWritten) << "byte " << index;
        }
    };
    expectFilled(last, kPacketsPerBlock - 3, kPacketsPerBlock);
    expectFilled(first, 0, 3);
}

} // namespace
