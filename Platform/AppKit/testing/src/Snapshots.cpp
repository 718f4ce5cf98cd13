/*
 * Renders a window's content into premultiplied pixels for comparison with golden images. The
 * buffer is sized from the content view at the backing scale and filled with the window
 * background. Then each unhidden view is visited, parent before children: a view with a Metal
 * layer has its last presented frame stretched over its rectangle, and any other view draws itself
 * through a bitmap graphics context. A hidden view cuts off its whole subtree, and a Metal-layer
 * view with no frame yet adds nothing.
 */
#include <AppKitTesting/Snapshots.h>

#include <AppKit/NSGraphicsContext.h>
#include <CAPlatform/Layers.h>
#include <CoreGraphics/CGBitmapContext.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace AppKitTesting {

namespace {

uint8_t byteOf(double component)
{
    // Out-of-range components are clamped first, so 1.2 gives 255 and 0.5 gives 128 after
    // rounding.
    return uint8_t(std::lround(std::clamp(component, 0.0, 1.0) * 255));
}

// Source over destination, both premultiplied.
void blend(uint8_t* destination, const uint8_t* source)
{
    // Each channel keeps the destination times (255 minus source alpha), divided by 255 with
    // rounding. An opaque source replaces the destination; an all-zero source leaves 200 as
    // (200·255 + 127)/255 = 200.
    const unsigned keep = 255 - source[3];
    for (int channel = 0; channel < 4; ++channel) {
        destination[channel] = uint8_t(source[channel] + (destination[channel] * keep + 127) / 255);
    }
}

// The presented frame stretched over the pixel rectangle, nearest pixel.
void compose(GoldenImages::Pixels& into, const CAPlatform::PresentedFrame& frame, long left, long top,
             long width, long height)
{
    // Rows and columns are clipped to the buffer, so a rectangle lying partly off the image still
    // composes its visible part.
    for (long y = std::max(0L, top); y < std::min(long(into.height), top + height); ++y) {
        for (long x = std::max(0L, left); x < std::min(long(into.width), left + width); ++x) {
            // Each destination pixel maps back into the frame by proportion: a 200-pixel-wide
            // rectangle over a 100-pixel frame reads source column 7·100/200 = 3 at offset 7.
            const size_t sourceX = size_t((x - left) * long(frame.width) / width);
            const size_t sourceY = size_t((y - top) * long(frame.height) / height);
            blend(&into.bytes[(size_t(y) * into.width + size_t(x)) * 4],
                  &frame.pixels[(sourceY * frame.width + sourceX) * 4]);
        }
    }
}

void forEachShownView(NS::View* view, const std::function<void(NS::View*)>& visit)
{
    // Returning before the visit also skips every subview of a hidden view.
    if (view->isHidden()) {
        return;
    }
    visit(view);
    for (NS::View* subview : view->subviews()) {
        forEachShownView(subview, visit);
    }
}

// The view draws itself over the pixels, which run from the window base's top row down.
void drawView(GoldenImages::Pixels& into, NS::View* view, double scale)
{
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Little-endian 32-bit with alpha first lays each pixel out in memory as blue, green, red,
    // alpha, the same order that snapshot fills and compose blends.
    CGContextRef context =
        CGBitmapContextCreate(into.bytes.data(), into.width, into.height, 8, into.width * 4, space,
                              kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    const NS::Rect rect = view->convertRectToView(view->bounds(), nullptr);
    // Scaling comes before translating, so the translation is in points and the scale multiplies
    // the view's window-base origin too.
    CGContextScaleCTM(context, scale, scale);
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y);
    NS::GraphicsContext* graphics =
        NS::GraphicsContext::graphicsContextWithCGContext(context, view->isFlipped());
    // The current context is retained and put back afterwards, so drawing a snapshot in the middle
    // of other drawing leaves that drawing's context in place.
    NS::GraphicsContext* previous = NS::GraphicsContext::currentContext();
    if (previous != nullptr) {
        previous->retain();
    }
    NS::GraphicsContext::setCurrentContext(graphics);
    view->drawRect(view->bounds());
    NS::GraphicsContext::setCurrentContext(previous);
    if (previous != nullptr) {
        previous->release();
    }
    graphics->release();
    CGContextRelease(context);
}

} // namespace

GoldenImages::Pixels snapshot(NS::Window* window)
{
    const double scale = window->backingScaleFactor();
    const NS::Size content = window->contentView()->frame().size;
    GoldenImages::Pixels pixels;
    // Partial pixels round up: a width of 100.3 points at scale 2 gives 201 pixels.
    pixels.width = size_t(std::ceil(content.width * scale));
    pixels.height = size_t(std::ceil(content.height * scale));
    const NS::Color background = window->backgroundColor();
    // The fill is premultiplied by alpha and laid out in the buffer's blue, green, red, alpha
    // order.
    const uint8_t fill[4] = {byteOf(background.blue * background.alpha),
                             byteOf(background.green * background.alpha),
                             byteOf(background.red * background.alpha), byteOf(background.alpha)};
    pixels.bytes.resize(pixels.width * pixels.height * 4);
    for (size_t i = 0; i < pixels.width * pixels.height; ++i) {
        std::copy(fill, fill + 4, &pixels.bytes[i * 4]);
    }
    forEachShownView(window->contentView(), [&](NS::View* view) {
        const auto* layer = dynamic_cast<const CA::MetalLayer*>(view->layer());
        const auto frame = layer != nullptr ? CAPlatform::lastPresentedFrame(layer) : nullptr;
        if (layer == nullptr) {
            drawView(pixels, view, scale);
            return;
        }
        if (frame == nullptr || frame->width == 0 || frame->height == 0) {
            return;
        }
        // Window base coordinates run up from the bottom, pixel rows down from the top.
        const NS::Rect rect = view->convertRectToView(view->bounds(), nullptr);
        const long left = std::lround(rect.origin.x * scale);
        // Content height 300 with a view at y 0 that is 100 tall, at scale 2, gives top (300 − 0 −
        // 100)·2 = 400.
        const long top = std::lround((content.height - rect.origin.y - rect.size.height) * scale);
        const long width = std::lround(rect.size.width * scale);
        const long height = std::lround(rect.size.height * scale);
        // Empty rectangles are skipped, which also keeps compose from dividing by a zero width or
        // height.
        if (width > 0 && height > 0) {
            compose(pixels, *frame, left, top, width, height);
        }
    });
    return pixels;
}

} // namespace AppKitTesting
