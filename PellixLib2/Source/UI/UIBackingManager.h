#pragma once

// Where a pane subtree sends its invalidations and how a context is prepared to draw one of its
// panes: the view's delegating manager, or the texture layer of the nearest pane that has one.

#include <memory>

namespace Pellix {

class DrawingContext;
class Pane;
class Region;
struct Rect;

class UIBackingManager
{
public:
    virtual ~UIBackingManager() = default;

    virtual void InvalRegion(const Region& region) = 0;
    virtual void InvalRect(const Rect& rect) = 0;
    // Puts the context's origin and clip where the pane lies in the backing.
    virtual void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                          DrawingContext& context) = 0;
};

} // namespace Pellix
