// The store object's blits: clearing the store, scrolling its pixels through the private texture,
// and the sanitisers that keep every blit region inside its viewport and its texture.

#include "UI/Metal/MetalBackingStore.h"

#include <Foundation/NSObject.h>
#include <Metal/MTLBlitCommandEncoder.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLCommandQueue.h>
#include <Metal/MTLTexture.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Far beyond any texture's side, and exactly representable: viewports reaching past it are refused.
constexpr double kMaxExtent = 4294967296.0;

// One axis of a scroll: the viewport [start, start + extent) in whole pixels moved by `shift`.
struct AxisMove
{
    // Where the kept pixels start before the move; destination is where they land and extent how
    // many there are.
    unsigned long source;
    unsigned long destination;
    unsigned long extent;
};

// NO (nullopt) when nothing of the viewport stays inside it.
std::optional<AxisMove> moveAlongAxis(double start, double extent, double offset)
{
    if (!std::isfinite(start) || !std::isfinite(extent) || !std::isfinite(offset) || extent < 0.0) {
        return std::nullopt;
    }
    // A negative start counts as 0; start and extent are cut to whole pixels, while the offset is
    // rounded to the nearest one.
    const double first = std::trunc(std::max(start, 0.0));
    const double length = std::trunc(extent);
    const double shift = std::round(offset);
    // A move of the whole extent or more leaves nothing of the viewport inside it; this also
    // refuses an extent of 0, since any shift is at least 0.
    if (first + length > kMaxExtent || std::fabs(shift) >= length) {
        return std::nullopt;
    }
    const auto origin = static_cast<unsigned long>(first);
    const auto distance = static_cast<unsigned long>(std::fabs(shift));
    // Extent minus distance, above zero here because the distance is below the length.
    const auto kept = static_cast<unsigned long>(length) - distance;
    // Example: start 10, extent 100, offset -20.4 give shift -20, so 80 pixels move from 30 to 10;
    // offset 20 moves them from 10 to 30.
    if (shift < 0.0) {
        return AxisMove{origin + distance, origin, kept};
    }
    return AxisMove{origin, origin + distance, kept};
}

} // namespace

void MetalBackingStore::clearBackingInCommandBuffer(MTL::CommandBuffer* commandBuffer)
{
    const std::shared_ptr<BackingStore> store = getBackingStoreImmediately();
    if (!store || !commandBuffer) {
        return;
    }
    MTL::BlitCommandEncoder* blit = commandBuffer->blitCommandEncoder();
    if (!blit) {
        return;
    }
    // Zero bytes over the whole allocation, row padding included, make every pixel transparent
    // black in the premultiplied format.
    blit->fillBuffer(store->getSharedBuffer(), NSMakeRange(0, store->getAllocationSize()), 0);
    // A managed buffer also needs its CPU copy brought up to date with the GPU's fill.
    if (store->isManaged()) {
        blit->synchronizeResource(store->getSharedBuffer());
    }
    blit->endEncoding();
}

bool MetalBackingStore::sanitizeBlitMeasurementsForTexture(MTL::Texture* texture, MTL::Origin origin,
                                                           MTL::Size& size) const
{
    if (!texture) {
        return false;
    }
    const unsigned long width = texture->width();
    const unsigned long height = texture->height();
    // Origins past either extent would wrap the subtractions below.
    if (origin.x >= std::min(size.width, width) || origin.y >= std::min(size.height, height)) {
        return false;
    }
    // Each axis shrinks to the smaller of size minus origin and the texture's extent minus origin:
    // a texture 100 wide, origin.x 30 and size.width 120 give width 90. Depth is set to 1.
    size = MTL::Size{std::min(size.width - origin.x, width - origin.x),
                     std::min(size.height - origin.y, height - origin.y), 1};
    return true;
}

