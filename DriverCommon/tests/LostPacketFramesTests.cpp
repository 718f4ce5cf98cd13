#include <LostPacketFrames.h>

#include <gtest/gtest.h>

namespace {

using KorvanDeviceIO::PacketFramesHistory;

// A 44.1 kHz device's frames in microframe `m` of its own clock, which starts anywhere in the ring.
uint32_t DeviceFrames(uint64_t microframe)
{
    return uint32_t((microframe + 1) * 44100 / 8000 - microframe * 44100 / 8000);
}

// Lost packets after 80 have arrived carry what the device sent in them, whatever its phase: five or
// six frames at 44.1 kHz in its own pattern, also where a run of them is longer than the pattern.
TEST(LostPacketFrames, FollowTheDevicesPatternOnceItHasShownIt)
{
    constexpr uint64_t kPhase = 37;
    PacketFramesHistory history;
    uint64_t packet = 0;
    for (; packet < 200; ++packet) {
        history.arrived(DeviceFrames(kPhase + packet));
    }
    for (; packet < 300; ++packet) {
        EXPECT_EQ(history.lost(packet, 44100), DeviceFrames(kPhase + packet)) << packet;
    }
    history.arrived(DeviceFrames(kPhase + packet));
    EXPECT_EQ(history.lost(packet + 1, 44100), DeviceFrames(kPhase + packet + 1));
}

// Within a stream's first 80 packets, the nominal frames at a packet's place in the ring: over the
// ring's 3,200 microframes they add up to 17,640, the frames of 400 ms; after a clear, again.
TEST(LostPacketFrames, StartFromTheNominalFramesAtTheirPlaceInTheRing)
{
    PacketFramesHistory history;
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t frames = 0;
        for (uint64_t packet = 0; packet < 3200; ++packet) {
            frames += history.lost(packet, 44100);
        }
        EXPECT_EQ(frames, 17640u);
        history.clear();
        history.arrived(9);
        EXPECT_EQ(history.lost(1, 48000), 6u);
        history.clear();
    }
}

TEST(LostPacketFrames, OnlyAFailedPacketThatBroughtNothingWasLost)
{
    EXPECT_TRUE(KorvanDeviceIO::LostOnTheBus(int32_t(0xE00002ED), 0));
    EXPECT_FALSE(KorvanDeviceIO::LostOnTheBus(0, 0));
    EXPECT_FALSE(KorvanDeviceIO::LostOnTheBus(KorvanDeviceIO::kShortPacketStatus, 0));
    EXPECT_FALSE(KorvanDeviceIO::LostOnTheBus(int32_t(0xE00002ED), 48));
}

} // namespace
