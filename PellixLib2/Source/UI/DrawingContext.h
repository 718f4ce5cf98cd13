#pragma once

// The 2-D drawing interface panes and views draw with: text, rectangles, gradients, paths, images,
// clipping and transforms on a CoreGraphics bitmap context over a ScrollableBuffer. A context lives
// long but can only draw while it is bound to a draw event: the owner of the pixels binds the buffer
// and the platform context before drawing and unbinds them after. Operations marked [E] need the
// binding: on an unbound context they write "Attempt to draw outside of Draw event" to standard
// output and throw the VorkError of -603, leaving the context unchanged. A context belongs to one
// thread at a time; drawing threads each take their own with makeThreadLocalContextWithSameBacking.
//
// Rectangles with a negative width or height cover the area between their edges.

#include "Geometry.h"
#include "TextLayout.h"

#include "UString/UString.h"

#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGImage.h>

#include <memory>
#include <vector>

class ScrollableBuffer;

namespace Pellix {

class Path;
class PngImage;
class Region;
class Svg;

class DrawingContext
{
public:
    struct GradientStop
    {
        RGBAColor color;
        double location = 0.0; // 0.0 to 1.0
    };

    // Only kAntiAliasOn turns antialiasing on; any other value turns it off.
    enum AntiAliasMode : int
    {
        kAntiAliasOff = 0,
        kAntiAliasOn = 1
    };

    // The draw-event state; owned by the context.
    class DrawingContextData;

    // Unbound; text in opaque black, FontID 0 at size 10.
    DrawingContext();
    virtual ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    // Hooks around a draw pass for contexts that manage their own pixels; empty here.
    virtual void beginDraw();
    virtual void endDraw();

    // Binds the pixels and the platform context (not owned) with the base alpha; the current alpha
    // is kept. Unbind with (nullptr, nullptr, 1.0).
    void SetDrawEventContextInfo(std::shared_ptr<ScrollableBuffer> pixels, CGContextRef context, float alpha);
    // The bound platform context; null when unbound.
    CGContextRef GetDrawEventContextInfo() const;

    // Text through the current layout. Measuring needs no draw event.
    void SetupFont(FontID font, unsigned int size, const RGBAColor& color);
    double StringWidth(const UString& text);
    double StringHeight(const UString& text);
    void StringWidthAndHeight(const UString& text, double& width, double& height);
    // [E] One line with its ascent centred vertically in the rectangle; nothing for an empty text
    // or a rectangle without area.
    void DrawString(const UString& text, Rect rect, TextAlignment alignment);
    // [E] The layout's top at p; nothing for a null layout.
    void DrawTextLayout(TextLayout* layout, const Point& p);

    // [E] The current alpha becomes alpha times the base alpha. RestoreGState does not bring back the
    // value GetAlpha answers.
    void SetAlpha(float alpha);
    // [E]
    float GetAlpha() const;

    // [E] Saves the platform state and the text layout.
    void SaveGState();
    // [E] Restores both; a restore without a save leaves the layout as it is.
    void RestoreGState();

    // [E] Each clip intersects the current one. Rectangles and regions are snapped outward to whole
    // device pixels; an empty region leaves nothing drawable.
    void Clip(const Rect& rect);
    void Clip(const Region& region);
    void Clip(const Path& path);
    // To the coverage of the SVG's raster, upright at its own rectangle; a raster without pixels
    // covers nothing.
    void Clip(std::shared_ptr<Svg> svg);
    // [E] Removes all clipping.
    void resetClip();
    Rect getClipBoundingBox() const;

    // Applied to the bound context without the draw-event check.
    void TranslateCTM(double dx, double dy);
    void RotateCTM(double radians);
    // [E]
    void scaleCTM(const Point& scale);
    // [E] The lengths of the current matrix's axes.
    Point getScale() const;
    // [E] The matrix's translation in points, measured from the bitmap's top-left corner.
    Point getOrigin() const;
    // [E] User-space to device-space conversions and back.
    Point localToDevice(const Point& point) const;
    Rect localToDevice(const Rect& rect) const;
    Point deviceToLocal(const Point& point) const;
    Rect deviceToLocal(const Rect& rect) const;
    // [E] The rectangle with its device-space edges aligned by the option.
    Rect deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options) const;

