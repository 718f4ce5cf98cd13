#pragma once

// A UIBackingManager that forwards to its owner's operations of the same names, and does nothing
// once the owner has let go of it. A view hands its own to the panes that have no texture layer
// above them, so their invalidations land in the view's invalid region.

#include "UIBackingManager.h"

#include <memory>
#include <utility>

namespace Pellix {

template <typename Owner>
class DelegatingBackingManager : public UIBackingManager
{
public:
    explicit DelegatingBackingManager(Owner* owner) : fOwner(owner) {}

    void InvalRegion(const Region& region) override
    {
        if (fOwner) {
            fOwner->InvalRegion(region);
        }
    }
    void InvalRect(const Rect& rect) override
    {
        if (fOwner) {
            fOwner->InvalRect(rect);
        }
    }
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                  DrawingContext& context) override
    {
        if (fOwner) {
            fOwner->initDrawContextClipAndTranslationForPane(std::move(pane), context);
        }
    }

    void forgetOwner() { fOwner = nullptr; }

private:
    Owner* fOwner;
};

} // namespace Pellix
