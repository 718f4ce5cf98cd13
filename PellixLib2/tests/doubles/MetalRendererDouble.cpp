// The renderer's CPU double.

#include "MetalRendererDouble.h"

#include "UI/Metal/MetalUtils.h"
#include "UI/Region.h"

#include "Basics/SystemTime.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <Metal/MTLDevice.h>
#include <QuartzCoreTesting/Layers.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Pellix {

namespace {

// The context's matrix as the renderer sets it up: from its device space to points, y down for a
// flipped backing.
void initCGContext(CGContextRef context, CGSize sizeInDevicePixels, double scale, bool flipped)
{
    // Multiplying by the inverse of the current matrix resets it to identity, so setting up again
    // each frame does not stack transforms. When flipped, a point y of 10 at scale 2 on a
    // 200-pixel-high backing lands at device y 180, which is 20 pixels from the top.
    CGContextConcatCTM(context, CGAffineTransformInvert(CGContextGetCTM(context)));
    if (flipped) {
        CGContextTranslateCTM(context, 0, sizeInDevicePixels.height);
        CGContextScaleCTM(context, 1, -1);
    }
    CGContextScaleCTM(context, scale, scale);
}

// The extent in points whose pixels at the scale are exactly `pixels` (whole pixels: a drawable is
// never a fraction of one).
double pointsFor(double pixels, double scale)
{
    // Fractional pixels are dropped. If floating error makes points times scale slightly exceed
    // the pixel count, its ceiling would give one pixel too many; stepping down one representable
    // value at a time removes that excess.
    pixels = std::floor(pixels);
    double points = pixels / scale;
    while (std::ceil(points * scale) > pixels) {
        points = std::nextafter(points, 0.0);
    }
    return points;
}

// The backing's pixels the right way up, each multiplied by alpha.
QuartzCoreTesting::PresentedFrame frameOf(const ScrollableBuffer& backing, bool flipped, float alpha)
{
    QuartzCoreTesting::PresentedFrame frame;
    frame.width = static_cast<size_t>(backing.getPixelWidth());
    frame.height = static_cast<size_t>(backing.getPixelHeight());
    frame.scale = backing.getScale();
    frame.pixels.resize(frame.width * frame.height * 4);
    // Copies width × 4 bytes per row rather than getBytesPerRow, because source rows may be padded
    // to the alignment.
    const size_t rowBytes = frame.width * 4;
    for (size_t row = 0; row < frame.height; ++row) {
        // An unflipped backing stores its rows bottom-up, so they are read in reverse to make the
        // frame top-down.
        const size_t sourceRow = flipped ? row : frame.height - 1 - row;
        const unsigned char* source = backing.getPixels() + sourceRow * backing.getBytesPerRow();
        auto into = frame.pixels.begin() + static_cast<long>(row * rowBytes);
        // An opaque view, the common case, shows its backing as it is.
        if (alpha == 1.0f) {
            std::copy(source, source + rowBytes, into);
            continue;
        }
        // Every byte is scaled, alpha included, which keeps premultiplied pixels consistent, e.g.
        // 200 at alpha 0.5 becomes 100.
        std::transform(source, source + rowBytes, into, [alpha](unsigned char value) {
            return static_cast<unsigned char>(std::lround(value * alpha));
        });
    }
    return frame;
}

std::string urlString(NS::URL url)
{
    CFStringRef text = CFURLGetString(url);
    // Room for the longest UTF-8 form of the string, plus one byte for the terminator.
    std::vector<char> buffer(static_cast<size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(text),
                                                                                   kCFStringEncodingUTF8)) +
                             1);
    CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8);
    return buffer.data();
}

} // namespace

MetalRenderer::Impl::~Impl()
{
    CGContextRelease(context);
}

MetalRenderer::MetalRenderer(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}

MetalRenderer::~MetalRenderer() = default;

MetalRenderer* MetalRenderer::initWithMetalLayer(CA::MetalLayer* layer, NS::View*)
{
    // Returns null without a layer or a layer device. The layer is kept but not retained.
    if (layer == nullptr || layer->device() == nullptr) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->layer = layer;
    return new MetalRenderer(std::move(impl));
}

void MetalRenderer::setPreserveContentsOnResize(bool preserve)
{
    fImpl->preserveContents = preserve;
}

