/*
 * Checks conversion between device sample bytes and floats in both directions.
 * CopyUframeIntoChaseBuffer turns a packet of 3- or 4-byte little-endian samples into floats in a
 * ring of frames. WriteSamples and WriteSamples3 scale floats by channel into 24-bit samples,
 * either at the top of 32-bit words or packed into three bytes. Tests of these public calls pin
 * values at the extremes, wrapping of the ring, rounding by channel group and which channel counts
 * convert. A parameterised suite then runs each vector kernel set the processor offers against
 * PortableSampleKernels, comparing every output byte, guard areas included, and the returned end
 * pointers.
 */
#include "SampleConversion.h"
#include "SampleKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Exact power of two: Power2(-23) is one step of a 24-bit sample scaled to [-1, 1).
float Power2(int exponent)
{
    return std::ldexp(1.0f, exponent);
}

TEST(SampleConversion, DeviceSamplesBecomeFloatsAtTheSignExtremes)
{
    // Three-byte cases fill all bits of the sample. Four-byte cases put one byte below the 24
    // bits: {0x00, 0x01, 0x00, 0x00} is 256, and 256 * 2^-31 is 2^-23. 0x7FFFFFFF times 2^-31
    // rounds to 1.0f in a float.
    const struct
    {
        std::vector<uint8_t> bytes;
        float value;
    } cases[] = {
        {{0xFF, 0xFF, 0x7F}, 1.0f - Power2(-23)}, {{0x00, 0x00, 0x80}, -1.0f},
        {{0x01, 0x00, 0x00}, Power2(-23)},        {{0xFF, 0xFF, 0xFF}, -Power2(-23)},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},         {{0x00, 0x00, 0x00, 0x80}, -1.0f},
        {{0x00, 0x01, 0x00, 0x00}, Power2(-23)},  {{0x00, 0xFF, 0xFF, 0xFF}, -Power2(-23)},
    };
    for (const auto& testCase : cases) {
        const uint32_t bytesPerSample = uint32_t(testCase.bytes.size());
        std::vector<uint8_t> frame;
        // Two channels of the same bytes make one frame, so both floats must come out alike.
        for (int channel = 0; channel < 2; ++channel) {
            frame.insert(frame.end(), testCase.bytes.begin(), testCase.bytes.end());
        }
        // The ring ends at chase + 8. The -9 fill shows what stayed unwritten, so chase[2] keeping
        // it proves only one frame of two floats was written.
        std::vector<float> chase(8 + 16, -9.0f);
        float* write = chase.data();
        uint64_t copied = 0;
        ASSERT_TRUE(CopyUframeIntoChaseBuffer(chase.data(), chase.data() + 8, write, frame.data(),
                                              uint32_t(frame.size()), 2 * bytesPerSample, 2, copied));
        EXPECT_EQ(chase[0], testCase.value) << bytesPerSample << " bytes";
        EXPECT_EQ(chase[1], testCase.value) << bytesPerSample << " bytes";
        EXPECT_EQ(chase[2], -9.0f);
        // copied counts frames, not floats.
        EXPECT_EQ(copied, 1u);
    }
}

// Frame f, channel c of the test packets carries the 24-bit value f * 16 + c + 1.
std::vector<uint8_t> Packet(uint32_t frames, uint32_t channels, uint32_t bytesPerSample)
{
    // For 3-byte samples the loop skips byte 0 of the word, which is always zero after the shift
    // by 8. Both widths therefore carry the same value: frame 1, channel 0 is 17 << 8 = 0x1100,
    // stored as 00 11 00 or 00 00 11 00.
    std::vector<uint8_t> bytes;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const uint32_t value = (frame * 16 + channel + 1) << 8;
            for (uint32_t byte = 4 - bytesPerSample; byte < 4; ++byte) {
                bytes.push_back(uint8_t(value >> (8 * byte)));
            }
        }
    }
    return bytes;
}

float Expected(uint32_t frame, uint32_t channel)
{
    // The word scaled by 2^-31; these values are small, so the float is exact.
    return float((frame * 16 + channel + 1) << 8) * Power2(-31);
}

