#include "SampleKernels.h"

#include "SampleConversion.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <numeric>

namespace {

#define AVX2_KERNEL __attribute__((target("avx2")))

// Eight packed samples are read as their first 16 bytes and their last 16; each half's four samples
// go into the upper three bytes of a 32-bit lane.
AVX2_KERNEL float* Unpack3(float* out, const uint8_t* bytes, std::size_t count)
{
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m256 scale = _mm256_set1_ps(kSampleScale);
    std::size_t index = 0;
    for (; index + 8 <= count; index += 8) {
        const uint8_t* at = bytes + index * 3;
        const __m256i halves = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)), 1);
        const __m256i samples = _mm256_shuffle_epi8(halves, spread);
        _mm256_storeu_ps(out + index, _mm256_mul_ps(_mm256_cvtepi32_ps(samples), scale));
    }
    return PortableSampleKernels().fUnpack3(out + index, bytes + index * 3, count - index);
}

// The upper three bytes of each lane close up within each half, and the halves' twelve bytes then
// close up into 24.
AVX2_KERNEL void StorePacked(uint8_t* destination, __m256i lanes)
{
    const __m256i gather = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, //
                                            1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, gather), join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 16), _mm256_extracti128_si256(packed, 1));
}

// Whole periods of lanes: the scale and the rounding of each lane come from the period's tables.
template <LaneRounding Kind, OutputForm Output>
AVX2_KERNEL void ScalePeriods(void* destination, const float* source, std::size_t samples, uint32_t period,
                              const float* periodScale, const int32_t* periodRounds)
{
    const __m256 upper = _mm256_set1_ps(kMaxOutputSample);
    const __m256 lower = _mm256_set1_ps(-kMaxOutputSample);
    const __m256i mask = _mm256_set1_epi32(~0xFF);
    for (std::size_t index = 0; index < samples; index += period) {
        for (uint32_t lane = 0; lane < period; lane += 8) {
            const __m256 scaled =
                _mm256_mul_ps(_mm256_loadu_ps(source + index + lane), _mm256_load_ps(periodScale + lane));
            // min takes its second operand for NaN, as the portable clamp does.
            const __m256 clamped = _mm256_max_ps(_mm256_min_ps(scaled, upper), lower);
            __m256i converted;
            if constexpr (Kind == LaneRounding::Round) {
                converted = _mm256_cvtps_epi32(clamped);
            } else if constexpr (Kind == LaneRounding::Truncate) {
                converted = _mm256_cvttps_epi32(clamped);
            } else {
                converted = _mm256_blendv_epi8(
                    _mm256_cvttps_epi32(clamped), _mm256_cvtps_epi32(clamped),
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(periodRounds + lane)));
            }
            if constexpr (Output == OutputForm::Words) {
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(static_cast<int32_t*>(destination) + index + lane),
                    _mm256_and_si256(converted, mask));
            } else {
                StorePacked(static_cast<uint8_t*>(destination) + 3 * (index + lane), converted);
            }
        }
    }
}

// Eight samples at a time over the interleaved frames. A lane meets the same channel again every
// lcm(8, channels) samples, at most 4 * kMaxConvertedChannels for an even count, so the scales and
// whether a lane rounds or truncates repeat with that period. Gives the number of samples converted:
// those of a last partial period are left to the portable kernels.
template <OutputForm Output>
AVX2_KERNEL std::size_t ScaleWholePeriods(void* destination, const float* source, uint32_t frames,
                                          uint32_t channels, const float* scale)
{
    const uint32_t period = std::lcm(8u, channels);
    const uint32_t rounded = channels / 4 * 4;
    alignas(32) float periodScale[4 * kMaxConvertedChannels];
    alignas(32) int32_t periodRounds[4 * kMaxConvertedChannels];
    for (uint32_t lane = 0; lane < period; ++lane) {
        periodScale[lane] = scale[lane % channels];
        periodRounds[lane] = lane % channels < rounded ? -1 : 0;
    }
    const uint32_t periodFrames = period / channels;
    const std::size_t samples = std::size_t(frames / periodFrames * periodFrames) * channels;
    const auto scalePeriods = rounded == channels ? &ScalePeriods<LaneRounding::Round, Output>
                              : rounded == 0      ? &ScalePeriods<LaneRounding::Truncate, Output>
                                                  : &ScalePeriods<LaneRounding::AsTheirChannel, Output>;
    scalePeriods(destination, source, samples, period, periodScale, periodRounds);
    return samples;
}

AVX2_KERNEL const float* Scale(int32_t* destination, const float* source, uint32_t frames, uint32_t channels,
                               const float* scale)
{
    const std::size_t samples =
        ScaleWholePeriods<OutputForm::Words>(destination, source, frames, channels, scale);
    return PortableSampleKernels().fScale(destination + samples, source + samples,
                                          frames - uint32_t(samples / channels), channels, scale);
}

AVX2_KERNEL const float* ScalePack3(uint8_t* destination, const float* source, uint32_t frames,
                                    uint32_t channels, const float* scale)
{
    const std::size_t samples =
        ScaleWholePeriods<OutputForm::Packed3>(destination, source, frames, channels, scale);
    return PortableSampleKernels().fScalePack3(destination + 3 * samples, source + samples,
                                               frames - uint32_t(samples / channels), channels, scale);
}

constexpr SampleKernels kAvx2{&Unpack3, &Scale, &ScalePack3};

} // namespace

const SampleKernels* Avx2SampleKernels()
{
    // Also called while the plug-in is loaded, before the processor's features may have been read.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

#else

const SampleKernels* Avx2SampleKernels()
{
    return nullptr;
}

#endif
