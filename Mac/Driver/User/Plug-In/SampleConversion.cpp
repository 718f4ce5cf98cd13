#include "SampleConversion.h"

#include "SampleKernels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int32_t LoadSample3(const uint8_t* bytes)
{
    return int32_t(uint32_t(bytes[0]) << 8 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 24);
}

inline int32_t LoadSample4(const uint8_t* bytes)
{
    int32_t sample;
    std::memcpy(&sample, bytes, sizeof(sample));
    return sample;
}

#if defined(__SSE2__)
// Four packed 3-byte samples, read as three little-endian words.
inline __m128i LoadFourSamples3(const uint8_t* bytes)
{
    uint32_t words[3];
    std::memcpy(words, bytes, sizeof(words));
    return _mm_set_epi32(int32_t(words[2] & 0xFFFFFF00u),
                         int32_t((words[1] >> 8 & 0xFFFF00u) | words[2] << 24),
                         int32_t((words[0] >> 16 & 0xFF00u) | words[1] << 16), int32_t(words[0] << 8));
}
#endif

// Packed 3-byte samples are converted in fours where the processor has vector instructions, which
// give the same floats as the scalar conversion: both round to nearest, and the scale is a power of
// two.
float* ConvertSamples3(float* out, const uint8_t* bytes, std::size_t count)
{
    std::size_t index = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kSampleScale);
    for (; index + 4 <= count; index += 4) {
        _mm_storeu_ps(out + index, _mm_mul_ps(_mm_cvtepi32_ps(LoadFourSamples3(bytes + index * 3)), scale));
    }
#endif
    for (; index < count; ++index) {
        out[index] = float(LoadSample3(bytes + index * 3)) * kSampleScale;
    }
    return out + count;
}

// 4-byte samples go sixteen at a time, a whole number of vectors at every width, so that the
// compiler makes each block a few instructions as wide as the target of the function it is built
// into. Every lane gives the float of the scalar conversion.
constexpr std::size_t kWordBlock = 16;

inline float* ConvertWords(float* __restrict out, const uint8_t* __restrict bytes, std::size_t count)
{
    std::size_t index = 0;
    for (; index + kWordBlock <= count; index += kWordBlock) {
        for (std::size_t lane = 0; lane < kWordBlock; ++lane) {
            out[index + lane] = float(LoadSample4(bytes + (index + lane) * 4)) * kSampleScale;
        }
    }
    for (; index < count; ++index) {
        out[index] = float(LoadSample4(bytes + index * 4)) * kSampleScale;
    }
    return out + count;
}

using ConvertFunction = float* (*)(float*, const uint8_t*, std::size_t);

float* ConvertWordsPortable(float* out, const uint8_t* bytes, std::size_t count)
{
    return ConvertWords(out, bytes, count);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) float* ConvertWordsAvx2(float* out, const uint8_t* bytes, std::size_t count)
{
    return ConvertWords(out, bytes, count);
}

__attribute__((target("avx512f"))) float* ConvertWordsAvx512(float* out, const uint8_t* bytes,
                                                             std::size_t count)
{
    return ConvertWords(out, bytes, count);
}
#endif

// The widest the processor supports, as for the other conversions.
ConvertFunction ChooseWordConversion()
{
#if defined(__x86_64__)
    if (Avx512SampleKernels() != nullptr) {
        return &ConvertWordsAvx512;
    }
    if (Avx2SampleKernels() != nullptr) {
        return &ConvertWordsAvx2;
    }
#endif
    return &ConvertWordsPortable;
}

inline float Clamp(float value)
{
    // Written so that NaN becomes the upper limit rather than reaching the conversion.
    value = value < kMaxOutputSample ? value : kMaxOutputSample;
    return value > -kMaxOutputSample ? value : -kMaxOutputSample;
}

// To nearest, ties to even.
inline int32_t Round(float value)
{
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(value));
#else
    return int32_t(std::nearbyint(value));
#endif
}

// The channel count is a constant of each instance, so the compiler unrolls the frame; the rounded
// channels go four at a time where the processor has vector instructions, with the same clamp and
// rounding as the scalar path.
template <uint32_t Channels>
const float* ScaleFrames(int32_t* out, const float* source, uint32_t frames, const float* scale)
{
    constexpr uint32_t rounded = Channels / 4 * 4;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        uint32_t channel = 0;
#if defined(__SSE2__)
        const __m128 upper = _mm_set1_ps(kMaxOutputSample);
        const __m128 lower = _mm_set1_ps(-kMaxOutputSample);
        const __m128i mask = _mm_set1_epi32(~0xFF);
        for (; channel < rounded; channel += 4) {
            // min takes its second operand for NaN, as Clamp does.
            const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(source + channel), _mm_loadu_ps(scale + channel));
            const __m128 clamped = _mm_max_ps(_mm_min_ps(scaled, upper), lower);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + channel),
                             _mm_and_si128(_mm_cvtps_epi32(clamped), mask));
        }
