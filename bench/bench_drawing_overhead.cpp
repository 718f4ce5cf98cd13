// drawing_overhead: CoreGraphics calls on a 1024 x 768 point bitmap context at scales 1 and 2,
// against raw cairo on the same memory with the same matrix: 10,000 16 x 16 fills, opaque and at
// alpha 0.5; filling and stroking a 64-point star; 1,000 draws of a 64 x 64 image; 1,000 three-stop
// linear gradients over 256 x 256; 20 fills through a mask clip. The context_ rows do the same
// through the UI library's DrawingContext on a flipped scratch context, as views and layers draw,
// with a fill clipped to a region of 20 rectangles and 20 fills clipped to an SVG image. Printed
// without goal: the work is cairo's on both sides, and what lies between is mostly the CoreGraphics
// stand-in.

#include "BenchmarkReport.h"

#include "UI/DrawingContext.h"
#include "UI/Metal/ScrollableBuffer.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/Region.h"
#include "UI/ScratchDrawingContext.h"
#include "UI/Svg.h"

#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>
#include <CoreGraphics/CoreGraphics.h>
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Canvas size in points; the pixel buffers are scaled, so at scale 2 a buffer is 2048 x 1536
// pixels of 4 bytes, 12,582,912 bytes.
constexpr int kWidth = 1024, kHeight = 768;

// The memory of one context at a scale, with a CG context and a cairo context over it; both map a
// point to the same pixels (y up, scaled).
class Target
{
public:
    // fPixels is declared before fSurface and fCairo, so the buffer exists before cairo wraps it;
    // the CG context is made in the body over the same bytes and row stride.
    explicit Target(int scale)
        : fScale(scale), fPixels(size_t(kWidth * scale) * (kHeight * scale) * 4),
          fSurface(cairo_image_surface_create_for_data(fPixels.data(), CAIRO_FORMAT_ARGB32, kWidth * scale,
                                                       kHeight * scale, kWidth * scale * 4)),
          fCairo(cairo_create(fSurface))
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        fContext = CGBitmapContextCreate(fPixels.data(), size_t(kWidth * scale), size_t(kHeight * scale), 8,
                                         size_t(kWidth * scale * 4), space,
                                         kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
        CGColorSpaceRelease(space);
        // Only scales the CG side: its bitmap context already has y up, so a point maps to scale
        // times its coordinates.
        CGContextScaleCTM(fContext, scale, scale);
        cairo_matrix_t matrix;
        // Gives cairo the same y-up mapping: x' = scale·x, y' = kHeight·scale − scale·y. At scale
        // 2 the point (0, 0) lands on pixel row 1536, the bottom edge, and (0, 768) on row 0.
        cairo_matrix_init(&matrix, scale, 0, 0, -scale, 0, kHeight * scale);
        cairo_set_matrix(fCairo, &matrix);
    }
    ~Target()
    {
        CGContextRelease(fContext);
        cairo_destroy(fCairo);
        cairo_surface_destroy(fSurface);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    CGContextRef context() const { return fContext; }
    cairo_t* cairo() const { return fCairo; }

private:
    int fScale;
    std::vector<uint8_t> fPixels;
    cairo_surface_t* fSurface;
    cairo_t* fCairo;
    CGContextRef fContext;
};

// 64 vertices alternating radius 300 (even i) and 120 (odd i) around (512, 384), a step of π/32
// each, so they close the full circle; i = 0 gives (812, 384).
std::vector<CGPoint> starPoints()
{
    std::vector<CGPoint> points;
    for (int i = 0; i < 64; ++i) {
        double radius = i % 2 ? 120 : 300;
        double angle = i * M_PI / 32;
        points.push_back(CGPointMake(512 + radius * std::cos(angle), 384 + radius * std::sin(angle)));
    }
    return points;
}

// Pixel n gets alpha n mod 256 and colour bytes of alpha/2, alpha and alpha/3, each at most the
// alpha byte as premultiplied ARGB32 requires; pixel 200 gives 100, 200, 66, 200.
std::vector<uint8_t> imagePixels(int side)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        uint8_t alpha = uint8_t(i / 4 % 256);
        pixels[i] = uint8_t(alpha / 2);
        pixels[i + 1] = alpha;
        pixels[i + 2] = uint8_t(alpha / 3);
        pixels[i + 3] = alpha;
    }
    return pixels;
}

