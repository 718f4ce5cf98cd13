#pragma once

// The inner loops of the sample conversions, in a portable form and, where the processor has them,
// with wider vector instructions. Both forms give the same values bit for bit; the conversions use
// the widest the processor running them supports.

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMaxConvertedChannels = 32;
constexpr float kSampleScale = 1.0f / 2147483648.0f; // 2^-31: a device sample's weight

// How a vector kernel converts lanes: all to nearest, all toward zero, or each as its channel does.
enum class LaneRounding
{
    Round,
    Truncate,
    AsTheirChannel
};

// How a vector kernel stores converted lanes: as 32-bit samples, or their upper three bytes packed.
enum class OutputForm
{
    Words,
    Packed3
};

struct SampleKernels
{
    // Packed 3-byte samples into floats in [-1, 1); gives the position after the last float.
    float* (*fUnpack3)(float* out, const uint8_t* bytes, std::size_t count);
    // As WriteSamples, for a channel count already found convertible.
    const float* (*fScale)(int32_t* destination, const float* source, uint32_t frames, uint32_t channels,
                           const float* scale);
    // As WriteSamples3, for a channel count already found convertible.
    const float* (*fScalePack3)(uint8_t* destination, const float* source, uint32_t frames, uint32_t channels,
                                const float* scale);
};

const SampleKernels& PortableSampleKernels();

// Null where the processor has no AVX2.
const SampleKernels* Avx2SampleKernels();
// Null where the processor (or the system, which must save the wide registers) lacks any of AVX-512
// F, BW and VBMI.
const SampleKernels* Avx512SampleKernels();
