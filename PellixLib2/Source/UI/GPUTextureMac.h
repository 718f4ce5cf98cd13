#pragma once

// A texture the CPU draws into with the library's ordinary drawing calls and the GPU samples without
// a copy. Its draw event is a CPU pass on its own backing store: between beginDraw() and endDraw()
// every drawing call lands in the store's pixel memory; outside it the GPU may read the store's
// shared texture through GPU passes (Impl::getTexture). Sizes are given in points (the nominal
// size) and become device pixels by the backing scale.
//
// A texture whose properties carry no device, or that was never sized, has no pixels: beginDraw()
// then binds nothing and drawing fails as drawing outside a draw event.

#include "UI/DrawingContext.h"
#include "UI/Geometry.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <ScopedObjc.h>

#include <memory>
#include <vector>

namespace MTL {
class Device;
class Texture;
} // namespace MTL

class MetalBackingStore;

namespace Pellix {

class CpuRenderTransaction;
class PlatformViewBackingProperties;
class Region;
class RenderTransaction;

namespace GPU {

class Texture : public DrawingContext
{
public:
    class Impl;

    // Applies the properties' device, scale, colour space and orientation (a moved-from value
    // counts as no device, scale 1.0, no colour space, not flipped).
    explicit Texture(const PlatformViewBackingProperties& properties);
    ~Texture() override;

    // Opens the draw event: waits until no GPU pass holds the store and binds its pixels, drawing in
    // points (from the top left when flipped). Draws do not nest.
    void beginDraw() override;
    // Closes the draw event and ends its CPU pass; nothing without an open draw.
    void endDraw() override;

    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    // Each side at least 1 point; the store follows at the next pass, keeping its contents.
    void setNominalSize(const Size& size);
    // (0, 0) until set.
    Size getNominalSize() const;
    // The current store's size, which can exceed the nominal size times the scale (stores are kept
    // when shrinking); (0, 0) without store.
    Size getSizeInDevicePixels() const;
    // Reports a part (in points) the open draw changed; nothing outside a draw.
    void addCpuModRegion(const Region& region);

    Impl* impl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

class Texture::Impl
{
public:
    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Nothing when all four equal the current ones. The first effective update makes the backing
    // store; every one re-sizes it.
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace, bool flipped);
    void setSize(const Size& size);
    bool backingSizeIsValid() const;
    // Opens a GPU pass on the store, appends it to `transactions` and answers the shared texture over
    // the pixel memory, retained for the caller; nil without store. The caller keeps `transactions`
    // until the GPU has finished with the texture, which keeps CPU drawing out meanwhile.
    MTL::Texture* getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions);

    // Not retained for the caller; nil before the first effective properties update.
    MetalBackingStore* getBackingStore() const { return fBackingStore.get(); }
    // Not retained for the caller.
    CGColorSpaceRef getColorSpace() const { return fColorSpace; }
    bool isFlipped() const { return fFlipped; }
    double getScale() const { return fScale; }
    Size getNominalSize() const { return fNominalSize; }
    Size getSizeInDevicePixels() const;

    // Opens the draw event of `context`: true when it opened one and bound the store's pixels.
    bool beginDraw(DrawingContext& context);
    bool isDrawing() const { return fTransaction != nullptr; }
    // Unbinds `context` and ends the open draw's CPU pass.
    void endDraw(DrawingContext& context);
    void addCpuModRegion(const Region& region);

private:
    // Asks the store for the nominal size in device pixels, within the device's texture limit; a
    // device without a limit (none at all) gets no size.
    void requestBackingSize();

    Cocoa::scoped_objc<MTL::Device> fDevice;
    Cocoa::scoped_objc<MetalBackingStore> fBackingStore;
    CGColorSpaceRef fColorSpace = nullptr;
    bool fFlipped = false;
    double fScale = 1.0;
    Size fNominalSize;
    std::shared_ptr<CpuRenderTransaction> fTransaction;
    CGContextRef fDrawContext = nullptr;
};

} // namespace GPU
} // namespace Pellix
