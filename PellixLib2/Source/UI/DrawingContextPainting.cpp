// What a DrawingContext paints: rectangles, paths, gradients and images.

#include "DrawingContext.h"

#include "DrawingContextData.h"
#include "Path.h"
#include "PngImage.h"

#include <CoreGraphics/CGBitmapContext.h>

#include <cmath>

namespace Pellix {

namespace {

// Draws the image upright into the area of a y-down context: the platform puts an image's first row
// at the area's maximum y, so the area is flipped about its middle first.
void DrawUpright(CGContextRef context, CGImageRef image, const CGRect& area)
{
    CGContextSaveGState(context);
    // Translating by 2 × origin.y + height and then scaling y by -1 maps y to (2 × origin.y +
    // height) − y. For an area at y 10 with height 20 the translation is 40, so y 10 maps to 30
    // and y 30 to 10, and the image fills the same span flipped.
    CGContextTranslateCTM(context, 0.0, 2.0 * area.origin.y + area.size.height);
    CGContextScaleCTM(context, 1.0, -1.0);
    CGContextDrawImage(context, area, image);
    // Restoring drops the flip, so later drawing in the context is not mirrored.
    CGContextRestoreGState(context);
    CGContextSynchronize(context);
}

} // namespace

void DrawingContext::FillRect(const Rect& rect, const RGBAColor& color)
{
    CGContextRef context = BoundContext();
    CGContextSetRGBFillColor(context, color.red, color.green, color.blue, color.alpha);
    CGContextFillRect(context, StandardizedCGRect(rect));
}

void DrawingContext::FrameRect(const Rect& rect, double lineWidth, const RGBAColor& color)
{
    CGContextRef context = BoundContext();
    CGContextSetRGBStrokeColor(context, color.red, color.green, color.blue, color.alpha);
    // The stroke is centred on the rectangle's edges, so half of lineWidth falls outside it.
    CGContextStrokeRectWithWidth(context, StandardizedCGRect(rect), lineWidth);
}

void DrawingContext::ClearRect(const Rect& rect)
{
    CGContextClearRect(BoundContext(), StandardizedCGRect(rect));
}

void DrawingContext::StrokePath(Path& path, double lineWidth, RGBAColor color, AntiAliasMode mode)
{
    CGContextRef context = BoundContext();
    // These settings are not wrapped in a saved state, so they stay in the context after the call.
    CGContextSetShouldAntialias(context, mode == kAntiAliasOn);
    CGContextSetLineWidth(context, lineWidth);
    CGContextSetRGBStrokeColor(context, color.red, color.green, color.blue, color.alpha);
    // The path is added to the context's current path, which CGContextStrokePath draws and then
    // empties.
    CGContextAddPath(context, path.GetCGPath());
    CGContextStrokePath(context);
}

void DrawingContext::FillPath(Path& path, const RGBAColor& color)
{
    // The saved state makes the antialias and fill-colour changes last only for this fill.
    SaveGState();
    CGContextRef context = fData->context;
    CGContextSetShouldAntialias(context, true);
    CGContextSetRGBFillColor(context, color.red, color.green, color.blue, color.alpha);
    CGContextAddPath(context, path.GetCGPath());
    // Fills by the nonzero winding rule.
    CGContextFillPath(context);
    RestoreGState();
}

void DrawingContext::FillGradient(const Rect& rect, const std::vector<GradientStop>& stops, bool horizontal)
{
    CGContextRef context = BoundContext();
    if (stops.empty()) {
        return;
    }
    const CGRect area = StandardizedCGRect(rect);
    const double first = stops.front().location;
    // The axis runs from the first stop's location to the last, as fractions of the area; for an
    // area at x 0 with width 200 and stops at 0.25 and 0.75 it runs from x 50 to x 150, and the
    // extend flags paint the rest in the end colours.
    const double last = stops.back().location;
    CGPoint start;
    CGPoint end;
    if (horizontal) {
        start = CGPointMake(area.origin.x + first * area.size.width, 0.0);
        end = CGPointMake(area.origin.x + last * area.size.width, 0.0);
    } else {
        // From the bottom edge upward.
        const double maxY = area.origin.y + area.size.height;
        // Location 0 sits at the area's maximum y; for y 0 and height 100, locations 0 and 1 give
        // y 100 and y 0.
        start = CGPointMake(0.0, maxY - first * area.size.height);
        end = CGPointMake(0.0, maxY - last * area.size.height);
    }
    std::vector<CGFloat> components;
    std::vector<CGFloat> locations;
    components.reserve(stops.size() * 4);
    locations.reserve(stops.size());
    for (const GradientStop& stop : stops) {
        // Four RGBA components per stop, in the order of the stops, match the count of
        // stops.size() given below.
        components.insert(components.end(),
                          {stop.color.red, stop.color.green, stop.color.blue, stop.color.alpha});
        locations.push_back(stop.location);
    }
    CGGradientRef gradient = CGGradientCreateWithColorComponents(
        CGBitmapContextGetColorSpace(context), components.data(), locations.data(), stops.size());
    CGContextSaveGState(context);
    // Without the clip the extended gradient would cover the whole clip region, not just the area.
    CGContextClipToRect(context, area);
    CGContextDrawLinearGradient(context, gradient, start, end,
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    CGContextRestoreGState(context);
    // A gradient from a Create call is owned here and released once drawn.
    CGGradientRelease(gradient);
}

void DrawingContext::FillGradient(const Rect& rect, double location1, const RGBAColor& color1,
                                  double location2, const RGBAColor& color2, bool horizontal)
{
    FillGradient(rect, {{color1, location1}, {color2, location2}}, horizontal);
}

void DrawingContext::FillGradient(const Rect& rect, double location1, const RGBAColor& color1,
                                  double location2, const RGBAColor& color2, double location3,
                                  const RGBAColor& color3, bool horizontal)
{
    FillGradient(rect, {{color1, location1}, {color2, location2}, {color3, location3}}, horizontal);
}

void DrawingContext::DrawImage(std::shared_ptr<PngImage> image, const Point& p)
{
    CGContextRef context = BoundContext();
    CGImageRef platformImage = GetCGImage(image);
    if (!platformImage) {
        return;
    }
    const Rect frame = image->GetFrameRect();
    // Draws at the image's own frame size, with p as the origin of the area.
    DrawUpright(context, platformImage, CGRectMake(p.x, p.y, frame.width, frame.height));
}

void DrawingContext::DrawImage(std::shared_ptr<PngImage> image, const Rect& rect)
{
    CGContextRef context = BoundContext();
    CGImageRef platformImage = GetCGImage(image);
    if (!platformImage) {
        return;
    }
    // The image is scaled to fill the whole rectangle.
    DrawUpright(context, platformImage, StandardizedCGRect(rect));
}

void DrawingContext::DrawCGImage(CGImageRef image, const Rect& rect)
{
    CGContextRef context = BoundContext();
    if (!image) {
        return;
    }
    DrawUpright(context, image, StandardizedCGRect(rect));
}

void DrawingContext::TileImageHorizontal(std::shared_ptr<PngImage> image, Rect rect)
{
    CGContextRef context = BoundContext();
    CGImageRef platformImage = GetCGImage(image);
    // An image without width would never advance: the raster of a missing vector image has none.
    if (!platformImage || !(image->GetWidth() > 0.0f) || rect.width <= 0.0 || rect.height <= 0.0) {
        return;
    }
    const Rect frame = image->GetFrameRect();
    const double step = image->GetWidth();
    const double right = rect.origin.x + rect.width;
    // Every copy that starts at or left of the right edge; the count bounds the loop against
    // rounding.
    const double copies = std::ceil(rect.width / step) + 1.0;
    SaveGState();
    Clip(rect);
    // One flip serves every copy: it mirrors about rect.origin.y + frame.height / 2, so each copy
    // lies upright between rect.origin.y and rect.origin.y + frame.height, whatever the
    // rectangle's height.
    CGContextTranslateCTM(context, 0.0, 2.0 * rect.origin.y + frame.height);
    CGContextScaleCTM(context, 1.0, -1.0);
    double x = rect.origin.x;
    for (double drawn = 0.0; drawn < copies && x <= right; drawn += 1.0, x += step) {
        CGContextDrawImage(context, CGRectMake(x, rect.origin.y, frame.width, frame.height), platformImage);
    }
    // Undoes both the clip and the flip.
    RestoreGState();
}

} // namespace Pellix
