#pragma once

// The texture layer of a scroll pane. The pane's whole content is drawn into one texture that covers
// more than the visible part, so that scrolling moves buffered pixels instead of redrawing them. It
// is the backing manager of everything inside the scroll pane and hands invalidations to its
// compositor layer, a ScrollPaneTextureLayer.

#include "UI/Geometry.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/Region.h"

#include <memory>

namespace Pellix {

class ScrollPane;
class ScrollPaneTextureLayer;

class ScrollPaneLayer : public Pane::TextureLayer
{
public:
    ScrollPaneLayer();
    ~ScrollPaneLayer() override;

    // Both take root-view coordinates; nothing without a scroll pane texture layer.
    void InvalRegion(const Region& region) override;
    void InvalRect(const Rect& rect) override;
    // Places the context where `pane`, inside the scroll pane's content, lies in the layer's texture.
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                  DrawingContext& context) override;
    // A ScrollPaneTextureLayer for a live scroll pane, else null; throws std::bad_weak_ptr when this
    // layer is not owned by a shared pointer.
    std::shared_ptr<Impl> makeImpl() override;

    // Follows a scroll of the content; the texture layer decides from the viewport alone whether
    // buffered pixels move, so the delta itself is not needed.
    void scroll(const Point& delta);

    // Null when the pane is gone or is not a scroll pane.
    std::shared_ptr<ScrollPane> getScrollPane() const;
    // The texture layer's dirty region (content coordinates); empty without one.
    Region getInvalRegion() const;
    // The texture layer's buffered rect (content coordinates); all zeros without one.
    Rect getBufferedRect() const;

private:
    std::shared_ptr<ScrollPaneTextureLayer> textureLayer() const;
};

} // namespace Pellix
