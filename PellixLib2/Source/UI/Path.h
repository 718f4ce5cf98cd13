#pragma once

// The library's vector path: a value around a mutable CoreGraphics path, handed to the drawing
// context for stroking, filling and clipping. Consecutive line points that round to the same whole
// point are dropped.

#include "Geometry.h"

#include <CoreGraphics/CGPath.h>

#include <cstdint>

namespace Pellix {

class Path
{
public:
    Path();
    Path(const Path& other);
    Path& operator=(const Path& other);
    virtual ~Path();

    void CreateSubpath(double x, double y);
    void CreateSubpath(const Point& point);
    void AddLine(double x, double y);
    void AddLine(const Point& point);
    void AddCurve(const Point& control1, const Point& control2, const Point& end);
    // Clockwise when end < start.
    void AddArc(double radius, const Point& centre, double start, double end);
    void AddArc(double radius, const Point& centre, double start, double end, bool clockwise);
    void AddCircle(double centreX, double centreY, double radius);
    void AddRect(double x, double y, double width, double height);
    // A negative width or height covers the area between the rectangle's edges.
    void AddRect(const Rect& rect);
    // The corner radius is clamped to [0.1, half the shorter side].
    void AddRoundRect(const Rect& rect, double radius);
    void CloseSubpath();

    bool IsEmpty() const;
    // Even-odd rule.
    bool ContainsPoint(const Point& point) const;
    Point GetCurrentPoint() const;
    // Control points included.
    Rect GetBounds() const;
    CGPathRef GetCGPath() const;

    // A CGPathApply visitor that splits a path into its subpaths: info is a std::vector<Path>.
    static void PathFiller(void* info, const CGPathElement* element);

private:
    struct RoundedPoint
    {
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const RoundedPoint&) const = default;
    };
    static RoundedPoint Rounded(double x, double y);

    CGMutablePathRef fPath;
    RoundedPoint fLastPoint;
};

} // namespace Pellix
