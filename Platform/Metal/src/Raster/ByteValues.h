#pragma once

// A stored byte as the GPU reads it: byte / 255 in single precision, looked up rather than divided.

#include <array>
#include <cstdint>

namespace MetalPlatform::Raster {

inline constexpr std::array<float, 256> kUnitOfByte = [] {
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i) {
        values[i] = static_cast<float>(i) / 255.0f;
    }
    return values;
}();

inline float unitOfByte(uint8_t byte)
{
    return kUnitOfByte[byte];
}

} // namespace MetalPlatform::Raster