TEST(SampleConversion, PacketFillsConsecutiveFramesAndWrapsAtTheChaseEnd)
{
    constexpr uint32_t kChannels = 2;
    constexpr uint32_t kPeriodFrames = 8;
    const struct
    {
        uint32_t startFrame;
        uint32_t bytesPerSample;
    } cases[] = {{0, 3}, {0, 4}, {5, 3}, {5, 4}, {2, 4}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.startFrame);
        // A ring of 8 stereo frames (16 floats), followed by 64 spare floats that would catch a
        // write past the ring's end.
        std::vector<float> chase(kPeriodFrames * kChannels + 64, -9.0f);
        float* const start = chase.data();
        const float* const end = start + kPeriodFrames * kChannels;
        float* write = start + testCase.startFrame * kChannels;
        // copied starts at 10 and must reach 16: the call adds the 6 frames to it rather than
        // replacing it.
        uint64_t copied = 10;
        const auto packet = Packet(6, kChannels, testCase.bytesPerSample);
        ASSERT_TRUE(CopyUframeIntoChaseBuffer(start, end, write, packet.data(), uint32_t(packet.size()),
                                              kChannels * testCase.bytesPerSample, kChannels, copied));
        EXPECT_EQ(copied, 16u);
        // For start 5, frames land at 5, 6, 7, 0, 1, 2, and write ends at frame (5 + 6) % 8 = 3.
        const uint32_t endFrame = (testCase.startFrame + 6) % kPeriodFrames;
        EXPECT_EQ(write, start + endFrame * kChannels);
        for (uint32_t frame = 0; frame < 6; ++frame) {
            const uint32_t at = (testCase.startFrame + frame) % kPeriodFrames;
            for (uint32_t channel = 0; channel < kChannels; ++channel) {
                EXPECT_EQ(chase[at * kChannels + channel], Expected(frame, channel))
                    << frame << " " << channel;
            }
        }
        // Only without a wrap is the frame after the last one certain to be untouched; with start
        // 2 that is frame 0.
        if (testCase.startFrame + 6 <= kPeriodFrames) {
            EXPECT_EQ(chase[(testCase.startFrame + 6) % kPeriodFrames * kChannels], -9.0f);
        }
    }
}

// 4-byte samples go through whole vectors and a scalar tail: every position, with all 32 bits
// varying so that the conversion rounds, gives the float of the scalar conversion.
TEST(SampleConversion, FourByteSamplesConvertAsOneAtATimeAtEveryPosition)
{
    for (const uint32_t channels : {2u, 6u, 32u}) {
        const uint32_t frames = 37;
        std::vector<int32_t> samples(std::size_t(frames) * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Pseudo-random bit patterns with the sign bit forced on every third sample. Their low
            // 8 bits vary, so converting to float has to round.
            samples[i] = int32_t(uint32_t(i * 2654435761u) | (i % 3 == 0 ? 0x80000000u : 0u));
        }
        // Puts both 32-bit extremes at the first two positions.
        samples[0] = INT32_MIN;
        samples[1] = INT32_MAX;
        std::vector<uint8_t> packet(samples.size() * 4);
        std::memcpy(packet.data(), samples.data(), packet.size());
        // The ring ends one frame past the samples, so the packet never wraps and write stops
        // right after the last sample.
        std::vector<float> chase(samples.size() + channels, -9.0f);
        float* write = chase.data();
        uint64_t copied = 0;
        ASSERT_TRUE(CopyUframeIntoChaseBuffer(chase.data(), chase.data() + samples.size() + channels, write,
                                              packet.data(), uint32_t(packet.size()), 4 * channels, channels,
                                              copied));
        EXPECT_EQ(write, chase.data() + samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Reference: the whole 32-bit word converted to float, then scaled exactly by 2^-31.
            EXPECT_EQ(chase[i], float(samples[i]) * Power2(-31)) << channels << " channels, sample " << i;
        }
    }
}