// One Target per registered benchmark, sized by the scale argument, so drawing state set by one
// benchmark does not carry into another; iterations keep drawing over the same pixels.
void run(benchmark::State& state, const std::function<void(const Target&)>& draw)
{
    Target target(int(state.range(0)));
    for (auto _ : state) {
        draw(target);
    }
}

// Colour and alpha are set once on the context's state; the peer instead folds alpha into each
// source colour, which paints the same.
void fillRectsOurs(const Target& t, double alpha)
{
    CGContextSetRGBFillColor(t.context(), 0.2, 0.4, 0.6, 1);
    CGContextSetAlpha(t.context(), alpha);
    for (int i = 0; i < 10000; ++i) {
        // The moduli keep every rectangle inside the canvas: x stays under 1000 and y under 750,
        // so 16-point squares end by 1015 and 765. For i = 150 the square sits at (50, 450).
        CGContextFillRect(t.context(), CGRectMake(i * 7 % 1000, i * 13 % 750, 16, 16));
    }
}

void fillRectsPeer(cairo_t* cairo, double alpha)
{
    for (int i = 0; i < 10000; ++i) {
        cairo_set_source_rgba(cairo, 0.2, 0.4, 0.6, alpha);
        cairo_rectangle(cairo, i * 7 % 1000, i * 13 % 750, 16, 16);
        cairo_fill(cairo);
    }
}

// Both sides trace the same outline from starPoints with the default one-point width; the CG side
// keeps its default black fill and stroke colour, which the peer sets explicitly.
void starOurs(const Target& t, bool stroke)
{
    std::vector<CGPoint> points = starPoints();
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, points[0].x, points[0].y);
    for (const CGPoint& p : points) {
        CGPathAddLineToPoint(path, nullptr, p.x, p.y);
    }
    CGPathCloseSubpath(path);
    // Adding the path hands its geometry to the context's current path, so the path object can be
    // released before filling or stroking.
    CGContextAddPath(t.context(), path);
    CGPathRelease(path);
    if (stroke) {
        CGContextStrokePath(t.context());
    } else {
        CGContextFillPath(t.context());
    }
}

void starPeer(cairo_t* cairo, bool stroke)
{
    std::vector<CGPoint> points = starPoints();
    cairo_move_to(cairo, points[0].x, points[0].y);
    for (const CGPoint& p : points) {
        cairo_line_to(cairo, p.x, p.y);
    }
    cairo_close_path(cairo);
    cairo_set_source_rgba(cairo, 0, 0, 0, 1);
    if (stroke) {
        cairo_stroke(cairo);
    } else {
        cairo_fill(cairo);
    }
}

void imagesOurs(const Target& t, CGImageRef image)
{
    for (int i = 0; i < 1000; ++i) {
        CGContextDrawImage(t.context(), CGRectMake(i * 37 % 960, i * 53 % 700, 64, 64), image);
    }
}

// CG draws an image upright in y-up space, first row at the top, so the peer flips each draw to
// match.
void imagesPeer(const Target& t, cairo_surface_t* image)
{
    for (int i = 0; i < 1000; ++i) {
        double x = i * 37 % 960, y = i * 53 % 700;
        cairo_save(t.cairo());
        cairo_rectangle(t.cairo(), x, y, 64, 64);
        cairo_clip(t.cairo());
        // Moving to the top edge and negating y puts surface row 0 at y + 64 and row 63 at y + 1;
        // the clip keeps the paint to the 64 x 64 square. Positions stay inside the canvas: 959 +
        // 64 = 1023.
        cairo_translate(t.cairo(), x, y + 64);
        cairo_scale(t.cairo(), 1, -1);
        cairo_set_source_surface(t.cairo(), image, 0, 0);
        cairo_paint(t.cairo());
        cairo_restore(t.cairo());
    }
}

