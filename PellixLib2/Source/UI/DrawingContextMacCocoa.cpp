/*
 * Implements DrawingContext on CoreGraphics. A context holds a shared text layout and, only while
 * bound by SetDrawEventContextInfo, a platform context and its pixels. Most operations first pass
 * BoundContext(), which writes a message and throws through FailOSErr when no platform context is
 * bound. SaveGState and RestoreGState keep a stack of layout clones in step with the platform's
 * state stack, and WithSavedState pairs them around a scope.
 */
#include "DrawingContext.h"

#include "DrawingContextData.h"
#include "Path.h"
#include "PngImage.h"
#include "Region.h"
#include "ScratchDrawingContext.h"

#include "Basics/Failure.h"

#include <CoreGraphics/CGBitmapContext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Pellix {

namespace {

// The error code passed to FailOSErr for drawing on an unbound context.
constexpr int kDrawOutsideDrawEvent = -603;
// Wide enough that measuring a single line is not limited by the layout's line length.
constexpr float kMeasuringLineLength = 10000.0f;

void ReportDrawOutsideDrawEvent()
{
    // Written without a newline and flushed at once, so the message is out before the throw or the
    // abort that follows it.
    std::fputs("Attempt to draw outside of Draw event", stdout);
    std::fflush(stdout);
}

// The rectangle grown to whole device pixels.
CGRect SnappedOutward(CGContextRef context, const Rect& rect)
{
    // Rounds in device space and converts back. With a scale of 2, a user rectangle at x 0.3
    // (device 0.6) widens outward to device 0, which is user 0.
    Rect device = ToRect(CGContextConvertRectToDeviceSpace(context, ToCGRect(rect)));
    device.AlignEdges(Rect::AlignOutset);
    return CGContextConvertRectToUserSpace(context, ToCGRect(device));
}

} // namespace

// One line, never truncated, for both measuring and DrawString.
DrawingContext::DrawingContextData::DrawingContextData() : layout(TextLayout::Create())
{
    layout->SetTruncate(kTextTruncateNone);
    layout->SetWrap(kTextWrapSingleLine);
}

DrawingContext::DrawingContextData::~DrawingContextData() = default;

DrawingContext::DrawingContext() : fData(std::make_unique<DrawingContextData>())
{
    fData->layout->SetColor({0.0, 0.0, 0.0, 1.0});
    fData->layout->SetFont(kFontBoldLocalizable, 10);
}

DrawingContext::~DrawingContext() = default;

void DrawingContext::beginDraw() {}

void DrawingContext::endDraw() {}

void DrawingContext::CheckDrawEvent() const
{
    // Only a missing platform context counts as unbound; the pixels are not checked.
    if (!fData || !fData->context) {
        ReportDrawOutsideDrawEvent();
        FailOSErr(kDrawOutsideDrawEvent);
    }
}

CGContextRef DrawingContext::BoundContext() const
{
    CheckDrawEvent();
    return fData->context;
}

// The current alpha is left as it is; the next SetAlpha combines its argument with this base
// alpha.
void DrawingContext::SetDrawEventContextInfo(std::shared_ptr<ScrollableBuffer> pixels, CGContextRef context,
                                             float alpha)
{
    fData->pixels = std::move(pixels);
    fData->context = context;
    fData->baseAlpha = alpha;
}

CGContextRef DrawingContext::GetDrawEventContextInfo() const
{
    return fData->context;
}

void DrawingContext::SetupFont(FontID font, unsigned int size, const RGBAColor& color)
{
    fData->layout->SetColor(color);
    fData->layout->SetFont(font, size);
}

double DrawingContext::StringWidth(const UString& text)
{
    double width = 0.0;
    double height = 0.0;
    StringWidthAndHeight(text, width, height);
    return width;
}

double DrawingContext::StringHeight(const UString& text)
{
    double width = 0.0;
    double height = 0.0;
    StringWidthAndHeight(text, width, height);
    return height;
}

void DrawingContext::StringWidthAndHeight(const UString& text, double& width, double& height)
{
    TextLayout& layout = *fData->layout;
    // Measuring changes the shared layout's alignment, line length and text, so DrawString sets
    // its own alignment and line length again before it draws.
    layout.SetAlignment(kTextAlignLeft);
    layout.SetLineLength(kMeasuringLineLength);
    layout.SetText(text);
    width = layout.Width();
    height = layout.Height();
}

void DrawingContext::DrawString(const UString& text, Rect rect, TextAlignment alignment)
{
    // The binding is checked before the empty-text test, so an unbound context throws even when
    // nothing would be drawn.
    CGContextRef context = BoundContext();
    if (text.empty() || rect.width <= 0.0 || rect.height <= 0.0) {
        return;
    }
    TextLayout& layout = *fData->layout;
    layout.SetAlignment(alignment);
    layout.SetText(text);
    // The baseline goes where the ascent is centred in the rectangle, y growing downward.
    const double baseline = std::floor(rect.origin.y + (rect.height + layout.GetAscent()) * 0.5) - 1.0;
    CGContextSaveGState(context);
    CGContextTranslateCTM(context, rect.origin.x, baseline);
    layout.SetLineLength(static_cast<float>(rect.width));
    layout.DrawLayout(context);
    CGContextRestoreGState(context);
    // Asks the platform to update the destination with what was drawn.
    CGContextSynchronize(context);
}

