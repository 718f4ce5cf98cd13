#pragma once

// Rectangle arithmetic of the view and its conversions to and from the platform's geometry types.

#include "Geometry.h"

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSGeometry.h>

#include <algorithm>
#include <optional>

namespace Pellix::ViewRects {

// The same rectangle with a non-negative width and height.
inline Rect normalized(const Rect& r)
{
    return {{std::min(r.origin.x, r.origin.x + r.width), std::min(r.origin.y, r.origin.y + r.height)},
            r.width < 0 ? -r.width : r.width,
            r.height < 0 ? -r.height : r.height};
}

inline bool isEmpty(const Rect& r)
{
    return !(r.width > 0) || !(r.height > 0);
}

// The overlap of the normalised rectangles; nothing when, on either axis, the larger start is not
// below the smaller end.
inline std::optional<Rect> intersection(const Rect& a, const Rect& b)
{
    const Rect na = normalized(a);
    const Rect nb = normalized(b);
    const double left = std::max(na.origin.x, nb.origin.x);
    const double top = std::max(na.origin.y, nb.origin.y);
    const double right = std::min(na.origin.x + na.width, nb.origin.x + nb.width);
    const double bottom = std::min(na.origin.y + na.height, nb.origin.y + nb.height);
    if (!(left < right) || !(top < bottom)) {
        return std::nullopt;
    }
    return Rect{{left, top}, right - left, bottom - top};
}

inline NS::Rect toNS(const Rect& r)
{
    return NS::MakeRect(r.origin.x, r.origin.y, r.width, r.height);
}

inline Rect fromNS(const NS::Rect& r)
{
    return {{r.origin.x, r.origin.y}, r.size.width, r.size.height};
}

inline CGRect toCG(const Rect& r)
{
    return CGRectMake(r.origin.x, r.origin.y, r.width, r.height);
}

inline Rect fromCG(const CGRect& r)
{
    return {{r.origin.x, r.origin.y}, r.size.width, r.size.height};
}

} // namespace Pellix::ViewRects
