#pragma once

// The draw-event state of a DrawingContext and the rectangle conversions its operations share.

#include "DrawingContext.h"

#include <CoreGraphics/CGGeometry.h>

#include <memory>
#include <vector>

namespace Pellix {

class DrawingContext::DrawingContextData
{
public:
    DrawingContextData();
    virtual ~DrawingContextData();

    // Both empty outside a draw event; the context is not owned.
    std::shared_ptr<ScrollableBuffer> pixels;
    CGContextRef context = nullptr;
    std::unique_ptr<TextLayout> layout;
    float baseAlpha = 1.0f;
    float currentAlpha = 1.0f;
    // The layouts of the saved states, innermost last.
    std::vector<std::unique_ptr<TextLayout>> savedLayouts;
};

inline CGRect ToCGRect(const Rect& rect)
{
    return CGRectMake(rect.origin.x, rect.origin.y, rect.width, rect.height);
}

inline Rect ToRect(const CGRect& rect)
{
    return {{rect.origin.x, rect.origin.y}, rect.size.width, rect.size.height};
}

// The area between the rectangle's edges, with its origin at the minimum corner and no negative
// size, as every drawing call hands it to the platform.
inline CGRect StandardizedCGRect(const Rect& rect)
{
    return CGRectStandardize(ToCGRect(rect));
}

} // namespace Pellix
