#pragma once

#include <CoreGraphics/CGPath.h>

#include "TypedRef.h"

#include <vector>

namespace CGPlatform {

struct PathElement
{
    CGPathElementType type;
    CGPoint points[3];
};

// The number of points an element of this type carries.
int pointCount(CGPathElementType type);

class Path final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGPath")

    Path() = default;
    Path(const Path& other)
        : CFPlatform::Object(), fElements(other.fElements), fHasCurrentPoint(other.fHasCurrentPoint),
          fCurrentPoint(other.fCurrentPoint), fSubpathStart(other.fSubpathStart)
    {}

    const std::vector<PathElement>& elements() const { return fElements; }
    bool hasCurrentPoint() const { return fHasCurrentPoint; }
    CGPoint currentPoint() const { return fCurrentPoint; }

    // Points already transformed.
    void moveTo(CGPoint p);
    void lineTo(CGPoint p);
    void quadTo(CGPoint control, CGPoint p);
    void curveTo(CGPoint control1, CGPoint control2, CGPoint p);
    void close();

private:
    std::vector<PathElement> fElements;
    bool fHasCurrentPoint = false;
    CGPoint fCurrentPoint{0, 0};
    CGPoint fSubpathStart{0, 0};
};

// The point through the transform, when there is one.
CGPoint transformed(const CGAffineTransform* m, CGFloat x, CGFloat y);

} // namespace CGPlatform