void DrawingContext::DrawTextLayout(TextLayout* layout, const Point& p)
{
    CGContextRef context = BoundContext();
    if (!layout) {
        return;
    }
    CGContextSaveGState(context);
    // The layout draws from its baseline, so moving down by the ascent puts its top at p.
    CGContextTranslateCTM(context, p.x, p.y + layout->GetAscent());
    layout->DrawLayout(context);
    CGContextRestoreGState(context);
    CGContextSynchronize(context);
}

void DrawingContext::SetAlpha(float alpha)
{
    CGContextRef context = BoundContext();
    // Not cumulative: with a base alpha of 0.8, SetAlpha(0.5) gives 0.4 however often it is
    // called.
    fData->currentAlpha = alpha * fData->baseAlpha;
    CGContextSetAlpha(context, fData->currentAlpha);
}

float DrawingContext::GetAlpha() const
{
    CheckDrawEvent();
    return fData->currentAlpha;
}

void DrawingContext::SaveGState()
{
    CGContextRef context = BoundContext();
    // The clone is made before the platform save, so a clone that throws leaves the platform stack
    // untouched. The push afterwards keeps the layout stack as deep as the platform stack.
    std::unique_ptr<TextLayout> saved(fData->layout->Clone());
    CGContextSaveGState(context);
    fData->savedLayouts.push_back(std::move(saved));
}

void DrawingContext::RestoreGState()
{
    CheckDrawEvent();
    RestoreState();
}

void DrawingContext::RestoreState()
{
    // No binding check here; callers do the check first.
    CGContextRestoreGState(fData->context);
    if (!fData->savedLayouts.empty()) {
        fData->layout = std::move(fData->savedLayouts.back());
        fData->savedLayouts.pop_back();
    }
}

DrawingContext::WithSavedState::WithSavedState(DrawingContext& context) : fContext(context)
{
    fContext.SaveGState();
}

DrawingContext::WithSavedState::~WithSavedState()
{
    // A destructor cannot let the failure out, so an unbound context ends the process instead of
    // throwing.
    if (!fContext.GetDrawEventContextInfo()) {
        ReportDrawOutsideDrawEvent();
        std::abort();
    }
    fContext.RestoreState();
}

void DrawingContext::Clip(const Rect& rect)
{
    CGContextRef context = BoundContext();
    // Starts a new path, so only this rectangle becomes the clip.
    CGContextBeginPath(context);
    CGContextAddRect(context, SnappedOutward(context, rect));
    CGContextClip(context);
}

void DrawingContext::Clip(const Region& region)
{
    CGContextRef context = BoundContext();
    std::vector<Rect> rects;
    region.GetRects(rects);
    if (rects.empty()) {
        // A region with no rectangles clips to a zero rectangle, so nothing stays drawable.
        CGContextClipToRect(context, CGRectZero);
        return;
    }
    CGContextBeginPath(context);
    // The clip becomes the area the snapped rectangles cover together.
    for (const Rect& rect : rects) {
        CGContextAddRect(context, SnappedOutward(context, rect));
    }
    CGContextClip(context);
}

void DrawingContext::Clip(const Path& path)
{
    CGContextRef context = BoundContext();
    CGContextAddPath(context, path.GetCGPath());
    CGContextClip(context);
}

void DrawingContext::Clip(std::shared_ptr<Svg> svg)
{
    CGContextRef context = BoundContext();
    const std::shared_ptr<PngImage> raster = PngImage::GetPngFromSvg(svg, *this);
    CGImageRef mask = GetCGImage(raster);
    // A raster without pixels covers nothing.
    if (!mask) {
        CGContextClipToRect(context, CGRectZero);
        return;
    }
    // Upright, as images are drawn: the mask's first row at the top of its rectangle.
    const CGRect area = ToCGRect(raster->GetFrameRect());
    // The flip maps y to flipOffset - y and swaps the area's top and bottom edges. For origin y 10
    // and height 20 the offset is 40, so 10 maps to 30 and 30 to 10.
    const double flipOffset = 2.0 * area.origin.y + area.size.height;
    CGContextTranslateCTM(context, 0.0, flipOffset);
    CGContextScaleCTM(context, 1.0, -1.0);
    CGContextClipToMask(context, area, mask);
    // Undoes the flip in reverse order; the clip set in flipped space stays.
    CGContextScaleCTM(context, 1.0, -1.0);
    CGContextTranslateCTM(context, 0.0, -flipOffset);
}

