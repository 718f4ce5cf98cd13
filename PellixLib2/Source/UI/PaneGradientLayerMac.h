#pragma once

// The compositor side of a pane's gradient layer: a two-colour linear fill drawn on the GPU alone.
// Its colours, already converted to the colour space of the view's backing, are interpolated at
// each vertex; its vertices carry the colour and the no-texture index. It never needs redrawing.

#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/OffsetCacher.h"
#include "UI/PaneLayerGeometry.h"

#include <memory>
#include <string>

namespace Pellix {

class Pane::GradientLayer::Impl : public MetalRenderLayer, public OffsetCacher
{
public:
    using Triangles = PaneLayerGeometry::Triangles;

    explicit Impl(std::shared_ptr<GradientLayer> owner);
    ~Impl() override;

    // The pane's visible area in root-view coordinates; the zero rect when the layer must not show.
    Rect getRect() override;
    // Two triangles for each rectangle (root-view coordinates), coloured where each vertex lies.
    Triangles getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha) override;
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;
    bool isDirty(const Region& visible) override;
    void drawLayer(const Region& visible) override;
    bool isOpaque() override;
    std::string getDebugName() const override;

    // Empty when the owner or its pane is gone.
    std::shared_ptr<Pane> getPane() const;
    Triangles getVerticesForRect(const Rect& rootRect, const Rect& localRect, unsigned long textureIndex,
                                 double alpha);
    void setDebugName(const std::string& name);
    // Converted colours.
    void setColors(const RGBAColor& start, const RGBAColor& end, bool vertical);

    // The colour in the colour space, through a device RGB colour; the colour itself when it cannot
    // be converted.
    static RGBAColor AdjustColor(const RGBAColor& color, CGColorSpaceRef colorSpace);
    // Premultiplied by its alpha.
    static PerfVertex::Float4 ColorToSimd(const RGBAColor& color);
    // The gradient's colour at `point` of `area`, extrapolated beyond it.
    static RGBAColor GetGradientColorAtPoint(const Rect& area, const Gradient& gradient, const Point& point);

private:
    std::weak_ptr<GradientLayer> fOwner;
    std::string fDebugName;
    Gradient fColors;
};

} // namespace Pellix
