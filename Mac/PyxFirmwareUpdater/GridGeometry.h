#pragma once

// The low edges of a rectangle's axes once each is normalised: a negative size counts from the
// origin backwards.

#include <UI/Geometry.h>

inline double LeftEdge(const Pellix::Rect& rect)
{
    return rect.width < 0 ? rect.origin.x + rect.width : rect.origin.x;
}

inline double TopEdge(const Pellix::Rect& rect)
{
    return rect.height < 0 ? rect.origin.y + rect.height : rect.origin.y;
}