TEST(SampleConversion, ConvertsEveryEvenChannelCountAndNoOther)
{
    // Counts 0 to 34 cover odd counts, the bound of 32 and two counts beyond it.
    for (uint32_t channels = 0; channels <= 34; ++channels) {
        const bool convertible = channels >= 2 && channels % 2 == 0 && channels <= 32;
        EXPECT_EQ(IsConvertibleChannelCount(channels), convertible) << channels;
        // Zero channels is only put to IsConvertibleChannelCount; the copy and the write below are
        // not run for it.
        if (channels == 0) {
            continue;
        }
        const auto packet = Packet(3, channels, 4);
        // The ring's end at 3 * 34 floats fits three frames of the largest count; the 4096 floats
        // past it absorb any overrun.
        std::vector<float> chase(3 * 34 + 4096, -9.0f);
        float* write = chase.data();
        uint64_t copied = 0;
        EXPECT_EQ(CopyUframeIntoChaseBuffer(chase.data(), chase.data() + 3 * 34, write, packet.data(),
                                            uint32_t(packet.size()), 4 * channels, channels, copied),
                  convertible);
        if (convertible) {
            // The last float of the third frame.
            EXPECT_EQ(chase[2 * channels + channels - 1], Expected(2, channels - 1)) << channels;
            EXPECT_EQ(copied, 3u);
        } else {
            EXPECT_EQ(write, chase.data());
            EXPECT_EQ(chase[0], -9.0f);
        }

        // 0.5 at scale 1 becomes 0 whether rounded or truncated, so out[0] tells a written sample
        // (0) from an untouched one (7). The returned pointer moves past the frames only when the
        // count converts.
        std::vector<float> source(3 * channels, 0.5f);
        std::vector<float> scale(34, 1.0f);
        std::vector<int32_t> out(3 * 34, 7);
        const float* after = WriteSamples(out.data(), source.data(), 3, channels, scale.data());
        EXPECT_EQ(after, source.data() + (convertible ? 3 * channels : 0)) << channels;
        EXPECT_EQ(out[0], convertible ? 0 : 7);
    }
}

TEST(SampleConversion, OutputClampsTo24BitsAtTheTopOf32)
{
    // Scale 2^31 maps 1.0 to 2^31, beyond int32. Results clamp to 0x7FFFFF00 and, symmetrically,
    // to 0x80000100 rather than 0x80000000; NaN takes the positive bound.
    const float scale[2] = {Power2(31), Power2(31)};
    const struct
    {
        float value;
        uint32_t sample;
    } cases[] = {{1.0f, 0x7FFFFF00}, {-1.0f, 0x80000100}, {2.0f, 0x7FFFFF00},     {-7.0f, 0x80000100},
                 {0.0f, 0},          {NAN, 0x7FFFFF00},   {INFINITY, 0x7FFFFF00}, {-INFINITY, 0x80000100}};
    for (const auto& testCase : cases) {
        const float source[2] = {testCase.value, testCase.value};
        int32_t out[2] = {};
        WriteSamples(out, source, 1, 2, scale);
        EXPECT_EQ(uint32_t(out[0]), testCase.sample) << testCase.value;
        EXPECT_EQ(uint32_t(out[1]), testCase.sample) << testCase.value;
    }
}

// Channels in whole groups of four are rounded, the pair left over truncated: 511.6 rounds to 512
// and truncates to 511, whose top 24 bits are 256.
TEST(SampleConversion, RoundsGroupsOfFourAndTruncatesTheRest)
{
    for (uint32_t channels : {2u, 4u, 6u, 8u, 10u, 22u, 30u, 32u}) {
        const std::vector<float> source(2 * channels, 511.6f);
        const std::vector<float> scale(channels, 1.0f);
        std::vector<int32_t> out(2 * channels);
        WriteSamples(out.data(), source.data(), 2, channels, scale.data());
        for (uint32_t index = 0; index < 2 * channels; ++index) {
            // index % channels is the channel. With 6 channels, channels 0-3 are rounded and 4-5
            // truncated; with 2 channels none are rounded.
            const bool rounded = index % channels < channels / 4 * 4;
            EXPECT_EQ(out[index], rounded ? 512 : 256) << channels << " channels, sample " << index;
        }
    }
}

