// The sample conversions' inner loops with 512-bit vectors: sixteen samples to a vector, the packed
// 3-byte forms moved by byte permutes. They need AVX-512 F, BW and VBMI, and give the same values
// bit for bit as the portable kernels.

#include "SampleKernels.h"

#include "SampleConversion.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>

namespace {

#define AVX512_KERNEL __attribute__((target("avx512f,avx512bw,avx512vbmi")))

constexpr std::size_t kSamplesPerVector = 16;
// The 48 bytes of sixteen packed samples.
constexpr __mmask64 kPackedBytes = (__mmask64(1) << (3 * kSamplesPerVector)) - 1;
// Every lane, for the full-mask forms of the intrinsics: the unmasked forms start from an undefined
// vector, which the compiler's warnings take for an uninitialised one. They are the same instructions.
constexpr __mmask16 kAllLanes = 0xFFFF;
constexpr __mmask64 kAllBytes = ~__mmask64(0);
// The upper three bytes of each 32-bit lane.
constexpr __mmask64 kUpperBytes = 0xEEEEEEEEEEEEEEEEull;

// Byte b of lane l takes packed byte 3l + b - 1 (the lowest byte is masked off).
constexpr std::array<uint8_t, 64> SpreadIndices()
{
    std::array<uint8_t, 64> indices{};
    for (std::size_t lane = 0; lane < kSamplesPerVector; ++lane) {
        for (std::size_t byte = 1; byte < 4; ++byte) {
            indices[lane * 4 + byte] = uint8_t(lane * 3 + byte - 1);
        }
    }
    return indices;
}

// Packing goes sixty-four samples at a time where it can, with whole-vector stores: each of three
// vectors of packed bytes is made from two neighbouring vectors of lanes by one two-table byte permute
// (which measured faster than storing 48 bytes at a time through a mask). Other vectors go sixteen
// samples at a time through the mask.
constexpr uint32_t kSamplesPerStep = 4 * kSamplesPerVector;
constexpr std::size_t kPackedVectorsPerStep = 3;
using ByteIndices = std::array<uint8_t, 64>;

// Packed vector k of a step takes lanes vectors k and k + 1: its byte j, byte p = 64k + j of the
// step, is byte p % 3 + 1 of lane p / 3. The first vector's indices also serve a lone vector.
constexpr std::array<ByteIndices, kPackedVectorsPerStep> GatherIndices()
{
    std::array<ByteIndices, kPackedVectorsPerStep> indices{};
    for (std::size_t vector = 0; vector < indices.size(); ++vector) {
        for (std::size_t byte = 0; byte < 64; ++byte) {
            const std::size_t packed = 64 * vector + byte;
            indices[vector][byte] = uint8_t(packed / 3 * 4 + packed % 3 + 1 - 64 * vector);
        }
    }
    return indices;
}

alignas(64) constexpr ByteIndices kSpread = SpreadIndices();
alignas(64) constexpr std::array<ByteIndices, kPackedVectorsPerStep> kGather = GatherIndices();

AVX512_KERNEL float* Unpack3(float* out, const uint8_t* bytes, std::size_t count)
{
    const __m512i spread = _mm512_load_si512(kSpread.data());
    const __m512 scale = _mm512_set1_ps(kSampleScale);
    std::size_t index = 0;
#pragma GCC unroll 4
    for (; index + kSamplesPerVector <= count; index += kSamplesPerVector) {
        const __m512i packed = _mm512_maskz_loadu_epi8(kPackedBytes, bytes + index * 3);
        const __m512i samples = _mm512_maskz_permutexvar_epi8(kUpperBytes, spread, packed);
        _mm512_storeu_ps(out + index, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAllLanes, samples), scale));
    }
    return PortableSampleKernels().fUnpack3(out + index, bytes + index * 3, count - index);
}

