/*
 * Implements the colour stage of a fragment. It reads the destination BGRA8 pixel as unit floats
 * and derives source and destination factors per channel from numeric factor codes. It then
 * combines source and destination with the blend operation, rounds to bytes and writes only the
 * channels the write mask enables. blendPortable works one channel at a time, while blendVector
 * runs the same arithmetic on four-lane compiler vectors and picks the RGB-group or alpha-group
 * result per lane with a lane mask. Both end in writeMasked.
 */
#include "Raster/Blend.h"

#include "Raster/ByteValues.h"

#include <array>

namespace MetalPlatform::Raster {

namespace {

constexpr float kByteScale = 255.0f;

// Indices in the RGBA order of Color, which differs from the pixel's memory order given by
// kByteOf.
enum Channel : size_t
{
    red,
    green,
    blue,
    alpha,
};

// Memory order of a BGRA8 pixel, per channel.
constexpr std::array<size_t, 4> kByteOf{2, 1, 0, 3};
// Write-mask bit per channel.
constexpr std::array<uint32_t, 4> kMaskBitOf{8, 4, 2, 1};

// Reorders the BGRA memory bytes into RGBA unit floats; e.g. bytes B=0, G=51, R=255, A=255 give
// {1, 0.2, 0, 1}.
Color destinationOf(const uint8_t* pixel)
{
    Color destination;
    for (size_t c = 0; c < 4; ++c) {
        destination[c] = unitOfByte(pixel[kByteOf[c]]);
    }
    return destination;
}

// The factor for channel c; for the alpha channel the alpha group's factor.
float factor(uint32_t code, size_t c, const Color& source, const Color& destination)
{
    // Codes 1, 12 and 14 all give one, and any code not listed (0 included) gives zero. Code 10
    // gives min(source alpha, 1 − destination alpha) for colour channels, e.g. source alpha 0.8
    // over destination alpha 0.6 gives min(0.8, 0.4) = 0.4, and gives 1 for alpha.
    switch (code) {
    case 1:
    case 12:
    case 14:
        return 1.0f;
    case 2:
        return source[c];
    case 3:
        return 1.0f - source[c];
    case 4:
        return source[alpha];
    case 5:
        return 1.0f - source[alpha];
    case 6:
        return destination[c];
    case 7:
        return 1.0f - destination[c];
    case 8:
        return destination[alpha];
    case 9:
        return 1.0f - destination[alpha];
    case 10: {
        if (c == alpha) {
            return 1.0f;
        }
        const float inverse = 1.0f - destination[alpha];
        return source[alpha] < inverse ? source[alpha] : inverse;
    }
    default:
        return 0.0f;
    }
}

struct Factors
{
    Color source;
    Color destination;
};

// Channel 3 takes the alpha-group codes and channels 0–2 the RGB-group codes, on both the source
// and the destination side.
Factors factorsOf(const BlendValues& blend, const Color& source, const Color& destination)
{
    Factors result;
    for (size_t c = 0; c < 4; ++c) {
        const bool isAlpha = c == alpha;
        result.source[c] =
            factor(isAlpha ? blend.sourceAlphaFactor : blend.sourceRGBFactor, c, source, destination);
        result.destination[c] = factor(isAlpha ? blend.destinationAlphaFactor : blend.destinationRGBFactor, c,
                                       source, destination);
    }
    return result;
}

// For one channel (float) or four at once (Float4): the same operations in the same order.
template <typename T>
T combine(uint32_t operation, T source, T sourceFactor, T destination, T destinationFactor)
{
    // Codes 3 and 4 take the minimum and maximum of the unweighted values and ignore both factors,
    // and unknown codes, including 0, add. E.g. source 0.5 with factor 0.5 and destination 1 with
    // factor 0.25 give 0.5 under the default and 0 under code 1. For Float4, < yields a lane mask
    // and ?: selects per lane.
    switch (operation) {
    case 1:
        return source * sourceFactor - destination * destinationFactor;
    case 2:
        return destination * destinationFactor - source * sourceFactor;
    case 3:
        return destination < source ? destination : source;
    case 4:
        return source < destination ? destination : source;
    default:
        return source * sourceFactor + destination * destinationFactor;
    }
}

// Bit 8 enables red, 4 green, 2 blue and 1 alpha. A channel without its bit keeps the pixel's
// current byte, so mask 0xE writes R, G and B and leaves alpha as it was.
void writeMasked(uint32_t writeMask, const std::array<uint8_t, 4>& bytes, uint8_t* pixel)
{
    for (size_t c = 0; c < 4; ++c) {
        if ((writeMask & kMaskBitOf[c]) != 0) {
            pixel[kByteOf[c]] = bytes[c];
        }
    }
}

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

Float4 vectorOf(const Color& color)
{
    return Float4{color[0], color[1], color[2], color[3]};
}

Float4 splat(float value)
{
    return Float4{value, value, value, value};
}

// `factor` for four channels at once, with the rules of the RGB group or of the alpha group.
Float4 factorVector(uint32_t code, Float4 source, Float4 destination, bool alphaGroup)
{
    const Float4 one = splat(1.0f);
    switch (code) {
    case 1:
    case 12:
    case 14:
        return one;
    case 2:
        return source;
    case 3:
        return one - source;
    case 4:
        return splat(source[alpha]);
    case 5:
        return one - splat(source[alpha]);
    case 6:
        return destination;
    case 7:
        return one - destination;
    case 8:
        return splat(destination[alpha]);
    case 9:
        return one - splat(destination[alpha]);
    // The alpha-group call returns one in every lane, but only its lane 3 is kept by the caller,
    // which matches factor's 1 for the alpha channel.
    case 10: {
        if (alphaGroup) {
            return one;
        }
        const float inverse = 1.0f - destination[alpha];
        return splat(source[alpha] < inverse ? source[alpha] : inverse);
    }
    default:
        return splat(0.0f);
    }
}

// storedByte four channels at a time: the clamps leave NaN at 0, and truncation equals floor for
// the non-negative values that remain.
std::array<uint8_t, 4> storedBytes(Float4 value)
{
    const Float4 zero{0, 0, 0, 0};
    const Float4 one{1, 1, 1, 1};
    const Float4 positive = value > zero ? value : zero;
    const Float4 clamped = positive < one ? positive : one;
    // E.g. 0.5 scales to 127.5 + 0.5 = 128.0 and truncates to 128, while 1.7 is clamped to 1 and
    // gives 255.
    const Float4 scaled = clamped * kByteScale + 0.5f;
    const Int4 truncated = __builtin_convertvector(scaled, Int4);
    return {static_cast<uint8_t>(truncated[0]), static_cast<uint8_t>(truncated[1]),
            static_cast<uint8_t>(truncated[2]), static_cast<uint8_t>(truncated[3])};
}

} // namespace

// E.g. 0.2 → 51 + 0.5 = 51.5 → 51, and −3 → 0 → 0.5 → 0. The int32_t step keeps the
// float-to-integer conversion in range, since scaled never exceeds 255.5.
uint8_t storedByte(float value)
{
    const float positive = value > 0.0f ? value : 0.0f;
    const float clamped = positive < 1.0f ? positive : 1.0f;
    const float scaled = clamped * kByteScale + 0.5f;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled));
}

