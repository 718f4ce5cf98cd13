#pragma once

// What the pane layers share when they turn rectangles into triangles: the rotation and scale a
// pane's vertices carry, rectangle arithmetic on normalised rectangles, texture coordinates of a
// part of a layer, and the two triangles of a rectangle in the compositor's vertex order.

#include "UI/Geometry.h"
#include "UI/Metal/PerfVertex.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Pellix {

class Pane;

namespace PaneLayerGeometry {

using Triangles = std::vector<std::array<PerfVertex, 3>>;

// The pane's rotation about the centre of its local rectangle, in root-view coordinates.
struct RotationData
{
    float angle = 0.0f;
    PerfVertex::Float2 center;
};

// The pane's scale about its scale point, in root-view coordinates.
struct ScaleData
{
    float scale = 1.0f;
    PerfVertex::Float2 center;
};

// Angle 0 and centre (0, 0) without pane.
RotationData rotationData(const Pane* pane, const Point& rootOffset);
// Scale 1 and centre (0, 0) without pane.
ScaleData scaleData(const Pane* pane, const Point& rootOffset);

// The same rectangle with a non-negative width and height.
Rect normalized(const Rect& rect);
// The overlap of the normalised rectangles, or the zero rect when it has no area.
Rect intersection(const Rect& a, const Rect& b);
bool hasArea(const Rect& rect);

// The texture coordinates of `part` on a layer whose rectangle `layer` maps onto (0, 0)-`extent` of
// its texture, each edge clamped to [0, limit]; both rectangles are normalised first.
Rect textureCoordinates(const Rect& part, const Rect& layer, const Size& extent, const Size& limit);
// The texture coordinates counted from the top of what a store's context draws, as the store holds
// them: unchanged for a flipped store; an unflipped one draws upwards from its last memory row, so
// there they run upwards from 1 (the rectangle's height is negative).
Rect asStoreHolds(const Rect& coordinates, bool flipped);

// A vertex with everything but its position and texture coordinate.
PerfVertex prototype(unsigned long textureIndex, double alpha, const RotationData& rotation,
                     const ScaleData& scale);

// Appends the two triangles over `position`, each corner taking the matching corner of `texture`:
// (max, max), (min, max), (min, min); (max, max), (min, min), (max, min). Only `position` is
// normalised: a texture rectangle of negative height puts its origin at the top of the quad.
void appendQuad(Triangles& triangles, const Rect& position, const Rect& texture, const PerfVertex& prototype);

// The triangles of a layer over each of `rootRects` (root-view coordinates), from its
// getVerticesForRect with the part of the pane the rectangle covers; none while the pane is gone.
template <typename Layer>
Triangles verticesOfRects(Layer& layer, const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha)
{
    Triangles triangles;
    if (!layer.getPane()) {
        return triangles;
    }
    for (const Rect& rect : rootRects) {
        const Triangles quad =
            layer.getVerticesForRect(rect, layer.rectFromRootView(rect), textureIndex, alpha);
        triangles.insert(triangles.end(), quad.begin(), quad.end());
    }
    return triangles;
}

} // namespace PaneLayerGeometry
} // namespace Pellix