// Three RGBA stops, red, green and blue, at locations 0, 0.5 and 1; both sides read them, four
// components per stop.
const CGFloat kStops[] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
const CGFloat kLocations[] = {0, 0.5, 1};

void gradientsOurs(const Target& t, CGGradientRef gradient)
{
    for (int i = 0; i < 1000; ++i) {
        CGFloat x = i * 37 % 700, y = i * 53 % 500;
        CGContextSaveGState(t.context());
        // The clip bounds the gradient, which the two flags extend past its start and end to fill
        // the whole square; the saved state drops the clip before the next square.
        CGContextClipToRect(t.context(), CGRectMake(x, y, 256, 256));
        CGContextDrawLinearGradient(t.context(), gradient, CGPointMake(x, y), CGPointMake(x, y + 256),
                                    kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
        CGContextRestoreGState(t.context());
    }
}

void gradientsPeer(cairo_t* cairo)
{
    for (int i = 0; i < 1000; ++i) {
        double x = i * 37 % 700, y = i * 53 % 500;
        // The peer builds its pattern every iteration, whereas the CG gradient object is made once
        // in Images.
        cairo_pattern_t* pattern = cairo_pattern_create_linear(x, y, x, y + 256);
        for (int s = 0; s < 3; ++s) {
            cairo_pattern_add_color_stop_rgba(pattern, kLocations[s], kStops[4 * s], kStops[4 * s + 1],
                                              kStops[4 * s + 2], kStops[4 * s + 3]);
        }
        // Padding reproduces the CG flags that paint beyond the first and last stops.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_save(cairo);
        cairo_rectangle(cairo, x, y, 256, 256);
        cairo_clip(cairo);
        cairo_set_source(cairo, pattern);
        cairo_paint(cairo);
        cairo_restore(cairo);
        cairo_pattern_destroy(pattern);
    }
}

void maskedOurs(const Target& t, CGImageRef mask)
{
    CGContextSaveGState(t.context());
    // The 64 x 64 image is stretched over 512 x 512 points at (100, 100); the 20 squares drift
    // from (100, 100) to (176, 157), all inside it.
    CGContextClipToMask(t.context(), CGRectMake(100, 100, 512, 512), mask);
    for (int i = 0; i < 20; ++i) {
        CGContextFillRect(t.context(), CGRectMake(100 + i * 4, 100 + i * 3, 64, 64));
    }
    CGContextRestoreGState(t.context());
}

void maskedPeer(const Target& t, cairo_surface_t* mask)
{
    cairo_save(t.cairo());
    cairo_rectangle(t.cairo(), 100, 100, 512, 512);
    cairo_clip(t.cairo());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask);
    cairo_matrix_t toMask;
    cairo_get_matrix(t.cairo(), &toMask);
    cairo_matrix_t maskToUser;
    // Maps mask pixel (u, v) to the user point (100 + 8u, 612 − 8v), so the image stands upright
    // in the y-up space as CG draws it: row 0 at the top, 612.
    cairo_matrix_init(&maskToUser, 512.0 / 64, 0, 0, -512.0 / 64, 100, 612);
    // cairo_matrix_multiply applies its first operand first, so the product takes a mask pixel
    // through user space to device space; inverting gives device to mask, which the pattern needs
    // because the mask is applied with an identity CTM. At scale 2 pixel (0, 0) reaches device
    // (200, 312).
    cairo_matrix_multiply(&toMask, &maskToUser, &toMask);
    cairo_matrix_invert(&toMask);
    cairo_pattern_set_matrix(pattern, &toMask);
    for (int i = 0; i < 20; ++i) {
        // Filling into a group and popping it to the source makes the square's coverage the
        // source, which cairo_mask then lets through only where the pattern has alpha.
        cairo_push_group(t.cairo());
        cairo_set_source_rgba(t.cairo(), 0, 0, 0, 1);
        cairo_rectangle(t.cairo(), 100 + i * 4, 100 + i * 3, 64, 64);
        cairo_fill(t.cairo());
        cairo_pop_group_to_source(t.cairo());
        cairo_save(t.cairo());
        // With identity, user space is device space, so the pattern matrix set above is read as
        // device to mask.
        cairo_identity_matrix(t.cairo());
        cairo_mask(t.cairo(), pattern);
        cairo_restore(t.cairo());
    }
    cairo_pattern_destroy(pattern);
    cairo_restore(t.cairo());
}

