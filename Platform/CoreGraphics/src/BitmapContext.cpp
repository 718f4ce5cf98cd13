/*
 * Creates bitmap contexts over the caller's memory, answers their queries and snapshots their
 * pixels into images. Creation checks the format and sizes, then passes the memory to
 * Context::create, which wraps it in a cairo image surface. The variant taking a callback attaches
 * it to that surface as user data, so cairo runs it when the surface is finished. Retain, release,
 * synchronise and flush for contexts are defined here as well.
 */
#include <CoreGraphics/CGBitmapContext.h>

#include "Context.h"
#include "Image.h"

#include <cstring>
#include <memory>

using CGPlatform::Context;
using CGPlatform::objectOf;

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo)
{
    // cairo's ARGB32 in the machine's (little-endian) order is exactly this format.
    const uint32_t drawnFormat = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
    // Larger sizes are refused, so the int conversions in Context::create cannot overflow.
    const size_t largest = 32767;
    // Each row must hold width four-byte pixels and be a multiple of 4. For width 10 the minimum
    // is 40, so 40 or 44 pass and 42 fails.
    if (!data || width == 0 || height == 0 || width > largest || height > largest || bitsPerComponent != 8 ||
        bitmapInfo != drawnFormat || bytesPerRow < width * 4 || bytesPerRow % 4 != 0 ||
        bytesPerRow > size_t(INT32_MAX)) {
        return nullptr;
    }
    Context* context = Context::create(data, width, height, bytesPerRow, space);
    return context ? CGPlatform::refTo<CGContextRef>(context) : nullptr;
}

namespace {

// Everything releaseData needs to call the caller's callback. The surface's user data owns it
// until cairo hands it back.
struct DataRelease
{
    CGBitmapContextReleaseDataCallback callback;
    void* info;
    void* data;
};

// Only its address matters: it identifies the release record among the surface's user data.
const cairo_user_data_key_t kDataReleaseKey{};

// cairo calls this when the context's surface is finished: the last user of the memory is gone.
void releaseData(void* record)
{
    // Taking ownership frees the record once the callback has returned.
    std::unique_ptr<DataRelease> release(static_cast<DataRelease*>(record));
    release->callback(release->info, release->data);
}

} // namespace

CGContextRef CGBitmapContextCreateWithData(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                           size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo,
                                           CGBitmapContextReleaseDataCallback releaseCallback,
                                           void* releaseInfo)
{
    CGContextRef c =
        CGBitmapContextCreate(data, width, height, bitsPerComponent, bytesPerRow, space, bitmapInfo);
    // Without a context nothing is attached, so the memory stays the caller's. Without a callback
    // the plain context is returned as it is.
    if (!c || !releaseCallback) {
        return c;
    }
    auto release = std::make_unique<DataRelease>(DataRelease{releaseCallback, releaseInfo, data});
    // If attaching fails, `release` still owns the record and frees it on return. The context is
    // released with no callback attached, so the callback never runs.
    if (cairo_surface_set_user_data(objectOf<Context>(c)->surface(), &kDataReleaseKey, release.get(),
                                    releaseData) != CAIRO_STATUS_SUCCESS) {
        CGContextRelease(c);
        return nullptr;
    }
    // The surface now owns the record; giving it up here keeps it alive until releaseData.
    release.release();
    return c;
}

size_t CGBitmapContextGetWidth(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->width() : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->height() : 0;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->bytesPerRow() : 0;
}

void* CGBitmapContextGetData(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->data() : nullptr;
}

CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    return context ? context->colorSpace() : nullptr;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    if (!context) {
        return nullptr;
    }
    // A copy of the bytes themselves: they also change behind cairo's back.
    cairo_surface_flush(context->surface());
    // The copy is packed and leaves out row padding. Width 10 with 44 bytes per row copies 40
    // bytes from each row.
    size_t rowBytes = context->width() * 4;
    std::vector<uint8_t> pixels(rowBytes * context->height());
    const auto* rows = static_cast<const uint8_t*>(context->data());
    for (size_t row = 0; row < context->height(); ++row) {
        std::memcpy(pixels.data() + row * rowBytes, rows + row * context->bytesPerRow(), rowBytes);
    }
    // The image keeps its own packed pixels, so later drawing into the context does not reach it.
    return CGPlatform::refTo<CGImageRef>(
        new CGPlatform::Image(context->width(), context->height(), std::move(pixels)));
}

CGContextRef CGContextRetain(CGContextRef c)
{
    return CGPlatform::retainRef(c);
}

void CGContextRelease(CGContextRef c)
{
    CGPlatform::releaseRef(c);
}

void CGContextSynchronize(CGContextRef c)
{
    if (const Context* context = objectOf<Context>(c)) {
        cairo_surface_flush(context->surface());
    }
}

// Both calls only flush cairo's pending drawing into the memory.
void CGContextFlush(CGContextRef c)
{
    CGContextSynchronize(c);
}