    // [E]
    void FillRect(const Rect& rect, const RGBAColor& color);
    void FrameRect(const Rect& rect, double lineWidth, const RGBAColor& color);
    // Clears the rectangle to transparent inside the clip.
    void ClearRect(const Rect& rect);
    // The antialiasing and line width stay set after the stroke.
    void StrokePath(Path& path, double lineWidth, RGBAColor color, AntiAliasMode mode);
    // Antialiased; the state is restored afterwards.
    void FillPath(Path& path, const RGBAColor& color);
    // [E] A linear gradient through the stops, left to right or bottom to top, padded beyond the first
    // and last stop; nothing for no stops.
    void FillGradient(const Rect& rect, const std::vector<GradientStop>& stops, bool horizontal);
    void FillGradient(const Rect& rect, double location1, const RGBAColor& color1, double location2,
                      const RGBAColor& color2, bool horizontal);
    void FillGradient(const Rect& rect, double location1, const RGBAColor& color1, double location2,
                      const RGBAColor& color2, double location3, const RGBAColor& color3, bool horizontal);

    // [E] Images are drawn upright. Nothing is drawn for an empty pointer or an image without
    // pixels. At a point the image keeps its own size; into a rectangle it is stretched to it.
    void DrawImage(std::shared_ptr<PngImage> image, const Point& p);
    void DrawImage(std::shared_ptr<PngImage> image, const Rect& rect);
    void DrawCGImage(CGImageRef image, const Rect& rect);
    // [E] Copies of the image side by side along the rectangle's top, from its left edge up to and
    // including its right edge, clipped to the rectangle.
    void TileImageHorizontal(std::shared_ptr<PngImage> image, Rect rect);

    // [E] A new bound context over the same pixels with this context's matrix and text layout and
    // no clip, for another thread to draw into a disjoint area of them.
    std::unique_ptr<DrawingContext> makeThreadLocalContextWithSameBacking(float scale);

    // Saves the state on construction and restores it on destruction; a context unbound by then
    // ends the process, since the failure cannot leave a destructor.
    class WithSavedState
    {
    public:
        explicit WithSavedState(DrawingContext& context);
        virtual ~WithSavedState();
        WithSavedState(const WithSavedState&) = delete;
        WithSavedState& operator=(const WithSavedState&) = delete;

    private:
        DrawingContext& fContext;
    };

    // Saves the platform state, translates by (tx, ty) and flips the y axis; the destructor
    // restores the state.
    class WithInvertedContext
    {
    public:
        WithInvertedContext(DrawingContext& context, double tx, double ty);
        virtual ~WithInvertedContext();
        WithInvertedContext(const WithInvertedContext&) = delete;
        WithInvertedContext& operator=(const WithInvertedContext&) = delete;

    private:
        DrawingContext& fContext;
    };

private:
    // Writes the message and throws unless the context is bound.
    void CheckDrawEvent() const;
    // The bound platform context after the draw-event check.
    CGContextRef BoundContext() const;
    // Restores the platform state and the layout saved with it.
    void RestoreState();

    std::unique_ptr<DrawingContextData> fData;
};

// Saves the state of the platform context and translates it by (tx, ty); the destructor restores
// the state.
class WithInvertedCGContext
{
public:
    WithInvertedCGContext(CGContextRef context, double tx, double ty);
    virtual ~WithInvertedCGContext();
    WithInvertedCGContext(const WithInvertedCGContext&) = delete;
    WithInvertedCGContext& operator=(const WithInvertedCGContext&) = delete;

private:
    CGContextRef fContext;
};

} // namespace Pellix