// Sixteen lanes scaled, clamped and converted; with lanes as their channel, those whose bit is set in
// `rounds` round to nearest while the others truncate.
template <LaneRounding Kind>
AVX512_KERNEL __m512i Convert(const float* source, const float* scale, __mmask16 rounds)
{
    const __m512 scaled = _mm512_mul_ps(_mm512_loadu_ps(source), _mm512_load_ps(scale));
    // min takes its second operand for NaN, as the portable clamp does.
    const __m512 clamped = _mm512_maskz_max_ps(
        kAllLanes, _mm512_maskz_min_ps(kAllLanes, scaled, _mm512_set1_ps(kMaxOutputSample)),
        _mm512_set1_ps(-kMaxOutputSample));
    if constexpr (Kind == LaneRounding::Round) {
        return _mm512_maskz_cvtps_epi32(kAllLanes, clamped);
    } else if constexpr (Kind == LaneRounding::Truncate) {
        return _mm512_maskz_cvttps_epi32(kAllLanes, clamped);
    } else {
        return _mm512_mask_cvtps_epi32(_mm512_maskz_cvttps_epi32(kAllLanes, clamped), rounds, clamped);
    }
}

// One vector of converted lanes, sample `index` on.
template <OutputForm Output>
AVX512_KERNEL void StoreVector(void* destination, std::size_t index, __m512i lanes)
{
    if constexpr (Output == OutputForm::Words) {
        _mm512_storeu_si512(static_cast<int32_t*>(destination) + index,
                            _mm512_and_si512(lanes, _mm512_set1_epi32(~0xFF)));
    } else {
        _mm512_mask_storeu_epi8(
            static_cast<uint8_t*>(destination) + 3 * index, kPackedBytes,
            _mm512_maskz_permutexvar_epi8(kAllBytes, _mm512_load_si512(kGather[0].data()), lanes));
    }
}

// Four vectors of converted lanes, sample `index` on.
template <OutputForm Output>
AVX512_KERNEL void StoreStep(void* destination, std::size_t index, const __m512i (&lanes)[4])
{
    if constexpr (Output == OutputForm::Words) {
#pragma GCC unroll 4
        for (std::size_t vector = 0; vector < 4; ++vector) {
            StoreVector<Output>(destination, index + vector * kSamplesPerVector, lanes[vector]);
        }
    } else {
        uint8_t* const out = static_cast<uint8_t*>(destination) + 3 * index;
#pragma GCC unroll 3
        for (std::size_t vector = 0; vector < kGather.size(); ++vector) {
            _mm512_storeu_si512(out + 64 * vector,
                                _mm512_permutex2var_epi8(lanes[vector],
                                                         _mm512_load_si512(kGather[vector].data()),
                                                         lanes[vector + 1]));
        }
    }
}

// Whole periods of lanes, each lane's scale and rounding from the period's tables: four vectors at
// a time, then one at a time up to the end of the period.
template <LaneRounding Kind, OutputForm Output>
AVX512_KERNEL void ScalePeriods(void* destination, const float* source, std::size_t samples, uint32_t period,
                                const float* periodScale, const __mmask16* periodRounds)
{
    for (std::size_t index = 0; index < samples; index += period) {
        uint32_t lane = 0;
        for (; lane + kSamplesPerStep <= period; lane += kSamplesPerStep) {
            __m512i lanes[4];
#pragma GCC unroll 4
            for (uint32_t vector = 0; vector < 4; ++vector) {
                const uint32_t at = lane + vector * kSamplesPerVector;
                lanes[vector] = Convert<Kind>(source + index + at, periodScale + at,
                                              periodRounds[at / kSamplesPerVector]);
            }
            StoreStep<Output>(destination, index + lane, lanes);
        }
        for (; lane < period; lane += kSamplesPerVector) {
            StoreVector<Output>(destination, index + lane,
                                Convert<Kind>(source + index + lane, periodScale + lane,
                                              periodRounds[lane / kSamplesPerVector]));
        }
    }
}

// The lanes below `count`, at most all sixteen.
constexpr __mmask16 LanesBelow(uint32_t count)
{
    return count >= kSamplesPerVector ? kAllLanes : __mmask16((1u << count) - 1);
}

