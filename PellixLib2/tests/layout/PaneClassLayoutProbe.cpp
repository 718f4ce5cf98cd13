// Concrete classes over the pane interfaces, so that the compiler's class dump names the operation
// in every slot of their virtual tables, pure ones included.

#include "UI/Pane.h"
#include "UI/PaneListener.h"
#include "UI/UIBackingManager.h"

struct PaneProbe final : Pellix::Pane
{
    bool doesDraw() const override { return false; }
};

struct BackingManagerProbe final : Pellix::UIBackingManager
{
    void InvalRegion(const Pellix::Region&) override {}
    void InvalRect(const Pellix::Rect&) override {}
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pellix::Pane>,
                                                  Pellix::DrawingContext&) override
    {}
};

struct PaneListenerProbe final : Pellix::PaneListener
{};

// Making them makes the compiler lay out their tables.
void makeProbes()
{
    PaneProbe pane;
    BackingManagerProbe backingManager;
    PaneListenerProbe paneListener;
}
