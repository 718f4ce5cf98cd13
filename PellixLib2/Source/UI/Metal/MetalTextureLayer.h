#pragma once

// The base of layers whose content is a texture drawn on the CPU: the layer owns a GPU texture,
// which owns the backing store holding the pixels, and answers the texture, backing and geometry
// questions from it. Every query goes through getDisplayTexture(), so a subclass that keeps its
// texture elsewhere answers through its own override; without texture, Impl or backing store the
// queries give neutral answers (nil texture and backing, no colour space, not flipped, scale 1.0,
// size not valid, rectangle unchanged).

#include "UI/Metal/MetalRenderLayer.h"

class MetalBackingStore;

namespace Pellix {

class MetalTextureLayer : public MetalRenderLayer
{
public:
    MetalTextureLayer();
    ~MetalTextureLayer() override;

    // The layer's own texture; empty until the first updateBackingProperties.
    std::shared_ptr<GPU::Texture> getDisplayTexture() const override;
    bool isBackedByTexture() override;
    // Opens a GPU pass on the display texture's store (waiting for CPU drawing on it to end) and
    // adds it to `transactions`.
    MTL::Texture* getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions) override;
    // The first call makes the texture (and with it the backing store); later calls reconfigure it.
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;

    // The rectangle (in the layer's points) snapped to whole device pixels of the layer's backing.
    // Waits until no GPU pass holds the store.
    Rect deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options) const;
    bool backingSizeIsValid() const;
    // Retained for the caller.
    MetalBackingStore* getBacking() const;
    // Retained for the caller.
    CGColorSpaceRef getColorSpace() const;
    bool isFlipped() const;
    double getBackingScale() const;

private:
    std::shared_ptr<GPU::Texture> fTexture;
};

} // namespace Pellix