TEST(SampleConversion, ScalesEachChannel)
{
    const float source[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Scale 0 silences channel 0, 0.5 * 2^31 gives 0x40000000, and a negative scale flips the
    // sign.
    const float scale[4] = {0.0f, Power2(31), Power2(30), -Power2(30)};
    int32_t out[4];
    WriteSamples(out, source, 1, 4, scale);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x40000000);
    EXPECT_EQ(out[2], 0x20000000);
    EXPECT_EQ(out[3], -0x20000000);
}

// Full scale and beyond, NaN and infinities clip to 24 bits, stored low byte first.
TEST(SampleConversion, PackedOutputClampsTo24Bits)
{
    const float scale[2] = {Power2(31), Power2(31)};
    const struct
    {
        float value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1.0f, {0xFF, 0xFF, 0x7F}},         {-1.0f, {0x01, 0x00, 0x80}},      {2.0f, {0xFF, 0xFF, 0x7F}},
        {-7.0f, {0x01, 0x00, 0x80}},        {NAN, {0xFF, 0xFF, 0x7F}},        {INFINITY, {0xFF, 0xFF, 0x7F}},
        {-INFINITY, {0x01, 0x00, 0x80}},    {0.5f, {0x00, 0x00, 0x40}},       {0.0f, {0x00, 0x00, 0x00}},
        {-Power2(-23), {0xFF, 0xFF, 0xFF}}, {Power2(-23), {0x01, 0x00, 0x00}}};
    for (const auto& testCase : cases) {
        const float source[2] = {testCase.value, testCase.value};
        // Two samples of three bytes, plus one 0xEE guard byte that must survive. For example, 0.5
        // scaled by 2^31 is 0x40000000, whose upper three bytes are stored low first as 00 00 40.
        std::vector<uint8_t> out(7, 0xEE);
        EXPECT_EQ(WriteSamples3(out.data(), source, 1, 2, scale), source + 2);
        std::vector<uint8_t> expected = testCase.bytes;
        expected.insert(expected.end(), testCase.bytes.begin(), testCase.bytes.end());
        expected.push_back(0xEE);
        EXPECT_EQ(out, expected) << testCase.value;
    }
}

// The packed form carries the upper three bytes of the samples WriteSamples gives, rounded and
// truncated by channel as they are, for every channel count; nothing past the frames is written.
TEST(SampleConversion, PackedOutputHoldsTheWordOutputsUpperBytes)
{
    constexpr uint32_t kFrames = 37;
    // Counts run to kMaxConvertedChannels + 2, so the last count is refused. It must leave packed
    // untouched while both calls still return the same pointer.
    for (uint32_t channels = 2; channels <= kMaxConvertedChannels + 2; channels += 2) {
        std::vector<float> source(std::size_t(kFrames) * channels);
        for (std::size_t index = 0; index < source.size(); ++index) {
            // index * 7919 % 4001 spreads the values over [-1.63, 2.37]. At scale 2^31 / 3 their
            // magnitudes stay below 2^31.
            source[index] = float(int(index * 7919 % 4001) - 2000) / 1000.0f + 0.37f;
        }
        const std::vector<float> scale(channels, Power2(31) / 3.0f);
        std::vector<int32_t> words(source.size());
        std::vector<uint8_t> packed(source.size() * 3 + 1, 0xEE);
        const float* wordsEnd = WriteSamples(words.data(), source.data(), kFrames, channels, scale.data());
        const float* packedEnd = WriteSamples3(packed.data(), source.data(), kFrames, channels, scale.data());
        EXPECT_EQ(packedEnd, wordsEnd) << channels;
        if (!IsConvertibleChannelCount(channels)) {
            EXPECT_EQ(packed, std::vector<uint8_t>(packed.size(), 0xEE));
            continue;
        }
        std::vector<uint8_t> expected;
        // The expected bytes are bytes 1 to 3 of each word, low first; its byte 0 is dropped.
        for (const int32_t word : words) {
            for (const int shift : {8, 16, 24}) {
                expected.push_back(uint8_t(uint32_t(word) >> shift));
            }
        }
        expected.push_back(0xEE);
        EXPECT_EQ(packed, expected) << channels << " channels";
    }
}

// fName labels the test instance and the failure message. fFind returns null when the processor
// lacks that kernel set.
struct VectorKernels
{
    const char* fName;
    const SampleKernels* (*fFind)();
};

