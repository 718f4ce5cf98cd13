#pragma once

#include <CoreGraphics/CGBase.h>

struct CGPoint
{
    CGFloat x;
    CGFloat y;
};

struct CGSize
{
    CGFloat width;
    CGFloat height;
};

struct CGRect
{
    CGPoint origin;
    CGSize size;
};

// The null rectangle: no area and no position (infinite origin), the answer of queries without one.
CF_EXPORT const CGRect CGRectNull;
CF_EXPORT const CGRect CGRectZero;
CF_EXPORT const CGPoint CGPointZero;

inline CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    return CGPoint{x, y};
}

inline CGSize CGSizeMake(CGFloat width, CGFloat height)
{
    return CGSize{width, height};
}

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect{{x, y}, {width, height}};
}

// The same area with the origin at the minimum corner and sizes not negative.
CF_EXPORT CGRect CGRectStandardize(CGRect rect);
CF_EXPORT bool CGRectIsNull(CGRect rect);
// Whether both cover the same area at the same place, whatever the signs of their sizes; two null
// rectangles are equal.
CF_EXPORT bool CGRectEqualToRect(CGRect a, CGRect b);
