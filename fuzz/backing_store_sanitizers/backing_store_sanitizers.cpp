// The backing store's blit sanitisers from outside bytes: viewports, offsets, texture sizes and
// origins of any value (negative, huge, not finite). Every YES of the scroll sanitiser describes
// source and destination regions inside the viewport; every YES of the blit sanitiser a region
// inside the texture; and scrolling a real store by any viewport and offset executes on the GPU
// without a validation error (a blit outside a texture is one).

#include "FuzzBytes.h"

#include "UI/Metal/MetalBackingStore.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>
#include <MetalTesting/Validation.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints the finding with its detail and aborts, which the fuzzer records as a crash of this
// input.
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "backing_store_sanitizers: %s %s\n", what, detail.c_str());
    std::abort();
}

class Bytes : public FuzzBytes
{
public:
    using FuzzBytes::FuzzBytes;
    // Reads eight bytes, the first as the most significant, with zeros once the input runs out:
    // bytes 01 02 and then the end give 0x0102000000000000.
    uint64_t word()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | byte();
        }
        return bits;
    }
    // Takes the 64 bits as a double as they stand, so NaN, infinities, subnormals, negative zero
    // and huge values all come up.
    double real()
    {
        const uint64_t bits = word();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A texture side from 1 to 64 pixels.
    unsigned long side() { return 1 + byte() % 64; }
};

// The device, colour space and validation log every input shares.
struct Device
{
    Device()
        : device(MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{})),
          colorSpace(CGColorSpaceCreateDeviceRGB())
    {}
    MTL::Device* device;
    CGColorSpaceRef colorSpace;
    MetalTesting::ValidationLog validation;
};

Device& shared()
{
    // Made on the first call and never deleted, so it lasts for every input of the process.
    static Device* const device = new Device();
    return *device;
}

std::string describe(double x, double y, double width, double height, double dx, double dy)
{
    char text[256];
    // %g prints NaN and infinities too, which these values often are.
    std::snprintf(text, sizeof text, "viewport (%g, %g, %g, %g) by (%g, %g)", x, y, width, height, dx, dy);
    return text;
}

// [begin, begin + extent) lies within the viewport's axis [start, start + length), the start being
// taken as 0 when negative and pixels counted whole.
bool insideAxis(unsigned long begin, unsigned long extent, double start, double length)
{
    // A negative start counts from 0: for start -3.5 and length 10 the region must end by 10, so
    // begin 0 with extent 10 passes and extent 11 fails.
    const double first = std::max(start, 0.0);
    return static_cast<double>(begin) >= std::floor(first) &&
           static_cast<double>(begin) + static_cast<double>(extent) <= first + length;
}

void scrollMeasurements(Bytes& in)
{
    // Braced initialisers evaluate left to right, so the bytes give x, y, width and height in that
    // order.
    const CGRect viewport{{in.real(), in.real()}, {in.real(), in.real()}};
    const CGPoint offset{in.real(), in.real()};
    MTL::Origin source{};
    MTL::Size size{};
    MTL::Origin destination{};
    // Only a YES carries regions to check; a refusal is always acceptable.
    if (!MetalBackingStore::sanitizeScrollMeasurementsForViewport(viewport, offset, source, size,
                                                                  destination)) {
        return;
    }
    // Source and destination must each fit the viewport on both axes, one slice deep at z 0.
    const bool inside = insideAxis(source.x, size.width, viewport.origin.x, viewport.size.width) &&
                        insideAxis(destination.x, size.width, viewport.origin.x, viewport.size.width) &&
                        insideAxis(source.y, size.height, viewport.origin.y, viewport.size.height) &&
                        insideAxis(destination.y, size.height, viewport.origin.y, viewport.size.height) &&
                        size.depth == 1 && source.z == 0 && destination.z == 0;
    if (!inside) {
        fail("scroll outside its viewport:",
             describe(viewport.origin.x, viewport.origin.y, viewport.size.width, viewport.size.height,
                      offset.x, offset.y));
    }
}

void blitMeasurements(Bytes& in, MetalBackingStore* storeObject)
{
    // Drains what each call autoreleases, such as the descriptor, before the next input.
    NS::AutoreleasePool pool;
    const unsigned long width = in.side();
    const unsigned long height = in.side();
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatBGRA8Unorm, width, height, false);
    Cocoa::scoped_objc<MTL::Texture> texture(shared().device->newTextureWithDescriptor(descriptor));
    // Origin and size come from full 64-bit words, so their sums can wrap.
    const MTL::Origin origin{in.word(), in.word(), 0};
    MTL::Size size{in.word(), in.word(), 1};
    if (!storeObject->sanitizeBlitMeasurementsForTexture(texture.get(), origin, size)) {
        return;
    }
    // The sizes are compared with width - origin.x only after origin.x < width holds, so the
    // subtraction cannot wrap: for width 64 and origin.x 60 the width may be at most 4.
    if (size.depth != 1 || origin.x >= width || origin.y >= height || size.width > width - origin.x ||
        size.height > height - origin.y) {
        fail("blit outside its texture:", std::to_string(origin.x) + "," + std::to_string(origin.y) +
                                              " size " + std::to_string(size.width) + "," +
                                              std::to_string(size.height));
    }
}

void scrollStore(Bytes& in)
{
    NS::AutoreleasePool pool;
    const CGSize points{static_cast<double>(in.side()), static_cast<double>(in.side())};
    // A store of 1 to 64 points a side at scale 1.0, new for each scroll.
    auto store = std::make_shared<BackingStore>(shared().device, points, 1.0, shared().colorSpace);
    const CGRect viewport{{in.real(), in.real()}, {in.real(), in.real()}};
    const CGPoint offset{in.real(), in.real()};
    MTL::CommandBuffer* commands = Pellix::MetalUtils::demandCommandQueue(shared().device)->commandBuffer();
    MetalBackingStore::scrollBackingStore(&store, viewport, offset, commands);
    // Waits for the GPU, so any validation error is in the log before it is read.
    MetalBackingStore::submitBufferSynchronously(commands);
    // Only violations the log does not expect count; the first one is reported.
    const std::vector<MetalTesting::Violation> violations = shared().validation.unexpected();
    if (!violations.empty()) {
        fail(violations.front().detail.c_str(),
             "scrolling " + std::to_string(points.width) + " x " + std::to_string(points.height) + " " +
                 describe(viewport.origin.x, viewport.origin.y, viewport.size.width, viewport.size.height,
                          offset.x, offset.y));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    // One store object for the whole process, made with no device; only its blit sanitiser is used
    // here.
    static MetalBackingStore* const storeObject =
        MetalBackingStore::alloc()->initWithDevice(nullptr, 1.0, nullptr, false);
    // Each step takes at least its selector byte, so the loop ends with the input.
    while (!in.empty()) {
        // The selector byte picks the scroll sanitiser, the blit sanitiser or a real store
        // scrolled on the GPU.
        switch (in.byte() % 3) {
        case 0:
            scrollMeasurements(in);
            break;
        case 1:
            blitMeasurements(in, storeObject);
            break;
        default:
            scrollStore(in);
            break;
        }
    }
    return 0;
}
