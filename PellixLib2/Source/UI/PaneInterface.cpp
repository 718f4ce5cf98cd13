// The base answers of the pane's hooks that subclasses override.

#include "Pane.h"

namespace Pellix {

void Pane::SetToolTip(const UString&) {}

void Pane::EnableKeyFocus(bool) {}

void Pane::Enable(bool enable)
{
    // Only stored; no redraw and no notification follow.
    fEnabled = enable;
}

bool Pane::IsEnabled() const
{
    return fEnabled;
}

void Pane::DrawNow() {}

void Pane::EnableClickThrough(bool enable)
{
    // Only stored, for isClickThroughEnabled to report.
    fClickThrough = enable;
}

bool Pane::isClickThroughEnabled() const
{
    return fClickThrough;
}

// A click at a point and transparent parts.
bool Pane::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 5;
}

void Pane::DoDraw(DrawingContext&, const Region&) {}

bool Pane::DoTextInput(const UString&, unsigned int, unsigned char)
{
    // The base input and drag hooks do nothing and return false; subclasses supply the real
    // answers.
    return false;
}

void Pane::DoMousePosition(MousePosInfo, const Point&, unsigned int) {}

void Pane::DoMouseWheel(const Point&, unsigned int, double, double) {}

bool Pane::DoClick(const Point&, unsigned int, bool)
{
    return false;
}

bool Pane::DoTrack(const Point&, unsigned int)
{
    return false;
}

bool Pane::DoMouseUp(const Point&, unsigned int)
{
    return false;
}

void Pane::mouseMoveDidOccur(const Point&) {}

void Pane::mouseUpDidOccur(const Point&) {}

void Pane::mouseDownDidOccur(const Point&, unsigned int, std::shared_ptr<Pane>) {}

void Pane::DoVisibleStateChanged() {}

void Pane::DoKeyFocusStateChanged(bool) {}

void Pane::DoActiveStateChanged() {}

bool Pane::DoDragDestination(const Pasteboard&, std::vector<UString>&, MousePosInfo, const Point&,
                             unsigned int)
{
    return false;
}

bool Pane::PerformDragOperation(const Pasteboard&, const Point&)
{
    return false;
}

// The flag is not stored: a subclass that caches its render sets it itself.
void Pane::setRenderIsCachable(bool) {}

bool Pane::renderIsCachable() const
{
    // Reports fRenderCachable, which setRenderIsCachable here does not change.
    return fRenderCachable;
}

void Pane::invalCachedRender()
{
    // Marks the render dirty only for a pane whose render is cachable.
    if (fRenderCachable) {
        fCachedRenderDirty = true;
    }
}

bool Pane::isOpaque() const
{
    return fOpaque;
}

void Pane::setIsOpaque(bool opaque)
{
    fOpaque = opaque;
}

Region Pane::getOpaqueRegion()
{
    // The whole local rect. The layer walk removes it from what lies behind only when the pane is
    // opaque.
    return Region(GetLocalRect());
}

void Pane::prepareLayer(const PlatformViewBackingProperties&) {}

bool Pane::shouldClipLayerVerticesIfOccluded() const
{
    // True makes the layer walk clip this pane's region to what is still uncovered.
    return true;
}

} // namespace Pellix