struct Images
{
    // pixels is declared first so the buffer is filled before the image and the cairo surface that
    // use it are made; the surface's stride is 64 × 4 = 256 bytes.
    Images()
        : pixels(imagePixels(64)), image(CGPlatform::createImage(64, 64, pixels)),
          surface(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, 64, 64, 256))
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        gradient = CGGradientCreateWithColorComponents(space, kStops, kLocations, 3);
        CGColorSpaceRelease(space);
    }
    std::vector<uint8_t> pixels;
    CGImageRef image;
    cairo_surface_t* surface;
    CGGradientRef gradient;
};

const Images& images()
{
    // Built on first use and kept for the rest of the run, shared by every benchmark at both
    // scales.
    static const Images shared;
    return shared;
}

// A flipped scratch context over a pixel buffer at a scale, and a cairo context over the same
// pixels whose user space is the scratch context's: points, y down from the top.
class ContextTarget
{
public:
    // fPixels comes first so the buffer exists before the scratch context and the cairo surface
    // are placed over it; the surface takes its stride from the buffer.
    explicit ContextTarget(int scale)
        : fPixels(std::make_shared<ScrollableBuffer>(CGSizeMake(kWidth, kHeight), scale, 64)),
          fContext(fPixels, true, colorSpace(), scale),
          fSurface(cairo_image_surface_create_for_data(fPixels->getPixels(), CAIRO_FORMAT_ARGB32,
                                                       kWidth * scale, kHeight * scale,
                                                       int(fPixels->getBytesPerRow()))),
          fCairo(cairo_create(fSurface)), fScale(scale)
    {
        // Only scales, with no flip: cairo's y already runs down, matching the flipped scratch
        // context, so both sides take the same point coordinates.
        cairo_scale(fCairo, scale, scale);
    }
    ~ContextTarget()
    {
        cairo_destroy(fCairo);
        cairo_surface_destroy(fSurface);
    }
    ContextTarget(const ContextTarget&) = delete;
    ContextTarget& operator=(const ContextTarget&) = delete;

    Pellix::DrawingContext& context() { return fContext; }
    cairo_t* cairo() const { return fCairo; }
    int scale() const { return fScale; }

private:
    // One colour space made on first call and kept, shared by every ContextTarget.
    static CGColorSpaceRef colorSpace()
    {
        static CGColorSpaceRef sSpace = CGColorSpaceCreateDeviceRGB();
        return sSpace;
    }

    std::shared_ptr<ScrollableBuffer> fPixels;
    Pellix::ScratchDrawingContext fContext;
    cairo_surface_t* fSurface;
    cairo_t* fCairo;
    int fScale;
};

void runContext(benchmark::State& state, const std::function<void(ContextTarget&)>& draw)
{
    ContextTarget target(int(state.range(0)));
    for (auto _ : state) {
        draw(target);
    }
}

const Pellix::RGBAColor kFill{0.2, 0.4, 0.6, 1};

// Alpha is set once on the context, and the fills use the opaque kFill at the same positions as
// fillRectsPeer, now in y-down space.
void contextFillRects(ContextTarget& t, float alpha)
{
    t.context().SetAlpha(alpha);
    for (int i = 0; i < 10000; ++i) {
        t.context().FillRect({{double(i * 7 % 1000), double(i * 13 % 750)}, 16, 16}, kFill);
    }
}

