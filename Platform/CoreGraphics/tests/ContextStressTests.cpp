#include "Bitmap.h"

#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace CoreGraphicsTests;

TEST(ContextStress, ContextsOnEightThreadsOverOneBufferFillDisjointStripesExactly)
{
    // Each thread has its own context over the shared memory and draws only into its stripe of
    // rows, one image shared by all included; the stripes must end exactly in their thread's last
    // colour.
    const size_t threads = 8, stripe = 16, width = 64, height = threads * stripe;
    std::vector<uint8_t> memory(width * 4 * height, 0);
    std::vector<uint8_t> blue(8 * stripe * 4);
    for (size_t i = 0; i < blue.size(); i += 4) {
        std::copy(kBlue.begin(), kBlue.end(), blue.begin() + std::ptrdiff_t(i));
    }
    CGImageRef image = CGPlatform::createImage(8, stripe, blue);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
            CGContextRef c =
                CGBitmapContextCreate(memory.data(), width, height, 8, width * 4, space,
                                      kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
            CGColorSpaceRelease(space);
            CGRect band = CGRectMake(0, CGFloat(t * stripe), width, stripe);
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                CGContextSaveGState(c);
                CGContextClipToRect(c, band);
                CGContextSetRGBFillColor(c, i % 2, 1 - i % 2, t % 2, 1);
                CGContextFillRect(c, CGRectMake(-10, -10, width + 20, height + 20));
                CGContextClearRect(c, CGRectMake(0, 0, 8, height));
                CGContextRestoreGState(c);
                CGContextDrawImage(c, CGRectMake(0, band.origin.y, 8, stripe), image);
            }
            CGContextRelease(c);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    CGImageRelease(image);
    // The last round (i = 199) fills red, with blue in the odd stripes, and its first 8 columns the
    // image's blue.
    for (size_t t = 0; t < threads; ++t) {
        const Pixel last{uint8_t(t % 2 ? 255 : 0), 0, 255, 255};
        size_t wrong = 0;
        for (size_t row = height - (t + 1) * stripe; row < height - t * stripe; ++row) {
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* p = memory.data() + (row * width + x) * 4;
                const Pixel expected = x < 8 ? kBlue : last;
                wrong += Pixel{p[0], p[1], p[2], p[3]} != expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << "stripe " << t;
    }
}

} // namespace
