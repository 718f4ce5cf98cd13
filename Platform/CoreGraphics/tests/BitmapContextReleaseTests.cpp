/*
 * Checks when CGBitmapContextCreateWithData hands the caller's memory to its release callback. The
 * callback must run only after the last context reference goes, and only once even while a
 * snapshot image is alive. It must never run when creation is refused.
 */
#include <CoreGraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const uint32_t kFormat = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

// What the release callback was given, call by call. It frees the memory, as an owner handing it to
// the context does, so a context touching it afterwards shows under the sanitizers.
struct Releases
{
    std::vector<void*> data;
    static void freeAndRecord(void* info, void* data)
    {
        static_cast<Releases*>(info)->data.push_back(data);
        std::free(data);
    }
};

TEST(BitmapContextWithData, TheCallbackGetsTheMemoryOnceTheLastReferenceGoes)
{
    Releases releases;
    // 4 x 2 pixels of 4 bytes, in rows of 16 bytes as passed below. The memory is zeroed so byte 0
    // can change only through drawing.
    void* memory = std::calloc(4 * 2, 4);
    CGContextRef context = CGBitmapContextCreateWithData(memory, 4, 2, 8, 16, nullptr, kFormat,
                                                         Releases::freeAndRecord, &releases);
    ASSERT_NE(context, nullptr);
    CGContextSetRGBFillColor(context, 0, 0, 1, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 4, 2));
    CGContextFlush(context);
    // Opaque blue in little-endian premultiplied BGRA puts 255 in byte 0.
    EXPECT_EQ(static_cast<const uint8_t*>(memory)[0], 255) << "drawn into the caller's memory";
    CGImageRef snapshot = CGBitmapContextCreateImage(context);

    // The extra retain means the first release leaves one reference, so the callback has to wait
    // for the second.
    CGContextRetain(context);
    CGContextRelease(context);
    EXPECT_TRUE(releases.data.empty()) << "released while still referenced";
    CGContextRelease(context);
    EXPECT_EQ(releases.data, std::vector<void*>{memory});
    // Releasing the snapshot after the memory is freed must not cause a second callback.
    CGImageRelease(snapshot);
    EXPECT_EQ(releases.data.size(), 1u);
}

TEST(BitmapContextWithData, ARefusedContextLeavesTheMemoryToTheCaller)
{
    struct Case
    {
        const char* name;
        size_t width, bytesPerRow;
        uint32_t info;
    };
    // 12 bytes per row is less than 4 pixels x 4 bytes, and the last case lacks the little-endian
    // byte order.
    const Case cases[] = {
        {"rows too short", 4, 12, kFormat},
        {"zero width", 0, 16, kFormat},
        {"another format", 4, 16, kCGImageAlphaPremultipliedFirst},
    };
    Releases releases;
    // The vector owns this memory. Any callback here would free its storage, so an empty record
    // shows every refusal left the memory alone.
    std::vector<uint8_t> memory(64);
    for (const Case& c : cases) {
        EXPECT_EQ(CGBitmapContextCreateWithData(memory.data(), c.width, 4, 8, c.bytesPerRow, nullptr, c.info,
                                                Releases::freeAndRecord, &releases),
                  nullptr)
            << c.name;
    }
    EXPECT_TRUE(releases.data.empty());
}

} // namespace