void contextStar(ContextTarget& t, bool stroke)
{
    std::vector<CGPoint> points = starPoints();
    Pellix::Path star;
    star.CreateSubpath(points[0].x, points[0].y);
    for (const CGPoint& p : points) {
        star.AddLine(p.x, p.y);
    }
    star.CloseSubpath();
    if (stroke) {
        t.context().StrokePath(star, 1, {0, 0, 0, 1}, Pellix::DrawingContext::kAntiAliasOn);
    } else {
        t.context().FillPath(star, {0, 0, 0, 1});
    }
}

// Same positions as imagesPeerDown, each a 64 x 64 draw at its top-left corner in y-down space.
void contextImages(ContextTarget& t, const std::shared_ptr<Pellix::PngImage>& image)
{
    for (int i = 0; i < 1000; ++i) {
        t.context().DrawImage(image, Pellix::Point{double(i * 37 % 960), double(i * 53 % 700)});
    }
}

// Upright in y-down space: the image's first row at the top.
void imagesPeerDown(cairo_t* cairo, cairo_surface_t* image)
{
    // In y-down space the surface's row 0 already lands at the top, so no flip is needed, unlike
    // imagesPeer.
    for (int i = 0; i < 1000; ++i) {
        double x = i * 37 % 960, y = i * 53 % 700;
        cairo_save(cairo);
        cairo_rectangle(cairo, x, y, 64, 64);
        cairo_clip(cairo);
        cairo_set_source_surface(cairo, image, x, y);
        cairo_paint(cairo);
        cairo_restore(cairo);
    }
}

void contextGradients(ContextTarget& t)
{
    const std::vector<Pellix::DrawingContext::GradientStop> stops = {
        {{1, 0, 0, 1}, 0}, {{0, 1, 0, 1}, 0.5}, {{0, 0, 1, 1}, 1}};
    for (int i = 0; i < 1000; ++i) {
        // Same 256 x 256 squares and positions as gradientsPeer, with stops matching kStops and
        // kLocations.
        t.context().FillGradient({{double(i * 37 % 700), double(i * 53 % 500)}, 256, 256}, stops, false);
    }
}

// Squares step 50 points in x and are 40 wide, so none overlap; y wraps below 700, as i = 19 gives
// (950, 3).
std::vector<Pellix::Rect> twentyRects()
{
    std::vector<Pellix::Rect> rects;
    for (int i = 0; i < 20; ++i) {
        rects.push_back({{i * 50.0, double(i * 37 % 700)}, 40, 40});
    }
    return rects;
}

void contextRegionClip(ContextTarget& t, const Pellix::Region& region)
{
    // saved is scoped to this call, so the clip applies only to this fill, as the peer's save and
    // restore pair does.
    Pellix::DrawingContext::WithSavedState saved(t.context());
    t.context().Clip(region);
    t.context().FillRect({{0, 0}, kWidth, kHeight}, kFill);
}

