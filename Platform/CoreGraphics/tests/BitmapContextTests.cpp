/*
 * Tests bitmap contexts over Bitmap's buffers: the byte order of a fill, device y running up from
 * the last memory row, which memory layouts are refused, and that a snapshot is a copy. It also
 * covers what the graphics state saves and restores, and conversions between user and device
 * space.
 */
#include "Bitmap.h"

#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace CoreGraphicsTests;

// Exact comparisons: each transform checked must be the identity bit for bit.
void expectIdentity(const CGAffineTransform& t)
{
    EXPECT_EQ(t.a, 1);
    EXPECT_EQ(t.b, 0);
    EXPECT_EQ(t.c, 0);
    EXPECT_EQ(t.d, 1);
    EXPECT_EQ(t.tx, 0);
    EXPECT_EQ(t.ty, 0);
}

TEST(BitmapContext, AnOpaqueRedFillWritesBlueGreenRedAlpha)
{
    Bitmap bitmap(4, 4);
    bitmap.fill(CGRectMake(0, 0, 4, 4), 1, 0, 0);
    // Memory row 0 is device y = 3, the top row, and its bytes read blue, green, red, alpha.
    EXPECT_EQ(bitmap.atRow(0, 0), (Pixel{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(bitmap.count(kRed), 16u);
}

TEST(BitmapContext, DeviceYZeroIsTheLastMemoryRowAndTheCTMStartsAsIdentity)
{
    // 3 pixels take 12 bytes, so each 16-byte row has padding at offsets 12 to 15.
    Bitmap bitmap(3, 5, 16);
    expectIdentity(CGContextGetCTM(bitmap.context()));
    bitmap.fill(CGRectMake(0, 0, 3, 1), 1, 0, 0);
    // Device y 0 is memory row 4, the last of 5.
    EXPECT_EQ(bitmap.atRow(0, 4), kRed);
    EXPECT_EQ(bitmap.atRow(2, 4), kRed);
    EXPECT_EQ(bitmap.count(kRed), 3u);
    // The row's padding is the caller's.
    EXPECT_EQ(bitmap.bytes()[4 * 16 + 12], 0);

    EXPECT_EQ(CGBitmapContextGetWidth(bitmap.context()), 3u);
    EXPECT_EQ(CGBitmapContextGetHeight(bitmap.context()), 5u);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(bitmap.context()), 16u);
    EXPECT_EQ(CGBitmapContextGetData(bitmap.context()), bitmap.bytes());
    EXPECT_NE(CGBitmapContextGetColorSpace(bitmap.context()), nullptr);
}

TEST(BitmapContext, RefusesMemoryItCannotDrawInto)
{
    struct Case
    {
        const char* name;
        bool data;
        size_t width, height, bits, bytesPerRow;
        uint32_t info;
    };
    const uint32_t format = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
    // Besides null data and zero sizes, the refused cases are 16 bits per component, a byte order
    // other than 32-bit little-endian, rows shorter than width x 4 (12 < 16), and a row length
    // that is not a multiple of 4 (18).
    const Case cases[] = {
        {"no data", false, 4, 4, 8, 16, format},
        {"zero width", true, 0, 4, 8, 16, format},
        {"zero height", true, 4, 0, 8, 16, format},
        {"16 bits", true, 4, 4, 16, 16, format},
        {"big-endian order", true, 4, 4, 8, 16, kCGImageAlphaPremultipliedFirst},
        {"rows too short", true, 4, 4, 8, 12, format},
        {"rows not whole words", true, 4, 4, 8, 18, format},
    };
    std::vector<uint8_t> memory(1024);
    for (const Case& c : cases) {
        CGContextRef context = CGBitmapContextCreate(c.data ? memory.data() : nullptr, c.width, c.height,
                                                     c.bits, c.bytesPerRow, nullptr, c.info);
        EXPECT_EQ(context, nullptr) << c.name;
        // Releases whatever was created, so an unexpected success does not leak.
        CGContextRelease(context);
    }
}

TEST(BitmapContext, ASnapshotIgnoresLaterDrawing)
{
    Bitmap bitmap(2, 2);
    bitmap.fill(CGRectMake(0, 0, 2, 2), 1, 0, 0);
    CGImageRef snapshot = CGBitmapContextCreateImage(bitmap.context());
    bitmap.fill(CGRectMake(0, 0, 2, 2), 0, 1, 0);
    // A direct write into the buffer after the snapshot must not reach the snapshot either.
    bitmap.bytes()[0] = 7;
    ASSERT_EQ(CGImageGetWidth(snapshot), 2u);
    ASSERT_EQ(CGImageGetHeight(snapshot), 2u);
    const uint8_t* pixels = CGPlatform::imagePixels(snapshot);
    // Reads the image's four pixels as BGRA, from the image's own storage.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ((Pixel{pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]}), kRed);
    }
    CGImageRelease(snapshot);
}

TEST(GraphicsState, AlphaIsSavedAndRestoredAndAnUnbalancedRestoreIsHarmless)
{
    Bitmap bitmap(3, 1);
    CGContextRef c = bitmap.context();
    CGContextSetAlpha(c, 0.5);
    CGContextSaveGState(c);
    CGContextSetAlpha(c, 1);
    // The translation sends this fill to device x 1, drawn at alpha 1.
    CGContextTranslateCTM(c, 1, 0);
    bitmap.fill(CGRectMake(0, 0, 1, 1), 1, 1, 1);
    CGContextRestoreGState(c);
    // These two restores go beyond the one save and must leave the restored state as it is: alpha
    // 0.5 and the identity CTM.
    CGContextRestoreGState(c);
    CGContextRestoreGState(c);
    expectIdentity(CGContextGetCTM(c));
    bitmap.fill(CGRectMake(0, 0, 1, 1), 1, 1, 1);
    EXPECT_EQ(bitmap.at(1, 0), (Pixel{255, 255, 255, 255}));
    Pixel half = bitmap.at(0, 0);
    // Opaque white at alpha 0.5, premultiplied, gives about 128 in every channel, alpha included.
    for (uint8_t byte : half) {
        EXPECT_NEAR(byte, 128, 1);
    }
    // No fill reached x 2.
    EXPECT_EQ(bitmap.at(2, 0), kClear);
}

TEST(GraphicsState, TheTextMatrixIsNotPartOfTheState)
{
    Bitmap bitmap(1, 1);
    CGContextRef c = bitmap.context();
    expectIdentity(CGContextGetTextMatrix(c));
    CGContextSaveGState(c);
    CGContextSetTextMatrix(c, CGAffineTransformMake(1, 0, 0, -1, 3, 4));
    // Setting the text position overwrites the matrix's tx and ty, so 3, 4 become 5, 6. The
    // restore keeps all of it.
    CGContextSetTextPosition(c, 5, 6);
    CGContextRestoreGState(c);
    CGAffineTransform text = CGContextGetTextMatrix(c);
    EXPECT_EQ(text.d, -1);
    EXPECT_EQ(text.tx, 5);
    EXPECT_EQ(text.ty, 6);
    EXPECT_EQ(CGContextGetTextPosition(c).x, 5);
}

TEST(Conversions, ARotatedRectangleConvertsToItsCornersBoundingBox)
{
    Bitmap bitmap(1, 1);
    CGContextRef c = bitmap.context();
    CGContextTranslateCTM(c, 10, 20);
    CGContextRotateCTM(c, M_PI / 6);
    CGFloat cosine = std::cos(M_PI / 6), sine = std::sin(M_PI / 6);
    // Rotating 30 degrees about (10,20) sends (0,0) to (10,20), (4,0) to (10+4cos, 20+4sin) and
    // (0,2) to (10-2sin, 20+2cos). So the box starts at (9,20) and is about 4.46 by 3.73.
    CGRect device = CGContextConvertRectToDeviceSpace(c, CGRectMake(0, 0, 4, 2));
    EXPECT_NEAR(device.origin.x, 10 - 2 * sine, 1e-9);
    EXPECT_NEAR(device.origin.y, 20, 1e-9);
    EXPECT_NEAR(device.size.width, 4 * cosine + 2 * sine, 1e-9);
    EXPECT_NEAR(device.size.height, 4 * sine + 2 * cosine, 1e-9);

    CGPoint corner = CGContextConvertPointToDeviceSpace(c, CGPointMake(4, 0));
    EXPECT_NEAR(corner.x, 10 + 4 * cosine, 1e-9);
    EXPECT_NEAR(corner.y, 20 + 4 * sine, 1e-9);
    CGPoint back = CGContextConvertPointToUserSpace(c, corner);
    EXPECT_NEAR(back.x, 4, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    // A zero-size rectangle at the translation maps back to the user origin.
    CGRect user = CGContextConvertRectToUserSpace(c, CGRectMake(10, 20, 0, 0));
    EXPECT_NEAR(user.origin.x, 0, 1e-9);
    EXPECT_NEAR(user.origin.y, 0, 1e-9);
}

} // namespace
