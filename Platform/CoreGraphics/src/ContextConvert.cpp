/*
 * Converts points and rectangles between user space and device space through the context's CTM or
 * its inverse. Rectangles come back as the axis-aligned box around the four mapped corners. A ref
 * that is not a context leaves a rectangle unchanged, and leaves a point unchanged too, since
 * CGContextGetCTM then gives the identity.
 */
#include "Context.h"
#include "Transform.h"

using CGPlatform::Context;
using CGPlatform::objectOf;

// Device space is the CTM's image of user space (y up, one unit per pixel).

CGPoint CGContextConvertPointToDeviceSpace(CGContextRef c, CGPoint point)
{
    return CGPlatform::applyTransform(CGContextGetCTM(c), point);
}

CGPoint CGContextConvertPointToUserSpace(CGContextRef c, CGPoint point)
{
    return CGPlatform::applyTransform(CGAffineTransformInvert(CGContextGetCTM(c)), point);
}

CGRect CGContextConvertRectToDeviceSpace(CGContextRef c, CGRect rect)
{
    return objectOf<Context>(c) ? CGPlatform::transformedBounds(CGContextGetCTM(c), rect) : rect;
}

CGRect CGContextConvertRectToUserSpace(CGContextRef c, CGRect rect)
{
    return objectOf<Context>(c)
               ? CGPlatform::transformedBounds(CGAffineTransformInvert(CGContextGetCTM(c)), rect)
               : rect;
}
