#pragma once

// The compositor side of a pane's stencil layer: a clip mask for the pane's subtree, either a
// texture placed at an offset in the pane (its pixels give the mask's shape) or a rectangle of the
// pane filled with opaque white. It never draws on the CPU; its root-view offset is the one the
// layer collection stores, (0, 0) before.

#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/OffsetCacher.h"
#include "UI/PaneLayerGeometry.h"

#include <memory>
#include <variant>

namespace Pellix {

class Pane::StencilLayer::Impl : public MetalRenderLayer, public OffsetCacher
{
public:
    using Triangles = PaneLayerGeometry::Triangles;

    struct TextureAndOffset
    {
        std::shared_ptr<GPU::Texture> texture;
        // In the pane's local coordinates.
        Point offset;
    };

    class StencilData
    {
    public:
        StencilData(TextureAndOffset texture) : fData(std::move(texture)) {}
        StencilData(const Rect& rect) : fData(rect) {}

        bool isTexture() const { return std::holds_alternative<TextureAndOffset>(fData); }
        // Empty for a rectangle.
        std::shared_ptr<GPU::Texture> getTexture() const;
        // The texture's nominal size at its offset, or the rectangle.
        Rect getPaneLocalRect() const;

    private:
        std::variant<TextureAndOffset, Rect> fData;
    };

    // Opaque white: what a rectangle mask is filled with.
    static constexpr PerfVertex::Float4 kSolidColor{1, 1, 1, 1};

    explicit Impl(std::shared_ptr<StencilLayer> owner);
    ~Impl() override;

    std::shared_ptr<GPU::Texture> getDisplayTexture() const override;
    bool isBackedByTexture() override;
    MTL::Texture* getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions) override;
    // The mask's rectangle in root-view coordinates.
    Rect getRect() override;
    // For each rectangle, two triangles over its part inside the mask's rectangle (degenerate at the
    // zero rect when they do not overlap), with alpha 1.0 whatever `alpha` says.
    Triangles getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha) override;
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;
    bool isDirty(const Region& visible) override;
    void drawLayer(const Region& visible) override;
    bool isOpaque() override;

    // Empty when the owner or its pane is gone.
    std::shared_ptr<Pane> getPane() const;
    void setStencilData(StencilData data);
    const StencilData& getStencilData() const { return fStencilData; }
    // The part of the texture that shows `localRect`, within [0, 1]; the zero rect when it cannot be
    // known.
    Rect getNormalizedTextureCoords(const Rect& localRect);
    Triangles getVerticesForTextureBackedRect(const Rect& rootRect, const Rect& localRect,
                                              unsigned long textureIndex);
    Triangles getVerticesForPrimitiveBackedRect(const Rect& rootRect);

private:
    StencilData fStencilData{Rect{}};
    std::weak_ptr<StencilLayer> fOwner;
};

} // namespace Pellix