// Sixteen samples at a time over the interleaved frames. A lane meets the same channel again every
// lcm(16, channels) samples, so the scales and whether a lane rounds or truncates repeat with that
// period; it is doubled up to at least kSamplesPerStep lanes, so that each pass covers a step of four
// vectors or more, and stays below 8 * kMaxConvertedChannels for an even count. The period's tables
// are built a vector at a time from each lane's channel, which moves on by 16 channels, round the
// frame, from one vector to the next. Gives the number of samples converted: those of a last
// partial period are left to the portable kernels.
template <OutputForm Output>
AVX512_KERNEL std::size_t ScaleWholePeriods(void* destination, const float* source, uint32_t frames,
                                            uint32_t channels, const float* scale)
{
    constexpr uint32_t kLargestPeriod = 8 * kMaxConvertedChannels;
    // Divisions cost more here than all the rest for a short stream: the greatest common divisor of
    // 16 and the channel count is the count's lowest set bit, at most 16.
    const uint32_t divisor = std::min(channels & (~channels + 1), uint32_t(kSamplesPerVector));
    uint32_t period = channels * (uint32_t(kSamplesPerVector) >> __builtin_ctz(divisor));
    while (period < kSamplesPerStep) {
        period *= 2;
    }
    const uint32_t rounded = channels / 4 * 4;
    alignas(64) float periodScale[kLargestPeriod];
    __mmask16 periodRounds[kLargestPeriod / kSamplesPerVector];
    const __m512 lowScales = _mm512_maskz_loadu_ps(LanesBelow(channels), scale);
    const __m512 highScales =
        _mm512_maskz_loadu_ps(LanesBelow(channels - std::min(channels, 16u)), scale + 16);
    const __m512i channelCount = _mm512_set1_epi32(int(channels));
    const __m512i step = _mm512_set1_epi32(int(kSamplesPerVector % channels));
    const __m512i roundedBelow = _mm512_set1_epi32(int(rounded));
    alignas(64) int32_t firstChannels[kSamplesPerVector];
    for (uint32_t lane = 0, first = 0; lane < kSamplesPerVector;
         ++lane, first = first + 1 == channels ? 0 : first + 1) {
        firstChannels[lane] = int32_t(first);
    }
    __m512i channel = _mm512_load_si512(firstChannels);
    for (uint32_t vector = 0; vector < period / kSamplesPerVector; ++vector) {
        _mm512_store_ps(periodScale + vector * kSamplesPerVector,
                        _mm512_permutex2var_ps(lowScales, channel, highScales));
        periodRounds[vector] = _mm512_cmplt_epu32_mask(channel, roundedBelow);
        channel = _mm512_add_epi32(channel, step);
        channel = _mm512_mask_sub_epi32(channel, _mm512_cmpge_epu32_mask(channel, channelCount), channel,
                                        channelCount);
    }
    const uint32_t periodFrames = period / channels;
    const std::size_t samples = std::size_t(frames / periodFrames * periodFrames) * channels;
    const auto scalePeriods = rounded == channels ? &ScalePeriods<LaneRounding::Round, Output>
                              : rounded == 0      ? &ScalePeriods<LaneRounding::Truncate, Output>
                                                  : &ScalePeriods<LaneRounding::AsTheirChannel, Output>;
    scalePeriods(destination, source, samples, period, periodScale, periodRounds);
    return samples;
}

AVX512_KERNEL const float* Scale(int32_t* destination, const float* source, uint32_t frames,
                                 uint32_t channels, const float* scale)
{
    const std::size_t samples =
        ScaleWholePeriods<OutputForm::Words>(destination, source, frames, channels, scale);
    return PortableSampleKernels().fScale(destination + samples, source + samples,
                                          frames - uint32_t(samples / channels), channels, scale);
}

AVX512_KERNEL const float* ScalePack3(uint8_t* destination, const float* source, uint32_t frames,
                                      uint32_t channels, const float* scale)
{
    const std::size_t samples =
        ScaleWholePeriods<OutputForm::Packed3>(destination, source, frames, channels, scale);
    return PortableSampleKernels().fScalePack3(destination + 3 * samples, source + samples,
                                               frames - uint32_t(samples / channels), channels, scale);
}

#undef AVX512_KERNEL

constexpr SampleKernels kAvx512{&Unpack3, &Scale, &ScalePack3};

} // namespace

const SampleKernels* Avx512SampleKernels()
{
    // Also called while the plug-in is loaded, before the processor's features may have been read.
    __builtin_cpu_init();
    const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi");
    return supported ? &kAvx512 : nullptr;
}

#else

const SampleKernels* Avx512SampleKernels()
{
    return nullptr;
}

#endif