bool MetalBackingStore::sanitizeScrollMeasurementsForViewport(CGRect viewport, CGPoint offset,
                                                              MTL::Origin& sourceOrigin,
                                                              MTL::Size& sourceSize,
                                                              MTL::Origin& destinationOrigin)
{
    const std::optional<AxisMove> x = moveAlongAxis(viewport.origin.x, viewport.size.width, offset.x);
    const std::optional<AxisMove> y = moveAlongAxis(viewport.origin.y, viewport.size.height, offset.y);
    // Either axis with nothing left cancels the whole scroll, and the out-parameters are then left
    // untouched.
    if (!x || !y) {
        return false;
    }
    sourceOrigin = MTL::Origin{x->source, y->source, 0};
    sourceSize = MTL::Size{x->extent, y->extent, 1};
    destinationOrigin = MTL::Origin{x->destination, y->destination, 0};
    return true;
}

void MetalBackingStore::scrollBackingStore(std::shared_ptr<BackingStore>* store, CGRect viewport,
                                           CGPoint offset, MTL::CommandBuffer* commandBuffer)
{
    MTL::BlitCommandEncoder* blit = commandBuffer ? commandBuffer->blitCommandEncoder() : nullptr;
    if (!blit) {
        return;
    }
    const BackingStore* pixels = store ? store->get() : nullptr;
    // Stays the zero rectangle when there is no store or the viewport misses the pixels; its zero
    // extent then makes the sanitiser refuse it.
    CGRect clipped{};
    if (pixels) {
        // The viewport is standardised and clipped to the store's pixel bounds before the move is
        // worked out.
        const CGRect standard = CGRectStandardize(viewport);
        const double left = std::max(standard.origin.x, 0.0);
        const double top = std::max(standard.origin.y, 0.0);
        const double right = std::min(standard.origin.x + standard.size.width, pixels->getPixelWidth());
        const double bottom = std::min(standard.origin.y + standard.size.height, pixels->getPixelHeight());
        if (right > left && bottom > top) {
            clipped = CGRect{{left, top}, {right - left, bottom - top}};
        }
    }
    MTL::Origin source{};
    MTL::Size size{};
    MTL::Origin destination{};
    // A zero-area move encodes no copies.
    if (pixels && sanitizeScrollMeasurementsForViewport(clipped, offset, source, size, destination) &&
        size.width * size.height * size.depth != 0) {
        // Source and destination overlap in the same texture, so the kept pixels go to the private
        // texture's corner first and come back at the destination in a second copy.
        blit->copyFromTexture(pixels->getSharedTexture(), 0, 0, source, size, pixels->getPrivateTexture(), 0,
                              0, MTL::Origin{0, 0, 0});
        blit->copyFromTexture(pixels->getPrivateTexture(), 0, 0, MTL::Origin{0, 0, 0}, size,
                              pixels->getSharedTexture(), 0, 0, destination);
        // Brings the CPU copy of a managed buffer up to date so the bitmap context sees the
        // scrolled pixels.
        if (pixels->isManaged()) {
            blit->synchronizeResource(pixels->getSharedBuffer());
        }
    }
    // The encoder is ended whether or not anything was copied.
    blit->endEncoding();
}

void MetalBackingStore::scrollViewport(CGRect viewport, CGSize offset)
{
    // An invalid size scrolls nothing and starts no pass.
    if (!sizeIsValid()) {
        return;
    }
    NS::AutoreleasePool pool;
    const std::shared_ptr<Pellix::GpuRenderTransaction> pass = newGpuRenderTransaction();
    // Taken from the pass, which keeps this store alive even if it is replaced meanwhile.
    std::shared_ptr<BackingStore> store = pass->getBackingStore();
    if (!store || !fCommandQueue) {
        return;
    }
    MTL::CommandBuffer* commandBuffer = fCommandQueue->commandBuffer();
    // The offset's width and height become the scroll's x and y shift.
    scrollBackingStore(&store, viewport, CGPoint{offset.width, offset.height}, commandBuffer);
    // The pass spans the GPU's execution of the blits.
    commandBuffer->addCompletedHandler([pass](MTL::CommandBuffer*) { pass->setComplete(); });
    commandBuffer->commit();
}
