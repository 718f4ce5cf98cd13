/*
 * Bridges presentation to the software renderer: one function defers a callback until the executor
 * reports the texture's writes complete, the other reads a BGRA8 texture back as tightly packed
 * rows.
 */
#include "Executor.h"
#include "Texture.h"

#include <Metal/platform/Presentation.h>

#include <cstring>

namespace MetalPlatform {

void whenCommittedWritesComplete(MTL::Texture* texture, std::function<void()> then)
{
    Executor::shared().whenWritesComplete(texture, std::move(then));
}

std::vector<uint8_t> presentedPixels(MTL::Texture* texture)
{
    // Any other pixel format yields an empty vector rather than a conversion.
    if (texture->pixelFormat() != MTL::PixelFormatBGRA8Unorm) {
        return {};
    }
    // Every texture reaching this point is treated as a SoftwareTexture, and rows are copied one
    // at a time through gpuRow, so the result holds exactly width × 4 bytes per row whatever the
    // plane's own row layout.
    const auto* software = static_cast<SoftwareTexture*>(texture);
    const size_t rowBytes = software->width() * 4;
    std::vector<uint8_t> pixels(rowBytes * software->height());
    for (size_t row = 0; row < software->height(); ++row) {
        std::memcpy(pixels.data() + row * rowBytes, software->mainPlane().gpuRow(row), rowBytes);
    }
    return pixels;
}

} // namespace MetalPlatform
