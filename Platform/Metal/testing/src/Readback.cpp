/*
 * Reads a software texture's GPU-side plane row by row into a packed vector. readPlane copies
 * width × perPixel elements from each gpuRow, and the three readers choose the plane and element
 * type.
 */
#include <MetalTesting/Readback.h>

#include "Texture.h"

#include <cstring>

namespace MetalTesting {
namespace {

template <typename Element>
std::vector<Element> readPlane(MTL::Texture* texture, const MetalPlatform::PlaneMemory& plane,
                               size_t perPixel)
{
    const size_t rowElements = texture->width() * perPixel;
    // Example: a 4×2 BGRA8 texture with perPixel 4 gives rowElements 16 and 32 bytes in all.
    std::vector<Element> result(rowElements * texture->height());
    for (size_t row = 0; row < texture->height(); ++row) {
        std::memcpy(result.data() + row * rowElements, plane.gpuRow(row), rowElements * sizeof(Element));
    }
    return result;
}

const MetalPlatform::SoftwareTexture& software(MTL::Texture* texture)
{
    // Precondition: the texture is a MetalPlatform::SoftwareTexture, because static_cast does no
    // runtime check.
    return *static_cast<MetalPlatform::SoftwareTexture*>(texture);
}

} // namespace

std::vector<uint8_t> readColor(MTL::Texture* texture)
{
    return readPlane<uint8_t>(texture, software(texture).mainPlane(), 4);
}

std::vector<float> readDepth(MTL::Texture* texture)
{
    return readPlane<float>(texture, software(texture).mainPlane(), 1);
}

std::vector<uint8_t> readStencil(MTL::Texture* texture)
{
    return readPlane<uint8_t>(texture, software(texture).stencilPlane(), 1);
}

} // namespace MetalTesting