// The vector kernels against the portable ones, over every sign and byte boundary of the samples,
// lengths that leave tails of every size, and pointers at every alignment.
class SampleKernelsAgree : public testing::TestWithParam<VectorKernels>
{
protected:
    void SetUp() override
    {
        // Each instance fetches its own kernel set; a null result fails the test before any
        // comparison.
        fVector = GetParam().fFind();
        // The machines that build and test this suite have AVX2: without it nothing here is compared.
        ASSERT_NE(fVector, nullptr) << "the processor has no " << GetParam().fName;
    }

    // The reference set every vector result must match byte for byte.
    const SampleKernels& fPortable = PortableSampleKernels();
    const SampleKernels* fVector = nullptr;
};

// AVX2 on every machine that builds this suite; AVX-512 where the processor has it, as only there
// the plug-in chooses it.
std::vector<VectorKernels> KernelsToCompare()
{
    // AVX2 is always listed; AVX-512 is added only when its lookup returns kernels.
    std::vector<VectorKernels> kernels{{"AVX2", &Avx2SampleKernels}};
    if (Avx512SampleKernels() != nullptr) {
        kernels.push_back({"AVX512", &Avx512SampleKernels});
    }
    return kernels;
}

// The lambda names each instance after fName, such as Kernels/SampleKernelsAgree.Scale/AVX2.
INSTANTIATE_TEST_SUITE_P(Kernels, SampleKernelsAgree, testing::ValuesIn(KernelsToCompare()),
                         [](const testing::TestParamInfo<VectorKernels>& info) { return info.param.fName; });

// 24-bit values at the extremes, around zero and at every byte boundary, then pseudo-random ones.
std::vector<uint32_t> EdgeSamples24(std::size_t count)
{
    // Sixteen fixed values; pseudo-random ones fill any count beyond that.
    std::vector<uint32_t> values = {0x000000, 0x7FFFFF, 0x800000, 0xFFFFFF, 0x000001, 0x0000FF,
                                    0x000100, 0x00FFFF, 0x010000, 0x7FFF00, 0x800001, 0xFF0000,
                                    0xFFFF00, 0x00FF00, 0x80FF7F, 0x7F0080};
    // A linear congruential sequence; state >> 8 keeps the top 24 bits as a sample.
    uint32_t state = 0x12345678;
    while (values.size() < count) {
        state = state * 1664525u + 1013904223u;
        values.push_back(state >> 8);
    }
    // resize trims the fixed list when count is below 16, so count 0 yields no values.
    values.resize(count);
    return values;
}

template <class T>
std::vector<uint8_t> BytesOf(const T* values, std::size_t count)
{
    // Outputs are compared as bytes, not floats: NaN never equals itself as a float, and -0 would
    // equal +0.
    std::vector<uint8_t> bytes(count * sizeof(T));
    std::memcpy(bytes.data(), values, bytes.size());
    return bytes;
}

TEST_P(SampleKernelsAgree, Unpack3)
{
    constexpr std::size_t kMaxCount = 100;
    // Offsets 0 to 3 place the source bytes at every alignment mod 4; counts up to 100 leave every
    // tail length.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t count = 0; count <= kMaxCount; ++count) {
            SCOPED_TRACE(std::to_string(count) + " samples at offset " + std::to_string(offset));
            std::vector<uint8_t> bytes(offset);
            for (const uint32_t value : EdgeSamples24(count)) {
                bytes.insert(bytes.end(), {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)});
            }
            // Writing from index 1 leaves a -9 guard before the output and at least one after it;
            // the byte comparison checks both.
            std::vector<float> portable(kMaxCount + 2, -9.0f);
            std::vector<float> vector(kMaxCount + 2, -9.0f);
            const float* portableEnd = fPortable.fUnpack3(portable.data() + 1, bytes.data() + offset, count);
            const float* vectorEnd = fVector->fUnpack3(vector.data() + 1, bytes.data() + offset, count);
            // End pointers are compared as distances from each buffer's start.
            EXPECT_EQ(vectorEnd - vector.data(), portableEnd - portable.data());
            EXPECT_EQ(BytesOf(vector.data(), vector.size()), BytesOf(portable.data(), portable.size()));
        }
    }
}

