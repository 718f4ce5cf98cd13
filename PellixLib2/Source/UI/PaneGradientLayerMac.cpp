// A pane's gradient layer: the gradient the application sets, converted into the view's colour
// space, and the coloured triangles that fill the pane with it.

#include "PaneGradientLayerMac.h"

#include "View.h"

#include <CoreGraphics/CGColor.h>

#include <algorithm>

namespace Pellix {

namespace {

using namespace PaneLayerGeometry;

// True only when the properties have values and those values carry a device.
bool carryDevice(const PlatformViewBackingProperties& properties)
{
    const PlatformViewBackingProperties::Impl* values = properties.impl();
    return values && values->device;
}

} // namespace

Pane::GradientLayer::GradientLayer() = default;

Pane::GradientLayer::~GradientLayer() = default;

// Needs shared ownership of this layer, because the Impl keeps a weak pointer to it.
std::shared_ptr<Pane::GradientLayer::Impl> Pane::GradientLayer::makeImpl()
{
    return std::make_shared<Impl>(shared_from_this());
}

void Pane::GradientLayer::init(std::shared_ptr<Pane> pane)
{
    // fPane is set before makeImpl, because the Impl's OffsetCacher is built from the owner's
    // pane.
    fPane = pane;
    fImpl = makeImpl();
    if (fImpl) {
        // Re-applies the stored gradient, so a gradient set before init, while fImpl was null,
        // takes effect now.
        setGradient(fGradient);
    }
}

void Pane::GradientLayer::setGradient(const Gradient& gradient)
{
    // The gradient is always kept. The Impl's colours only change once a root view whose backing
    // has a device exists; until then it keeps its earlier colours.
    fGradient = gradient;
    const std::shared_ptr<Pane> pane = getPane();
    View* view = pane ? pane->getRootView() : nullptr;
    if (!fImpl || !view) {
        return;
    }
    const PlatformViewBackingProperties properties = view->getBackingProperties();
    if (!carryDevice(properties)) {
        return;
    }
    // The colours are converted into the colour space of the view's backing before being handed to
    // the Impl.
    CGColorSpaceRef colorSpace = properties.impl()->colorSpace;
    fImpl->setColors(Impl::AdjustColor(gradient.start, colorSpace),
                     Impl::AdjustColor(gradient.end, colorSpace), gradient.vertical);
}

void Pane::GradientLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    // The passed properties only decide whether a device is present; the colour space itself is
    // read again from the view in setGradient.
    if (fImpl && carryDevice(properties)) {
        setGradient(fGradient);
    }
}

void Pane::GradientLayer::setDebugName(const std::string& name)
{
    if (fImpl) {
        fImpl->setDebugName(name);
    }
}

Pane::GradientLayer::Impl::Impl(std::shared_ptr<GradientLayer> owner)
    : OffsetCacher(owner ? owner->getPane() : nullptr), fOwner(owner)
{}

Pane::GradientLayer::Impl::~Impl() = default;

std::shared_ptr<Pane> Pane::GradientLayer::Impl::getPane() const
{
    const std::shared_ptr<GradientLayer> owner = fOwner.lock();
    return owner ? owner->getPane() : nullptr;
}

void Pane::GradientLayer::Impl::setColors(const RGBAColor& start, const RGBAColor& end, bool vertical)
{
    fColors = {start, end, vertical};
}

Rect Pane::GradientLayer::Impl::getRect()
{
    const std::shared_ptr<Pane> pane = getPane();
    // Also hidden when the pane does not contribute to the backing render.
    if (!pane || pane->isHidden() || pane->hasAnyHiddenAncestors() || !pane->contributesToBackingRender()) {
        return {};
    }
    return pane->rectToRootView(pane->GetLocalAperture());
}