void regionClipPeer(cairo_t* cairo)
{
    cairo_save(cairo);
    // With no overlaps the twenty rectangles in one path clip to their union, the same area as the
    // region.
    for (const Pellix::Rect& rect : twentyRects()) {
        cairo_rectangle(cairo, rect.origin.x, rect.origin.y, rect.width, rect.height);
    }
    cairo_clip(cairo);
    cairo_set_source_rgba(cairo, 0.2, 0.4, 0.6, 1);
    cairo_rectangle(cairo, 0, 0, kWidth, kHeight);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

// A 64 x 64 SVG image of a translucent disc, found through a main bundle of its own and fitted to
// 512 x 512 points; one image per scale, since each keeps the raster it was first drawn at.
class SvgMask
{
public:
    // mkdtemp replaces the X's with a unique name and creates the folder, returning null on
    // failure, which aborts since no mask could be found.
    SvgMask()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "drawing-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        fFolder = pattern;
        const std::filesystem::path resources =
            std::filesystem::path(fFolder) / "Bench.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        std::ofstream(resources / "disc.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
               "<circle cx='32' cy='32' r='30' fill-opacity='0.6'/></svg>";
        // The bundle is pointed at the temporary app before the images are made, so looking up
        // "disc" finds the file written above.
        CoreFoundationTesting::setMainBundle((std::filesystem::path(fFolder) / "Bench.app").string());
        for (std::shared_ptr<Pellix::Svg>& svg : fSvgs) {
            svg = std::make_shared<Pellix::Svg>(UString(L"disc"), Pellix::Size{512, 512});
        }
    }
    // The folder lives as long as the object; through svgMask that is to program exit.
    ~SvgMask() { std::filesystem::remove_all(fFolder); }
    SvgMask(const SvgMask&) = delete;
    SvgMask& operator=(const SvgMask&) = delete;

    // Scale must be 1 or 2, the only arguments registered, which index the two images.
    const std::shared_ptr<Pellix::Svg>& svg(int scale) const { return fSvgs[scale - 1]; }

private:
    std::string fFolder;
    std::shared_ptr<Pellix::Svg> fSvgs[2];
};

const SvgMask& svgMask()
{
    // Built on first use, by either side of the SVG row.
    static const SvgMask shared;
    return shared;
}

void contextSvgClip(ContextTarget& t)
{
    Pellix::DrawingContext::WithSavedState saved(t.context());
    // The fills at (4i, 3i) after this move land where svgClipPeer puts them.
    t.context().TranslateCTM(100, 100);
    t.context().Clip(svgMask().svg(t.scale()));
    for (int i = 0; i < 20; ++i) {
        t.context().FillRect({{i * 4.0, i * 3.0}, 64, 64}, {0, 0, 0, 1});
    }
}

// The same fills composited through the raster the context clips to, placed in device pixels.
void svgClipPeer(ContextTarget& t)
{
    // The raster the context clips to, taken at this context's scale; its width gives the mask's
    // pixel side and stride.
    CGImageRef raster =
        Pellix::GetCGImage(Pellix::PngImage::GetPngFromSvg(svgMask().svg(t.scale()), t.context()));
    const int side = int(CGImageGetWidth(raster));
    cairo_surface_t* mask = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(CGPlatform::imagePixels(raster)), CAIRO_FORMAT_ARGB32, side, side, side * 4);
    cairo_t* cairo = t.cairo();
    cairo_save(cairo);
    cairo_translate(cairo, 100, 100);
    cairo_rectangle(cairo, 0, 0, 512, 512);
    // Clips to the 512 x 512 point area the SVG image is fitted to, after the same move to (100,
    // 100).
    cairo_clip(cairo);
    for (int i = 0; i < 20; ++i) {
        cairo_push_group(cairo);
        cairo_set_source_rgba(cairo, 0, 0, 0, 1);
        cairo_rectangle(cairo, i * 4.0, i * 3.0, 64, 64);
        cairo_fill(cairo);
        cairo_pop_group_to_source(cairo);
        cairo_save(cairo);
        cairo_identity_matrix(cairo);
        // With identity, the offset is in device pixels, so at scale 2 the mask sits at (200,
        // 200), the device position of the point (100, 100).
        cairo_mask_surface(cairo, mask, 100.0 * t.scale(), 100.0 * t.scale());
        cairo_restore(cairo);
    }
    cairo_restore(cairo);
    cairo_surface_destroy(mask);
}

} // namespace

