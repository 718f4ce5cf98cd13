// PNG files from outside, as image sources decode them. An image that decodes has sides of at most
// 16384 pixels, no colour byte above its alpha, and draws into a small context; data whose header
// does not read gives no image. No decode allocates more than the decoder's limit of 256 MiB, however
// small the file: a larger allocation fails the run.

#include <CGPlatform/Image.h>
#include <ImageIO/ImageIO.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "png_decode: %s\n", what);
    std::abort();
}

void check(CGImageRef image)
{
    size_t width = CGImageGetWidth(image);
    size_t height = CGImageGetHeight(image);
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        fail("image sides out of range");
    }
    // Rows of width x 4 bytes: the last pixel's bytes are the last the image holds.
    const uint8_t* pixels = CGPlatform::imagePixels(image);
    for (size_t i = 0; i < width * height * 4; i += 4) {
        uint8_t alpha = pixels[i + 3];
        if (pixels[i] > alpha || pixels[i + 1] > alpha || pixels[i + 2] > alpha) {
            fail("a colour above its alpha");
        }
    }
    std::vector<uint8_t> memory(64 * 64 * 4);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context =
        CGBitmapContextCreate(memory.data(), 64, 64, 8, 64 * 4, space,
                              kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    CGContextDrawImage(context, CGRectMake(0, 0, 64, 64), image);
    CGContextRelease(context);
}

} // namespace

// The decoder's limit and a little for the rest; libFuzzer's own default is its memory limit, which
// is far above any one image. The flag is added last, so it wins over the command line's.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char mallocLimit[] = "-malloc_limit_mb=320";
    arguments.push_back(mallocLimit);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    CGImageSourceRef source = CGImageSourceCreateWithData(bytes, nullptr);
    CFRelease(bytes);
    size_t count = CGImageSourceGetCount(source);
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    if (image && count != 1) {
        fail("an image from data whose header does not read");
    }
    if (image) {
        check(image);
    }
    CGImageRelease(image);
    CFRelease(source);
    return 0;
}
