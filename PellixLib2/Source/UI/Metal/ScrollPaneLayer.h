#pragma once

// The texture layer of a scroll pane. The pane's whole content is drawn into one texture that covers
// more than the visible part, so that scrolling moves buffered pixels instead of redrawing them.

#include "UI/Geometry.h"
#include "UI/Metal/PaneLayers.h"

namespace Pellix {

class ScrollPaneLayer : public Pane::TextureLayer
{
public:
    // Follows a scroll of the content by delta points, the amount the pane applied.
    void scroll(const Point& delta);
};

} // namespace Pellix
