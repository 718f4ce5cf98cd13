#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGradient.h>
#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/CGPath.h>

// A drawing context. Its device space has y up and one unit per pixel. A NULL context is accepted
// everywhere: drawing does nothing and queries answer neutral values.
typedef struct CGContext* CGContextRef;

CF_EXPORT CGContextRef CGContextRetain(CGContextRef c);
CF_EXPORT void CGContextRelease(CGContextRef c);

// The graphics state: transform, clip, alpha, colours, line width and antialiasing. A restore
// without a matching save does nothing.
CF_EXPORT void CGContextSaveGState(CGContextRef c);
CF_EXPORT void CGContextRestoreGState(CGContextRef c);
CF_EXPORT void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
CF_EXPORT void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
CF_EXPORT void CGContextRotateCTM(CGContextRef c, CGFloat angle);
CF_EXPORT void CGContextConcatCTM(CGContextRef c, CGAffineTransform transform);
CF_EXPORT CGAffineTransform CGContextGetCTM(CGContextRef c);
CF_EXPORT void CGContextSetAlpha(CGContextRef c, CGFloat alpha);
CF_EXPORT void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias);
CF_EXPORT void CGContextSetLineWidth(CGContextRef c, CGFloat width);
CF_EXPORT void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                        CGFloat alpha);
CF_EXPORT void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                          CGFloat alpha);
CF_EXPORT void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color);
CF_EXPORT void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color);

// The text matrix is not part of the graphics state; the text position is its translation.
CF_EXPORT void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t);
CF_EXPORT CGAffineTransform CGContextGetTextMatrix(CGContextRef c);
CF_EXPORT void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y);
CF_EXPORT CGPoint CGContextGetTextPosition(CGContextRef c);

// The current path, in device space as it is built.
CF_EXPORT void CGContextBeginPath(CGContextRef c);
CF_EXPORT void CGContextAddRect(CGContextRef c, CGRect rect);
CF_EXPORT void CGContextAddRects(CGContextRef c, const CGRect* rects, size_t count);
CF_EXPORT void CGContextAddPath(CGContextRef c, CGPathRef path);

// Clipping narrows the clip of the current state; the current path is used up.
CF_EXPORT void CGContextClip(CGContextRef c);
CF_EXPORT void CGContextEOClip(CGContextRef c);
CF_EXPORT void CGContextClipToRect(CGContextRef c, CGRect rect);
// The image's alpha, stretched over `rect`, is the coverage from now on, fixed in device space
// until the state it was set in is restored.
CF_EXPORT void CGContextClipToMask(CGContextRef c, CGRect rect, CGImageRef mask);
CF_EXPORT void CGContextResetClip(CGContextRef c);
CF_EXPORT CGRect CGContextGetClipBoundingBox(CGContextRef c);

// Rectangles convert to the bounding box of their converted corners.
CF_EXPORT CGPoint CGContextConvertPointToDeviceSpace(CGContextRef c, CGPoint point);
CF_EXPORT CGPoint CGContextConvertPointToUserSpace(CGContextRef c, CGPoint point);
CF_EXPORT CGRect CGContextConvertRectToDeviceSpace(CGContextRef c, CGRect rect);
CF_EXPORT CGRect CGContextConvertRectToUserSpace(CGContextRef c, CGRect rect);

// Rectangles with negative sizes cover the area between their edges.
CF_EXPORT void CGContextFillRect(CGContextRef c, CGRect rect);
CF_EXPORT void CGContextStrokeRectWithWidth(CGContextRef c, CGRect rect, CGFloat width);
// Makes the rectangle transparent inside the clip.
CF_EXPORT void CGContextClearRect(CGContextRef c, CGRect rect);
CF_EXPORT void CGContextFillPath(CGContextRef c);
CF_EXPORT void CGContextEOFillPath(CGContextRef c);
CF_EXPORT void CGContextStrokePath(CGContextRef c);
// The image upright: its first row at the rectangle's maximum y.
CF_EXPORT void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
CF_EXPORT void CGContextDrawLinearGradient(CGContextRef c, CGGradientRef gradient, CGPoint startPoint,
                                           CGPoint endPoint, CGGradientDrawingOptions options);
CF_EXPORT void CGContextSynchronize(CGContextRef c);
CF_EXPORT void CGContextFlush(CGContextRef c);