// Clamps, NaN and infinities, ties of the rounding, fractions that round and truncate apart,
// signed zeros, the smallest numbers.
const float kEdgeFloats[] = {
    0.0f,    -0.0f,    1.0f,      -1.0f,       0.5f,        -0.5f,         NAN,
    -NAN,    INFINITY, -INFINITY, Power2(31),  -Power2(31), 2147483392.0f, -2147483392.0f,
    384.5f,  -384.5f,  128.5f,    -128.5f,     511.6f,      -511.6f,       1e-45f,
    -1e-45f, 255.99f,  -256.01f,  Power2(-24), 3.0e38f,     -3.0e38f,      1.0f - Power2(-24)};

// Edge floats for `frames` frames, one float ahead so that the source is not aligned as the
// allocation is, and a scale for each channel.
struct ScaleInput
{
    // index * 5 modulo 28 visits all 28 edge floats, since 5 and 28 share no factor. Each value
    // thereby reaches many channels and positions. Index 0 is the unaligning pad and stays 0.
    ScaleInput(uint32_t frames, uint32_t channels)
        : fSource(1 + std::size_t(frames) * channels), fScale(channels)
    {
        for (std::size_t index = 1; index < fSource.size(); ++index) {
            fSource[index] = kEdgeFloats[(index * 5) % std::size(kEdgeFloats)];
        }
        // Six scales repeat across the channels: full scale, unit, negative, zero and two small
        // ones.
        const float scales[] = {Power2(31), 1.0f, -Power2(30), 0.0f, Power2(8), 3.0f};
        for (uint32_t channel = 0; channel < channels; ++channel) {
            fScale[channel] = scales[channel % 6];
        }
    }

    const float* source() const { return fSource.data() + 1; }

    std::vector<float> fSource;
    std::vector<float> fScale;
};

// Frame counts that leave every remainder of the vector kernels' periods, and longer runs.
std::vector<uint32_t> FrameCounts()
{
    std::vector<uint32_t> counts;
    // Gives counts 0 to 9, then 17, 25, 33 and 41.
    for (uint32_t frames = 0; frames <= 41; frames += frames < 9 ? 1 : 8) {
        counts.push_back(frames);
    }
    return counts;
}

TEST_P(SampleKernelsAgree, Scale)
{
    for (uint32_t channels = 2; channels <= kMaxConvertedChannels; channels += 2) {
        for (const uint32_t frames : FrameCounts()) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            const ScaleInput input(frames, channels);
            // One guard int of 7 on each side. Comparing the whole vectors catches any write
            // outside the frames.
            std::vector<int32_t> portable(std::size_t(frames) * channels + 2, 7);
            std::vector<int32_t> vector(portable.size(), 7);
            const float* portableEnd =
                fPortable.fScale(portable.data() + 1, input.source(), frames, channels, input.fScale.data());
            const float* vectorEnd =
                fVector->fScale(vector.data() + 1, input.source(), frames, channels, input.fScale.data());
            EXPECT_EQ(vectorEnd, portableEnd);
            EXPECT_EQ(vector, portable);
        }
    }
}

TEST_P(SampleKernelsAgree, ScalePack3)
{
    for (uint32_t channels = 2; channels <= kMaxConvertedChannels; channels += 2) {
        for (const uint32_t frames : FrameCounts()) {
            for (std::size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) +
                             " frames at offset " + std::to_string(offset));
                const ScaleInput input(frames, channels);
                // offset bytes ahead of the output and 8 bytes after it, all 0xEE, so the
                // comparison catches stray or overlong writes.
                std::vector<uint8_t> portable(offset + std::size_t(frames) * channels * 3 + 8, 0xEE);
                std::vector<uint8_t> vector(portable.size(), 0xEE);
                const float* portableEnd = fPortable.fScalePack3(portable.data() + offset, input.source(),
                                                                 frames, channels, input.fScale.data());
                const float* vectorEnd = fVector->fScalePack3(vector.data() + offset, input.source(), frames,
                                                              channels, input.fScale.data());
                EXPECT_EQ(vectorEnd, portableEnd);
                EXPECT_EQ(vector, portable);
            }
        }
    }
}

} // namespace