#endif
        for (; channel < rounded; ++channel) {
            out[channel] = Round(Clamp(source[channel] * scale[channel])) & ~0xFF;
        }
        for (channel = rounded; channel < Channels; ++channel) {
            out[channel] = int32_t(Clamp(source[channel] * scale[channel])) & ~0xFF;
        }
        out += Channels;
        source += Channels;
    }
    return source;
}

// A frame at a time: scaled into 32-bit samples as ScaleFrames does, then stored as their upper
// three bytes, one after another.
template <uint32_t Channels>
const float* ScalePackFrames(uint8_t* out, const float* source, uint32_t frames, const float* scale)
{
    int32_t samples[Channels];
    for (uint32_t frame = 0; frame < frames; ++frame) {
        source = ScaleFrames<Channels>(samples, source, 1, scale);
        for (const int32_t sample : samples) {
            uint8_t bytes[4];
            std::memcpy(bytes, &sample, sizeof(bytes));
            std::memcpy(out, bytes + 1, 3);
            out += 3;
        }
    }
    return source;
}

using ScaleFunction = const float* (*)(int32_t*, const float*, uint32_t, const float*);
using ScalePackFunction = const float* (*)(uint8_t*, const float*, uint32_t, const float*);

// Indexed by channel count / 2 - 1.
template <std::size_t... Pairs>
constexpr auto ScaleTable(std::index_sequence<Pairs...>)
{
    return std::array<ScaleFunction, sizeof...(Pairs)>{&ScaleFrames<(Pairs + 1) * 2>...};
}

template <std::size_t... Pairs>
constexpr auto ScalePackTable(std::index_sequence<Pairs...>)
{
    return std::array<ScalePackFunction, sizeof...(Pairs)>{&ScalePackFrames<(Pairs + 1) * 2>...};
}

constexpr auto kScale = ScaleTable(std::make_index_sequence<kMaxConvertedChannels / 2>());
constexpr auto kScalePack = ScalePackTable(std::make_index_sequence<kMaxConvertedChannels / 2>());

const float* ScalePortable(int32_t* destination, const float* source, uint32_t frames, uint32_t channels,
                           const float* scale)
{
    return kScale[channels / 2 - 1](destination, source, frames, scale);
}

const float* ScalePack3Portable(uint8_t* destination, const float* source, uint32_t frames, uint32_t channels,
                                const float* scale)
{
    return kScalePack[channels / 2 - 1](destination, source, frames, scale);
}

constexpr SampleKernels kPortable{&ConvertSamples3, &ScalePortable, &ScalePack3Portable};

// The widest the processor supports, chosen once, on first use.
const SampleKernels& ChooseKernels()
{
    for (const SampleKernels* vector : {Avx512SampleKernels(), Avx2SampleKernels()}) {
        if (vector != nullptr) {
            return *vector;
        }
    }
    return kPortable;
}

const SampleKernels& Kernels()
{
    static const SampleKernels& kernels = ChooseKernels();
    return kernels;
}

float* ConvertWordSamples(float* out, const uint8_t* bytes, std::size_t count)
{
    static const ConvertFunction convert = ChooseWordConversion();
    return convert(out, bytes, count);
}

} // namespace

const SampleKernels& PortableSampleKernels()
{
    return kPortable;
}

bool IsConvertibleChannelCount(uint32_t channels)
{
    return channels >= 2 && channels <= kMaxConvertedChannels && channels % 2 == 0;
}

bool CopyUframeIntoChaseBuffer(float* chaseStart, const float* chaseEnd, float*& writePosition,
                               const uint8_t* bytes, uint32_t byteCount, uint32_t bytesPerFrame,
                               uint32_t channels, uint64_t& framesCopied)
{
    if (!IsConvertibleChannelCount(channels) || bytesPerFrame == 0 || bytesPerFrame % channels != 0) {
        return false;
    }
    const uint32_t bytesPerSample = bytesPerFrame / channels;
    if (bytesPerSample != 3 && bytesPerSample != 4) {
        return false;
    }
    const uint32_t frames = byteCount / bytesPerFrame;
    const std::size_t samples = std::size_t(frames) * channels;
    writePosition = bytesPerSample == 3 ? Kernels().fUnpack3(writePosition, bytes, samples)
                                        : ConvertWordSamples(writePosition, bytes, samples);
    framesCopied += frames;
    if (writePosition >= chaseEnd) {
        const std::size_t overflow = std::size_t(writePosition - chaseEnd);
        std::memmove(chaseStart, chaseEnd, overflow * sizeof(float));
        writePosition = chaseStart + overflow;
    }
    return true;
}

const float* WriteSamples(int32_t* destination, const float* source, uint32_t frames, uint32_t channels,
                          const float* scale)
{
    if (!IsConvertibleChannelCount(channels)) {
        return source;
    }
    return Kernels().fScale(destination, source, frames, channels, scale);
}

const float* WriteSamples3(uint8_t* destination, const float* source, uint32_t frames, uint32_t channels,
                           const float* scale)
{
    if (!IsConvertibleChannelCount(channels)) {
        return source;
    }
    return Kernels().fScalePack3(destination, source, frames, channels, scale);
}
