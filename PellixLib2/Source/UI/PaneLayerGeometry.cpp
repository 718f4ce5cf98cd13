// The geometry the pane layers share.

#include "PaneLayerGeometry.h"

#include "Pane.h"

#include <algorithm>

namespace Pellix::PaneLayerGeometry {

namespace {

PerfVertex::Float2 float2(double x, double y)
{
    return {static_cast<float>(x), static_cast<float>(y)};
}

// Each component of the part of a layer along one axis, on the texture's [0, extent], clamped.
void axisCoordinates(double partMin, double partMax, double layerMin, double layerSize, double extent,
                     double limit, double& low, double& high)
{
    // Maps an edge from layer coordinates to texture units. For example, partMin 30, layerMin 10,
    // layerSize 80 and extent 0.5 give 20 / 80 * 0.5 = 0.125. Clamping keeps an edge that sticks
    // out of the layer within [0, limit].
    low = std::clamp((partMin - layerMin) / layerSize * extent, 0.0, limit);
    high = std::clamp((partMax - layerMin) / layerSize * extent, 0.0, limit);
}

} // namespace

RotationData rotationData(const Pane* pane, const Point& rootOffset)
{
    if (!pane) {
        return {};
    }
    const Rect local = pane->GetLocalRect();
    // The centre is the middle of the local rectangle, moved by the root offset. A local origin of
    // (10, 20) with size 40×60 and root offset (100, 0) gives (130, 50).
    return {static_cast<float>(pane->getRotation()),
            float2(rootOffset.x + local.origin.x + local.width * 0.5,
                   rootOffset.y + local.origin.y + local.height * 0.5)};
}

ScaleData scaleData(const Pane* pane, const Point& rootOffset)
{
    if (!pane) {
        return {};
    }
    double scale = 1.0;
    Point about{0, 0};
    pane->getScaleAboutPoint(scale, about);
    // The scale point filled in by the pane is moved into root-view coordinates by adding
    // rootOffset.
    return {static_cast<float>(scale), float2(rootOffset.x + about.x, rootOffset.y + about.y)};
}

Rect normalized(const Rect& rect)
{
    Rect result = rect;
    // A negative width means the origin is the right edge: origin x 50 with width -20 becomes
    // origin 30 with width 20.
    if (result.width < 0) {
        result.origin.x += result.width;
        result.width = -result.width;
    }
    if (result.height < 0) {
        result.origin.y += result.height;
        result.height = -result.height;
    }
    return result;
}

bool hasArea(const Rect& rect)
{
    return rect.width > 0 && rect.height > 0;
}

Rect intersection(const Rect& a, const Rect& b)
{
    const Rect p = normalized(a);
    const Rect q = normalized(b);
    const double left = std::max(p.origin.x, q.origin.x);
    const double top = std::max(p.origin.y, q.origin.y);
    const double right = std::min(p.origin.x + p.width, q.origin.x + q.width);
    const double bottom = std::min(p.origin.y + p.height, q.origin.y + q.height);
    // With no overlap, right < left or bottom < top, so the size is negative and hasArea rejects
    // it. Rectangles that only touch give a zero size, which also counts as no overlap.
    const Rect overlap{{left, top}, right - left, bottom - top};
    return hasArea(overlap) ? overlap : Rect{};
}

Rect textureCoordinates(const Rect& part, const Rect& layer, const Size& extent, const Size& limit)
{
    const Rect r = normalized(part);
    const Rect l = normalized(layer);
    double left = 0, right = 0, top = 0, bottom = 0;
    axisCoordinates(r.origin.x, r.origin.x + r.width, l.origin.x, l.width, extent.width, limit.width, left,
                    right);
    axisCoordinates(r.origin.y, r.origin.y + r.height, l.origin.y, l.height, extent.height, limit.height, top,
                    bottom);
    // Each axis is mapped on its own. A part lying wholly outside the layer clamps both edges to
    // the same bound and comes out with zero size.
    return {{left, top}, right - left, bottom - top};
}

Rect asStoreHolds(const Rect& coordinates, bool flipped)
{
    if (flipped) {
        return coordinates;
    }
    // Mirrors y for an unflipped store. Top 0.25 with height 0.5 becomes origin 0.75 with height
    // -0.5, so origin plus height still reaches 0.25.
    return {{coordinates.origin.x, 1.0 - coordinates.origin.y}, coordinates.width, -coordinates.height};
}

PerfVertex prototype(unsigned long textureIndex, double alpha, const RotationData& rotation,
                     const ScaleData& scale)
{
    PerfVertex vertex;
    vertex.textureIndex = static_cast<uint32_t>(textureIndex);
    vertex.alpha = static_cast<float>(alpha);
    vertex.rotation = rotation.angle;
    vertex.rotationCenter = rotation.center;
    vertex.scale = scale.scale;
    vertex.scaleCenter = scale.center;
    return vertex;
}

void appendQuad(Triangles& triangles, const Rect& position, const Rect& texture, const PerfVertex& prototype)
{
    const Rect p = normalized(position);
    // Builds one corner from the prototype. Because `texture` is not normalised, a negative height
    // swaps which texture edge each position corner takes.
    const auto corner = [&](bool maxX, bool maxY) {
        PerfVertex vertex = prototype;
        vertex.position =
            float2(maxX ? p.origin.x + p.width : p.origin.x, maxY ? p.origin.y + p.height : p.origin.y);
        vertex.textureCoordinate = float2(maxX ? texture.origin.x + texture.width : texture.origin.x,
                                          maxY ? texture.origin.y + texture.height : texture.origin.y);
        return vertex;
    };
    // Both triangles share the (max, max) and (min, min) corners, the diagonal that splits the
    // quad.
    triangles.push_back({corner(true, true), corner(false, true), corner(false, false)});
    triangles.push_back({corner(true, true), corner(false, false), corner(true, false)});
}

} // namespace Pellix::PaneLayerGeometry
