/*
 * Evaluates depth and stencil compare functions and stencil update operations from their numeric
 * codes, with one comparison template serving both the integer stencil and the float depth.
 */
#include "Raster/DepthStencil.h"

namespace MetalPlatform::Raster {

namespace {

template <typename T>
bool compare(uint32_t function, T value, T stored)
{
    // For floats a NaN on either side fails codes 1 to 4 and 6 but passes 5 (not equal), and 7
    // passes regardless. Code 0 and unknown codes fail.
    switch (function) {
    case 1:
        return value < stored;
    case 2:
        return value == stored;
    case 3:
        return value <= stored;
    case 4:
        return value > stored;
    case 5:
        return value != stored;
    case 6:
        return value >= stored;
    case 7:
        return true;
    default:
        return false;
    }
}

} // namespace

bool comparePasses(uint32_t compareFunction, uint32_t value, uint32_t stored)
{
    return compare(compareFunction, value, stored);
}

bool comparePasses(uint32_t compareFunction, float value, float stored)
{
    return compare(compareFunction, value, stored);
}

uint8_t applyStencilOperation(uint32_t operation, uint8_t stored, uint8_t reference)
{
    // Codes 3 and 4 saturate at 255 and 0, while 6 and 7 wrap, so 255 becomes 0 and 0 becomes 255.
    switch (operation) {
    case 1:
        return 0;
    case 2:
        return reference;
    case 3:
        return stored == 0xFF ? stored : static_cast<uint8_t>(stored + 1);
    case 4:
        return stored == 0 ? stored : static_cast<uint8_t>(stored - 1);
    case 5:
        return static_cast<uint8_t>(~stored);
    case 6:
        return static_cast<uint8_t>(stored + 1);
    case 7:
        return static_cast<uint8_t>(stored - 1);
    default:
        return stored;
    }
}

} // namespace MetalPlatform::Raster