Pane::GradientLayer::Impl::Triangles
Pane::GradientLayer::Impl::getVerticesForRect(const Rect& rootRect, const Rect&, unsigned long, double alpha)
{
    Triangles triangles;
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane || !pane->getRootView()) {
        return triangles;
    }
    const Point offset = getRootViewOffset();
    const PerfVertex vertex = prototype(PerfVertex::kNoTexture, alpha, rotationData(pane.get(), offset),
                                        scaleData(pane.get(), offset));
    // The gradient spans the pane's whole local rect, moved by the cached root-view offset, so it
    // stays anchored to the pane when only part of it is visible.
    Rect area = pane->GetLocalRect();
    area.origin = {area.origin.x + offset.x, area.origin.y + offset.y};
    // No texture coordinates are needed. Each corner is then coloured at its own position, and
    // linear interpolation across the triangle reproduces the linear gradient.
    appendQuad(triangles, rootRect, Rect{}, vertex);
    for (std::array<PerfVertex, 3>& triangle : triangles) {
        for (PerfVertex& corner : triangle) {
            const Point at{corner.position.x, corner.position.y};
            corner.color = ColorToSimd(GetGradientColorAtPoint(area, fColors, at));
        }
    }
    return triangles;
}

Pane::GradientLayer::Impl::Triangles
Pane::GradientLayer::Impl::getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                                       double alpha)
{
    Triangles triangles;
    if (!getPane()) {
        return triangles;
    }
    for (const Rect& rect : rootRects) {
        // The root rect is passed as both arguments; getVerticesForRect ignores the second.
        const Triangles quad = getVerticesForRect(rect, rect, textureIndex, alpha);
        triangles.insert(triangles.end(), quad.begin(), quad.end());
    }
    return triangles;
}

// Nothing to keep here, since the colour space is read from the view when the gradient is set.
void Pane::GradientLayer::Impl::updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) {}

bool Pane::GradientLayer::Impl::isDirty(const Region&)
{
    return false;
}

void Pane::GradientLayer::Impl::drawLayer(const Region&) {}

bool Pane::GradientLayer::Impl::isOpaque()
{
    // Opaque exactly when the pane is, and never once the pane is gone.
    const std::shared_ptr<Pane> pane = getPane();
    return pane && pane->isOpaque();
}

std::string Pane::GradientLayer::Impl::getDebugName() const
{
    return fDebugName;
}

void Pane::GradientLayer::Impl::setDebugName(const std::string& name)
{
    fDebugName = name;
}

RGBAColor Pane::GradientLayer::Impl::AdjustColor(const RGBAColor& color, CGColorSpaceRef colorSpace)
{
    CGColorSpaceRef device = CGColorSpaceCreateDeviceRGB();
    // The input is read as device RGB components and matched into the target space. A failed match
    // (null) falls back to the unconverted colour, and CGColorRelease accepts null.
    const CGFloat components[] = {color.red, color.green, color.blue, color.alpha};
    CGColorRef deviceColor = CGColorCreate(device, components);
    CGColorRef matched =
        CGColorCreateCopyByMatchingToColorSpace(colorSpace, kCGRenderingIntentDefault, deviceColor, nullptr);
    const CGFloat* converted = matched ? CGColorGetComponents(matched) : nullptr;
    const RGBAColor result =
        converted ? RGBAColor{converted[0], converted[1], converted[2], converted[3]} : color;
    CGColorRelease(matched);
    CGColorRelease(deviceColor);
    CGColorSpaceRelease(device);
    return result;
}

PerfVertex::Float4 Pane::GradientLayer::Impl::ColorToSimd(const RGBAColor& color)
{
    // Example: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
    return {static_cast<float>(color.red * color.alpha), static_cast<float>(color.green * color.alpha),
            static_cast<float>(color.blue * color.alpha), static_cast<float>(color.alpha)};
}

RGBAColor Pane::GradientLayer::Impl::GetGradientColorAtPoint(const Rect& area, const Gradient& gradient,
                                                             const Point& point)
{
    const RGBAColor& start = gradient.start;
    const RGBAColor& end = gradient.end;
    // Equal colours short-circuit, so no interpolation is done.
    if (start.red == end.red && start.green == end.green && start.blue == end.blue &&
        start.alpha == end.alpha) {
        return start;
    }
    // t runs from 0 at the area's start edge to 1 at its far edge. The 0.1 floor avoids dividing
    // by zero for an empty area. With x 100 and width 200, a point at x 150 gives t = 0.25. Points
    // outside give t below 0 or above 1 and are not clamped.
    const double t = gradient.vertical ? (point.y - area.origin.y) / std::max(area.height, 0.1)
                                       : (point.x - area.origin.x) / std::max(area.width, 0.1);
    return {start.red + (end.red - start.red) * t, start.green + (end.green - start.green) * t,
            start.blue + (end.blue - start.blue) * t, start.alpha + (end.alpha - start.alpha) * t};
}

} // namespace Pellix