void MetalRenderer::updateBacking(CGSize drawableSize, double backingScaleFactor, CGColorSpaceRef colorSpace,
                                  bool isFlipped)
{
    // Each call makes a new buffer. A 201 by 100-pixel drawable at scale 2 gives about 100.5 by 50
    // points, which is 201 by 100 pixels again.
    const unsigned long long rowAlignment =
        MetalUtils::demandMetalDevice()->minimumLinearTextureAlignmentForPixelFormat(
            MTL::PixelFormatBGRA8Unorm);
    const CGSize points = CGSizeMake(pointsFor(drawableSize.width, backingScaleFactor),
                                     pointsFor(drawableSize.height, backingScaleFactor));
    auto backing = std::make_shared<ScrollableBuffer>(points, backingScaleFactor, rowAlignment);
    // With preserving on, the old contents are copied over the whole pixel area of the new buffer.
    if (fImpl->preserveContents && fImpl->backing) {
        backing->copy_viewport_from(*fImpl->backing,
                                    CGRectMake(0, 0, backing->getPixelWidth(), backing->getPixelHeight()));
    }
    CGContextRef context =
        CGBitmapContextCreate(backing->getPixels(), static_cast<size_t>(backing->getPixelWidth()),
                              static_cast<size_t>(backing->getPixelHeight()), 8, backing->getBytesPerRow(),
                              colorSpace, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    initCGContext(context, CGSizeMake(backing->getPixelWidth(), backing->getPixelHeight()),
                  backingScaleFactor, isFlipped);
    // The old context is released only after the new one is made over the new buffer.
    CGContextRelease(fImpl->context);
    fImpl->context = context;
    fImpl->backing = std::move(backing);
    fImpl->scale = backingScaleFactor;
    fImpl->flipped = isFlipped;
}

CGContextRef MetalRenderer::getGraphicsContext() const
{
    return fImpl->context;
}

void MetalRenderer::drawInMetalLayer(CA::MetalLayer* layer, MetalRendererClient* client)
{
    // With no backing, an empty backing or no client, a frame records nothing. Otherwise each
    // client call is recorded just before it is made.
    Impl& impl = *fImpl;
    if (!impl.backing || impl.backing->getPixelWidth() == 0 || impl.backing->getPixelHeight() == 0 ||
        client == nullptr) {
        return;
    }
    RenderTransactions transactions;
    impl.calls.push_back("isDirty");
    if (client->isDirty()) {
        impl.calls.push_back("preRenderCallback");
        client->preRenderCallback(nullptr, nullptr);
        // The matrix and clip are reset on every dirty frame, because drawIntoContext draws into
        // the same context each time.
        initCGContext(impl.context, CGSizeMake(impl.backing->getPixelWidth(), impl.backing->getPixelHeight()),
                      impl.scale, impl.flipped);
        CGContextResetClip(impl.context);
        CGContextSaveGState(impl.context);
        impl.calls.push_back("drawIntoContext");
        client->drawIntoContext(impl.context, impl.backing, nullptr, nullptr, &transactions);
        CGContextRestoreGState(impl.context);
    }
    // The largest texture budget the renderer gives a collector.
    LayerCollector collector(1023);
    Region region;
    impl.calls.push_back("collectLayers");
    client->collectLayers(&collector, &region);
    // Taking the calls erases the record for this collector's address, which a later frame's
    // collector may reuse. collected holds this frame's calls even when nothing was drawn.
    impl.collected = PaneDoubles::takeCollectCalls(collector);
    impl.calls.push_back("getMainTextureAlpha");
    const float alpha = client->getMainTextureAlpha();
    impl.calls.push_back("postRenderCallback");
    client->postRenderCallback(nullptr, nullptr, &transactions);
    impl.calls.push_back("present");
    QuartzCoreTesting::present(layer, frameOf(*impl.backing, impl.flipped, alpha));
    std::lock_guard lock(impl.durationLock);
    // The frame's GPU time is the test-set gpuDuration, stamped with the current time.
    impl.durations.push(impl.gpuDuration, GetSystemTime());
}

std::uint64_t MetalRenderer::getAverageCommandBufferDurationForStartTime(std::uint64_t startTime,
                                                                         std::uint64_t endTime)
{
    std::lock_guard lock(fImpl->durationLock);
    const auto samples = fImpl->durations.extractTimeRange(startTime, endTime);
    if (samples.empty()) {
        return 0;
    }
    // Integer mean of the samples in the range, truncated, e.g. 10 and 11 give 10; an empty range
    // gives 0.
    return std::accumulate(samples.begin(), samples.end(), std::uint64_t{0}) / samples.size();
}

void MetalRenderer::scrollViewport(CGRect viewport, CGSize amount)
{
    // The scroll is recorded even when there is no backing to move.
    fImpl->scrolls.push_back({viewport, amount});
    if (fImpl->backing) {
        fImpl->backing->scroll_viewport(viewport, amount);
    }
}

void MetalRenderer::doFrameCapture(NS::URL url)
{
    fImpl->frameCaptures.push_back(urlString(url));
}

} // namespace Pellix