void DrawingContext::resetClip()
{
    CGContextResetClip(BoundContext());
}

Rect DrawingContext::getClipBoundingBox() const
{
    return ToRect(CGContextGetClipBoundingBox(fData->context));
}

void DrawingContext::TranslateCTM(double dx, double dy)
{
    // Applied to whatever platform context is bound, without the draw-event check.
    CGContextTranslateCTM(fData->context, dx, dy);
}

void DrawingContext::RotateCTM(double radians)
{
    CGContextRotateCTM(fData->context, radians);
}

void DrawingContext::scaleCTM(const Point& scale)
{
    CGContextScaleCTM(BoundContext(), scale.x, scale.y);
}

Point DrawingContext::getScale() const
{
    const CGAffineTransform m = CGContextGetCTM(BoundContext());
    // The lengths of the matrix's axes. A scale of 2 turned by 90 degrees (a 0, b 2, c -2, d 0)
    // gives (2, 2).
    return {std::sqrt(m.a * m.a + m.c * m.c), std::sqrt(m.b * m.b + m.d * m.d)};
}

Point DrawingContext::getOrigin() const
{
    CGContextRef context = BoundContext();
    const CGAffineTransform m = CGContextGetCTM(context);
    const Point scale = getScale();
    const double height = static_cast<double>(CGBitmapContextGetHeight(context));
    // The bitmap's y origin is at its bottom, so the height minus ty measures down from the top,
    // and dividing by the scale turns pixels into points. For a height of 200, ty 180 and scale 2,
    // that gives 10.
    return {m.tx / scale.x, (height - m.ty) / scale.y};
}

Point DrawingContext::localToDevice(const Point& point) const
{
    const CGPoint device = CGContextConvertPointToDeviceSpace(BoundContext(), CGPointMake(point.x, point.y));
    return {device.x, device.y};
}

Rect DrawingContext::localToDevice(const Rect& rect) const
{
    return ToRect(CGContextConvertRectToDeviceSpace(BoundContext(), ToCGRect(rect)));
}

Point DrawingContext::deviceToLocal(const Point& point) const
{
    const CGPoint local = CGContextConvertPointToUserSpace(BoundContext(), CGPointMake(point.x, point.y));
    return {local.x, local.y};
}

Rect DrawingContext::deviceToLocal(const Rect& rect) const
{
    return ToRect(CGContextConvertRectToUserSpace(BoundContext(), ToCGRect(rect)));
}

Rect DrawingContext::deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options) const
{
    CGContextRef context = BoundContext();
    Rect device = ToRect(CGContextConvertRectToDeviceSpace(context, ToCGRect(rect)));
    // The same round trip as SnappedOutward, with the caller's alignment option instead of outset.
    device.AlignEdges(options);
    return ToRect(CGContextConvertRectToUserSpace(context, ToCGRect(device)));
}

DrawingContext::WithInvertedContext::WithInvertedContext(DrawingContext& context, double tx, double ty)
    : fContext(context)
{
    // No draw-event check; the bound platform context is used directly.
    CGContextRef platform = fContext.GetDrawEventContextInfo();
    CGContextSaveGState(platform);
    CGContextTranslateCTM(platform, tx, ty);
    CGContextScaleCTM(platform, 1.0, -1.0);
}

DrawingContext::WithInvertedContext::~WithInvertedContext()
{
    CGContextRef platform = fContext.GetDrawEventContextInfo();
    CGContextRestoreGState(platform);
    CGContextSynchronize(platform);
}

WithInvertedCGContext::WithInvertedCGContext(CGContextRef context, double tx, double ty) : fContext(context)
{
    CGContextSaveGState(fContext);
    CGContextTranslateCTM(fContext, tx, ty);
}

WithInvertedCGContext::~WithInvertedCGContext()
{
    CGContextRestoreGState(fContext);
    CGContextSynchronize(fContext);
}

std::unique_ptr<DrawingContext> DrawingContext::makeThreadLocalContextWithSameBacking(float scale)
{
    CGContextRef context = BoundContext();
    const CGAffineTransform matrix = CGContextGetCTM(context);
    // A negative or NaN d counts as flipped.
    const bool flipped = !(matrix.d >= 0.0);
    auto local = std::make_unique<ScratchDrawingContext>(fData->pixels, flipped,
                                                         CGBitmapContextGetColorSpace(context), scale);
    // fData is private to DrawingContext, so it is reached through a DrawingContext reference to
    // the new context.
    DrawingContext& base = *local;
    base.fData->layout.reset(fData->layout->Clone());
    CGContextRef localContext = base.fData->context;
    // Multiplying by the inverse of the new context's own matrix gives the identity, so after the
    // next line its matrix equals this context's matrix.
    CGContextConcatCTM(localContext, CGAffineTransformInvert(CGContextGetCTM(localContext)));
    CGContextConcatCTM(localContext, matrix);
    CGContextResetClip(localContext);
    return local;
}

} // namespace Pellix