void blendPortable(const BlendValues& blend, const Color& source, uint8_t* pixel)
{
    std::array<uint8_t, 4> bytes;
    // With blending off the source is rounded and stored directly, and the destination pixel is
    // never read, though the write mask still applies.
    if (!blend.enabled) {
        for (size_t c = 0; c < 4; ++c) {
            bytes[c] = storedByte(source[c]);
        }
    } else {
        const Color destination = destinationOf(pixel);
        const Factors factors = factorsOf(blend, source, destination);
        for (size_t c = 0; c < 4; ++c) {
            const uint32_t operation = c == alpha ? blend.alphaOperation : blend.rgbOperation;
            bytes[c] = storedByte(
                combine(operation, source[c], factors.source[c], destination[c], factors.destination[c]));
        }
    }
    writeMasked(blend.writeMask, bytes, pixel);
}

void blendVector(const BlendValues& blend, const Color& source, uint8_t* pixel)
{
    const Float4 sourceVector = vectorOf(source);
    if (!blend.enabled) {
        writeMasked(blend.writeMask, storedBytes(sourceVector), pixel);
        return;
    }
    // Lanes are reordered from BGRA memory order to RGBA, as in destinationOf.
    const Float4 destination{unitOfByte(pixel[2]), unitOfByte(pixel[1]), unitOfByte(pixel[0]),
                             unitOfByte(pixel[3])};
    // Lanes 0–2 (all bits set) select the RGB-group value and lane 3 (zero) the alpha-group value
    // in each vector ?: below.
    const Int4 rgbLanes{-1, -1, -1, 0};
    // Both factor vectors are computed in full and merged per lane, so each lane carries the
    // factor of its own group.
    const auto factors = [&](uint32_t rgbCode, uint32_t alphaCode) {
        return rgbLanes ? factorVector(rgbCode, sourceVector, destination, false)
                        : factorVector(alphaCode, sourceVector, destination, true);
    };
    const Float4 sourceFactor = factors(blend.sourceRGBFactor, blend.sourceAlphaFactor);
    const Float4 destinationFactor = factors(blend.destinationRGBFactor, blend.destinationAlphaFactor);
    Float4 result = combine(blend.rgbOperation, sourceVector, sourceFactor, destination, destinationFactor);
    // When both operations are the same, one combine already gives the alpha lane its alpha-group
    // factors. Otherwise the whole vector is recombined with the alpha operation and only lane 3
    // of that result is kept.
    if (blend.alphaOperation != blend.rgbOperation) {
        const Float4 alphaGroup =
            combine(blend.alphaOperation, sourceVector, sourceFactor, destination, destinationFactor);
        result = rgbLanes ? result : alphaGroup;
    }
    writeMasked(blend.writeMask, storedBytes(result), pixel);
}

} // namespace MetalPlatform::Raster