// Registers both sides of a row at scales 1 and 2, which run reads from state.range(0); the lambda
// reaches run through BENCHMARK_CAPTURE, and the rows are named drawing_overhead/ours/<row> and
// drawing_overhead/peer/<row>.
#define DRAWING_PAIR(row, ours, peer)                                                                        \
    BENCHMARK_CAPTURE(run, row##_ours, ours)->Name("drawing_overhead/ours/" #row)->Arg(1)->Arg(2);           \
    BENCHMARK_CAPTURE(run, row##_peer, peer)->Name("drawing_overhead/peer/" #row)->Arg(1)->Arg(2)

DRAWING_PAIR(
    fill_rect_opaque, [](const Target& t) { fillRectsOurs(t, 1); },
    [](const Target& t) { fillRectsPeer(t.cairo(), 1); });
DRAWING_PAIR(
    fill_rect_alpha, [](const Target& t) { fillRectsOurs(t, 0.5); },
    [](const Target& t) { fillRectsPeer(t.cairo(), 0.5); });
DRAWING_PAIR(
    fill_star, [](const Target& t) { starOurs(t, false); },
    [](const Target& t) { starPeer(t.cairo(), false); });
DRAWING_PAIR(
    stroke_star, [](const Target& t) { starOurs(t, true); },
    [](const Target& t) { starPeer(t.cairo(), true); });
DRAWING_PAIR(
    draw_image, [](const Target& t) { imagesOurs(t, images().image); },
    [](const Target& t) { imagesPeer(t, images().surface); });
DRAWING_PAIR(
    gradient, [](const Target& t) { gradientsOurs(t, images().gradient); },
    [](const Target& t) { gradientsPeer(t.cairo()); });
DRAWING_PAIR(
    mask_clip_fill, [](const Target& t) { maskedOurs(t, images().image); },
    [](const Target& t) { maskedPeer(t, images().surface); });

// Like DRAWING_PAIR, but through runContext and ContextTarget, with names prefixed context_.
#define CONTEXT_PAIR(row, ours, peer)                                                                        \
    BENCHMARK_CAPTURE(runContext, row##_ours, ours)                                                          \
        ->Name("drawing_overhead/ours/context_" #row)                                                        \
        ->Arg(1)                                                                                             \
        ->Arg(2);                                                                                            \
    BENCHMARK_CAPTURE(runContext, row##_peer, peer)                                                          \
        ->Name("drawing_overhead/peer/context_" #row)                                                        \
        ->Arg(1)                                                                                             \
        ->Arg(2)

CONTEXT_PAIR(
    fill_rect_opaque, [](ContextTarget& t) { contextFillRects(t, 1); },
    [](ContextTarget& t) { fillRectsPeer(t.cairo(), 1); });
CONTEXT_PAIR(
    fill_rect_alpha, [](ContextTarget& t) { contextFillRects(t, 0.5); },
    [](ContextTarget& t) { fillRectsPeer(t.cairo(), 0.5); });
CONTEXT_PAIR(
    fill_star, [](ContextTarget& t) { contextStar(t, false); },
    [](ContextTarget& t) { starPeer(t.cairo(), false); });
CONTEXT_PAIR(
    stroke_star, [](ContextTarget& t) { contextStar(t, true); },
    [](ContextTarget& t) { starPeer(t.cairo(), true); });
CONTEXT_PAIR(
    draw_image,
    [](ContextTarget& t) {
        // Converted once from the shared CG image on first call and reused at both scales.
        static const std::shared_ptr<Pellix::PngImage> image =
            Pellix::PngImage::GetPngFromCGImage(images().image);
        contextImages(t, image);
    },
    [](ContextTarget& t) { imagesPeerDown(t.cairo(), images().surface); });
CONTEXT_PAIR(gradient, contextGradients, [](ContextTarget& t) { gradientsPeer(t.cairo()); });
CONTEXT_PAIR(
    region_clip_fill,
    [](ContextTarget& t) {
        // Built once from the twenty rectangles the peer clips to, through a lambda run at first
        // use.
        static const Pellix::Region region = [] {
            Pellix::Region twenty;
            twenty.Set(twentyRects());
            return twenty;
        }();
        contextRegionClip(t, region);
    },
    [](ContextTarget& t) { regionClipPeer(t.cairo()); });
CONTEXT_PAIR(svg_mask_clip_fill, contextSvgClip, svgClipPeer);

TIDE_BENCHMARK_MAIN();
