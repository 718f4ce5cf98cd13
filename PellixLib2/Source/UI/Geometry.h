#pragma once

// The value types of the drawing layer's coordinate system, in doubles, and the snapping of a
// rectangle's edges to whole units.

namespace Pellix {

struct Point
{
    double x = 0.0;
    double y = 0.0;
};

struct Size
{
    double width = 0.0;
    double height = 0.0;
};

// Width and height may be negative: the minimum corner of an axis is then origin + size. The field
// order is the platform rectangle's, so a Rect goes to the platform's drawing calls unconverted.
struct Rect
{
    enum AlignmentOptions
    {
        AlignNearest = 0,
        AlignOutset = 1,
        AlignInset = 2
    };

    Point origin;
    double width = 0.0;
    double height = 0.0;

    // Snaps the edges of each axis to whole units: nearest, outward or inward. A rectangle inside one
    // unit that an inset leaves below its rounded low edge becomes the strip between its high edge
    // and that rounded edge. Any other option value leaves the rectangle unchanged.
    void AlignEdges(AlignmentOptions options);

    // Whether `point` lies within the rectangle, its four edges included. A rectangle without a
    // positive width and height contains nothing; a NaN coordinate is never contained.
    bool Contains(const Point& point) const;
    // Equal edges once each axis is normalised: a negative size equals its mirror. A NaN equals
    // nothing.
    bool operator==(const Rect& other) const;
    // The area the two normalised rectangles share, or the zero rectangle where they share none
    // (rectangles that only touch share none).
    Rect CopyIntersect(const Rect& other) const;
};

struct RGBAColor
{
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 0.0;
};

// The nearest whole number, halves away from zero. The added constant is the largest double below
// one half, so that values just below a half do not round up.
double RoundHalfAwayFromZero(double value);

} // namespace Pellix
