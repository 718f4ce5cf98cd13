#pragma once

// Turns the GPU layers of one frame into an ordered list of render passes. The panes hand their layers
// over top-most first, so that opaque panes can hide what lies beneath them; every closed pass and
// every layer goes to the front of its list, which leaves the finished list in drawing order,
// bottom-most first.
//
// Each composite pass stays within the number of textures one render pass may bind: every distinct
// texture of a pass gets a slot counting down from the maximum to 1, and the layer that takes slot 1
// closes the pass. Slot 1024 marks a layer without a texture and slot 0 the geometry that draws a
// filter's result (the renderer keeps slot 0 for the view's own backing texture otherwise); the
// renderer's maximum stays below 1024, so that a texture's slot never reads as "no texture". A
// maximum of 0 counts as 1.
//
// Clip masks are stencil scopes: the mask layers go between beginStencilPush and endStencilPush, the
// clipped content follows, and popStencil puts the mask passes before the content (raising the
// stencil) and copies of them after it (lowering it again). Image filters are filter scopes between
// pushFilter and popFilter. Scopes nest strictly; finalize leaves out the passes of scopes still
// open. A collector lives for one frame on one thread.

#include "UI/Geometry.h"
#include "UI/Metal/PerfVertex.h"

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace Pellix {

class MetalRenderLayer;
class Region;

namespace GPU {
class ImageFilter;
class Texture;
} // namespace GPU

class LayerCollector
{
public:
    using Triangles = std::vector<std::array<PerfVertex, 3>>;

    // The slot of every vertex of a layer without a texture.
    static constexpr unsigned long kNoTextureSlot = PerfVertex::kNoTexture;

    // One layer in a pass.
    struct LayerData
    {
        // Every vertex carries `textureSlot`.
        Triangles vertices;
        std::shared_ptr<MetalRenderLayer> layer;
        // 1 to the maximum, kNoTextureSlot without a texture, 0 for a filter's result.
        unsigned long textureSlot = kNoTextureSlot;
        // The region passed with the layer; for a filter's result the filter's rectangle.
        std::shared_ptr<Region> region;
    };

    enum StencilOp : uint32_t
    {
        kStencilContent = 0,
        // Draws a clip mask, raising the stencil.
        kStencilPush = 1,
        // Draws the same mask, lowering the stencil.
        kStencilPop = 2
    };

    // A pass of layers, or of clip-mask layers.
    struct CompositePass
    {
        uint32_t stencilOp = kStencilContent;
        // The stencil level the pass belongs to; 0 outside every stencil scope.
        unsigned long stencilPassID = 0;
        // In drawing order.
        std::list<LayerData> layers;
    };

    enum FilterOp : uint32_t
    {
        // Start of the filtered content.
        kFilterBegin = 1,
        // End of the filtered content: draws the filtered result.
        kFilterEnd = 2,
        // Filters what is already drawn beneath.
        kFilterBeneath = 3
    };

    // A marker or result pass of an image filter.
    struct FilterPass
    {
        uint32_t filterOp = kFilterBegin;
        std::shared_ptr<GPU::ImageFilter> filter;
        // In view coordinates.
        Rect rect;
        // One entry for kFilterEnd, none otherwise.
        std::list<LayerData> layers;
        // The stencil level when the filter scope was closed.
        unsigned long stencilPassID = 0;
    };

    class RenderPass
    {
    public:
        RenderPass(CompositePass pass) : fPass(std::move(pass)) {}
        RenderPass(FilterPass pass) : fPass(std::move(pass)) {}

        bool isCompositePass() const { return std::holds_alternative<CompositePass>(fPass); }
        // 0 for a filter pass.
        uint32_t getStencilOp() const;
        // 0 for a composite pass.
        uint32_t getFilterOp() const;
        unsigned long getStencilPassID() const;
        const std::list<LayerData>& getLayers() const;
        // Empty for a composite pass.
        std::shared_ptr<GPU::ImageFilter> getFilter() const;
        // All zeros for a composite pass.
        Rect getFilterRect() const;

    private:
        std::variant<CompositePass, FilterPass> fPass;
    };

    using RenderPasses = std::list<RenderPass>;

    // One open stencil scope.
    struct StencilPass
    {
        // The level this scope opens.
        unsigned long stencilPassID = 0;
        // The passes that draw the clip mask (kStencilPush), in drawing order.
        RenderPasses passes;
        // The first pass of the collector's list when the scope was opened (its end when empty).
        RenderPasses::iterator insertPosition;
    };

    // One open filter scope.
    struct PendingFilter
    {
        std::shared_ptr<GPU::ImageFilter> filter;
        // The layer whose geometry draws the filtered result.
        std::shared_ptr<MetalRenderLayer> layer;
        Rect rect;
        // True: filter what is collected inside the scope; false: what lies beneath it.
        bool filterContents = true;
        // The first pass of the collector's list when the scope was opened (its end when empty).
        RenderPasses::iterator insertPosition;
    };

    explicit LayerCollector(unsigned long maximumTexturesPerPass);
    LayerCollector(const LayerCollector&) = delete;
    LayerCollector& operator=(const LayerCollector&) = delete;

    // Copies the triangles into the open pass, every vertex carrying the slot of the layer's display
    // texture (or kNoTextureSlot), together with the layer and a copy of the region.
    void addLayer(const Triangles& triangles, std::shared_ptr<MetalRenderLayer> layer, const Region& region);
    // Closes the open pass, when it holds layers, and starts a fresh texture budget.
    void closeCurrentRenderPass();
    // Opens a stencil scope one level up: the layers added until endStencilPush form its clip mask.
    void beginStencilPush();
    void endStencilPush();
    // Closes the innermost stencil scope; without one it only ends mask collection.
    void popStencil();
    // Opens a filter scope over `rect`; `layer` gives the geometry that draws the filtered result.
    void pushFilter(std::shared_ptr<GPU::ImageFilter> filter, std::shared_ptr<MetalRenderLayer> layer,
                    const Rect& rect, bool filterContents);
    // Closes the innermost filter scope; nothing without one.
    void popFilter();
    // Closes the open pass and hands out a copy of the passes, in drawing order. Scopes still open stay
    // open and their pending passes are left out.
    RenderPasses finalize() &;
    // The same for a collector that is done with: the passes are moved out rather than copied.
    RenderPasses finalize() &&;

private:
    unsigned long fTexturesRemaining;
    unsigned long fMaximumTexturesPerPass;
    // Keyed by the address each texture holds.
    std::map<std::shared_ptr<GPU::Texture>, unsigned long> fTextureSlots;
    RenderPasses fPasses;
    std::list<LayerData> fOpenLayers;
    std::list<StencilPass> fStencilScopes;
    // 0 collecting content, 1 collecting a clip mask.
    uint32_t fStencilMode = 0;
    unsigned long fStencilLevel = 0;
    std::list<PendingFilter> fFilterScopes;
};

} // namespace Pellix
