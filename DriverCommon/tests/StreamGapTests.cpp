// The frames of a gap in a stream, as both drivers and the plug-in count them.

#include <StreamGap.h>

#include <gtest/gtest.h>

namespace {

using namespace KorvanDeviceIO;

struct RateCase
{
    uint64_t frames;
    uint64_t microframes;
    uint32_t rate;
};

// What arrived names the nominal rate, whatever the device's drift (up to 1,000 ppm either way).
TEST(StreamGap, TheNominalRateIsTheNearestToWhatArrived)
{
    for (const RateCase& c :
         {RateCase{960, 160, 48000}, RateCase{961, 160, 48000}, RateCase{882, 160, 44100},
          RateCase{883, 160, 44100}, RateCase{44056, 8000, 44100}, RateCase{96096, 8000, 96000},
          RateCase{176223, 8000, 176400}, RateCase{191808, 8000, 192000}, RateCase{88289, 8000, 88200}}) {
        EXPECT_EQ(NominalRate(c.frames, c.microframes), c.rate) << c.frames << " over " << c.microframes;
    }
    EXPECT_EQ(NominalRate(960, 0), 0u);
}

TEST(StreamGap, AGapCarriesTheFramesOfItsUSBFramesAtTheNominalRate)
{
    EXPECT_EQ(GapFrames(40, 48000), 1920u);
    EXPECT_EQ(GapFrames(7, 44100), 308u);
    EXPECT_EQ(GapFrames(3, 44100), 132u);
    EXPECT_EQ(GapFrames(0, 192000), 0u);
}

} // namespace
