// The page-aligned pixel buffer: its geometry, clamped byte ranges and copies (the copy used to
// write outside both buffers for negative or out-of-range origins), and scrolling in place against
// a naive model.

#include "UI/Metal/ScrollableBuffer.h"

#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/VirtualMemory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// One row of the geometry table: the buffer's inputs (size in points, scale, row alignment in
// bytes) and the pixel dimensions, row stride and allocation they must produce.
struct GeometryCase
{
    CGSize size;
    double scale;
    unsigned long long alignment;
    double pixelWidth;
    double pixelHeight;
    unsigned long long bytesPerRow;
    unsigned long long allocation;
};

TEST(ScrollableBuffer, Geometry)
{
    // 100 × 50 at scale 2 is 200 × 100 pixels. Its 800 bytes per row round up to the 256-byte
    // alignment, giving 1024, and 1024 × 100 = 102400 bytes. A fractional width rounds up (10.1 →
    // 11, 33.4 × 3 = 100.2 → 101). The allocation rounds up to whole 4096-byte pages: 64 × 10 =
    // 640 becomes 4096, and 416 × 30 = 12480 becomes 16384. A zero width gives a zero stride and
    // no allocation, even with a nonzero height.
    const GeometryCase cases[] = {
        {{100, 50}, 2, 256, 200, 100, 1024, 102400},
        {{10.1, 10}, 1, 64, 11, 10, 64, 4096},
        {{33.4, 10}, 3, 16, 101, 30, 416, 16384},
        {{0, 0}, 2, 256, 0, 0, 0, 0},
        {{0, 10}, 1, 64, 0, 10, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        const ScrollableBuffer buffer(c.size, c.scale, c.alignment);
        EXPECT_EQ(buffer.getPixelWidth(), c.pixelWidth);
        EXPECT_EQ(buffer.getPixelHeight(), c.pixelHeight);
        EXPECT_EQ(buffer.getBytesPerRow(), c.bytesPerRow);
        // Four bytes per pixel, so the stride in pixels counts the row padding too: 1024 bytes is
        // 256 pixels for a 200-pixel row.
        EXPECT_EQ(buffer.getPixelsPerRow(), c.bytesPerRow / 4);
        EXPECT_EQ(buffer.getAllocationSize(), c.allocation);
        EXPECT_EQ(buffer.getSizeInBytes(), c.allocation);
        // The static helper must agree with the instance, so memory can be sized before any buffer
        // is built.
        EXPECT_EQ(ScrollableBuffer::GetAllocationSize(c.size, c.scale, c.alignment), c.allocation);
        // Pixels are null exactly when nothing was allocated.
        EXPECT_EQ(buffer.getPixels() == nullptr, c.allocation == 0);
    }
}

TEST(ScrollableBuffer, AZeroSizedBufferIgnoresViewportOperations)
{
    // A buffer with no pixels: scrolling it and copying into it must return without touching
    // memory, and every byte query must come back empty.
    ScrollableBuffer empty({0, 0}, 1, 64);
    const ScrollableBuffer other({10, 10}, 1, 64);
    empty.scroll_viewport(CGRect{{0, 0}, {10, 10}}, CGSize{1, 1});
    empty.copy_viewport_from(other, CGRect{{0, 0}, {10, 10}});
    EXPECT_EQ(empty.get_byte_range(CGRect{{0, 0}, {10, 10}}), (ScrollableBuffer::ByteRange{0, 0}));
    EXPECT_TRUE(empty.get_byte_ranges(CGRect{{0, 0}, {10, 10}}).empty());
}

TEST(ScrollableBuffer, AFailedAllocationThrowsMinusOne)
{
    // Makes the next virtual-memory allocation fail; the constructor reports that by throwing the
    // int -1 instead of leaving a null buffer.
    DarwinTesting::failNextVMAllocate(KERN_NO_SPACE);
    EXPECT_THROW(
        {
            try {
                ScrollableBuffer buffer({10, 10}, 1, 64);
            } catch (int error) {
                EXPECT_EQ(error, -1);
                // The inner catch checks the value and rethrows, so EXPECT_THROW still sees an int
                // leave the block.
                throw;
            }
        },
        int);
}

TEST(ScrollableBuffer, PinViewportToBounds)
{
    const ScrollableBuffer buffer({100, 50}, 1, 64);
    CGRect out;
    // The rectangle starts left of the buffer, has zero width and is far taller than the 50 rows.
    buffer.pin_viewport_to_bounds(CGRect{{-5, 3}, {0, 1000}}, out);
    EXPECT_EQ(out.origin.x, 0);
    EXPECT_EQ(out.origin.y, 3);
    // A zero width comes back as one pixel. The height is cut to the rows left below the origin:
    // 50 − 3 = 47.
    EXPECT_EQ(out.size.width, 1);
    EXPECT_EQ(out.size.height, 47);
}

TEST(ScrollableBuffer, ByteRangesAreClampedToTheBuffer)
{
    const ScrollableBuffer buffer({100, 50}, 2, 256); // 200 x 100, 256 pixels per row
    struct Case
    {
        CGRect r;
        ScrollableBuffer::ByteRange range;
        std::size_t rows;
        ScrollableBuffer::ByteRange firstRow;
    };
    // A range ends at (end row × stride + end column) × 4, where the end row is the one after the
    // last row. So 10 × 2 at the origin ends at (2 × 256 + 10) × 4 = 2088, while its first row
    // covers 10 pixels, bytes 0 to 40. Negative origins clip to 0. At (190, 98) the rect is cut to
    // 10 columns and 2 rows, and its end is capped at the 102400-byte size. An origin past the
    // 200-pixel width still gives two rows, each empty at column 200. A negative size gives
    // nothing.
    const Case cases[] = {
        {{{0, 0}, {10, 2}}, {0, 2088}, 2, {0, 40}},
        {{{-5, -3}, {10, 5}}, {0, (2 * 256 + 5) * 4}, 2, {0, 20}},
        {{{190, 98}, {50, 50}},
         {(98 * 256 + 190) * 4, 102400},
         2,
         {(98 * 256 + 190) * 4, (98 * 256 + 200) * 4}},
        {{{250, 10}, {10, 2}},
         {(10 * 256 + 200) * 4, (12 * 256 + 200) * 4},
         2,
         {(10 * 256 + 200) * 4, (10 * 256 + 200) * 4}},
        {{{5, 5}, {-10, -10}}, {0, 0}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.get_byte_range(c.r), c.range) << c.r.origin.x;
        const auto ranges = buffer.get_byte_ranges(c.r);
        ASSERT_EQ(ranges.size(), c.rows) << c.r.origin.x;
        if (!ranges.empty()) {
            EXPECT_EQ(ranges.front(), c.firstRow) << c.r.origin.x;
        }
        // Every row range, not only the first, must be ordered and lie inside the allocation.
        for (const auto& range : ranges) {
            EXPECT_LE(range.first, range.second);
            EXPECT_LE(range.second, buffer.getSizeInBytes());
        }
    }
}

TEST(ScrollableBuffer, PixelAddressesOutsideAreLoggedAndReturned)
{
    // 10 pixels at scale 1 are 40 bytes, padded to 64, so rows are 16 pixels apart.
    const ScrollableBuffer buffer({10, 10}, 1, 64);
    DarwinTesting::LogCapture log;
    // Inside the width the offset is (2 + 3 × 16) × 4 = 200 bytes, and nothing is logged.
    EXPECT_EQ(buffer.get_unscoped_pixel_ptr(2, 3), buffer.getPixels() + (2 + 3 * 16) * 4);
    EXPECT_TRUE(log.texts(DarwinTesting::LogSource::OSLog).empty());
    // Column 10 lies past the 10-pixel width, yet its address, 40 bytes in, is still computed and
    // returned.
    EXPECT_EQ(buffer.get_unscoped_pixel_ptr(10, 0), buffer.getPixels() + 40);
    // The rect origin 1.9 plus 8 lands on pixel 9, byte 36.
    EXPECT_EQ(buffer.get_pixel_ptr(CGRect{{1.9, 0}, {1, 1}}, 8, 0), buffer.getPixels() + 36);
    // Across the three calls, exactly one out-of-bounds message reaches the system log.
    EXPECT_EQ(log.texts(DarwinTesting::LogSource::OSLog), (std::vector<std::string>{"out of bounds"}));
}

// Fills the buffer's pixels with their own numbers, row padding included.
void number(ScrollableBuffer& buffer, uint32_t seed)
{
    // Walks the whole allocation as 32-bit words, including each row's padding and any page slack
    // after the last row.
    auto* words = reinterpret_cast<uint32_t*>(buffer.getPixels());
    for (unsigned long long i = 0; i < buffer.getSizeInBytes() / 4; ++i) {
        // The multiplier is odd and the product wraps modulo 2^32, so distinct indices give
        // distinct words; the seed keeps two buffers' contents apart.
        words[i] = uint32_t(i) * 2654435761u + seed;
    }
}

uint32_t pixel(const ScrollableBuffer& buffer, long x, long y)
{
    uint32_t value;
    // Copies the four bytes rather than casting, so the read makes no alignment or aliasing
    // assumption. There is no bounds check: callers keep x and y within the stride and rows.
    std::memcpy(&value, buffer.getPixels() + (x + y * long(buffer.getPixelsPerRow())) * 4, 4);
    return value;
}

// What a scroll must leave: every pixel of the pinned viewport whose source (x - dx, y - dy) lies
// inside it takes that source's old value; every other pixel keeps its own.
std::vector<uint32_t> modelScroll(const ScrollableBuffer& buffer, const CGRect& viewport, const CGSize& delta)
{
    const long width = long(buffer.getPixelWidth());
    const long height = long(buffer.getPixelHeight());
    // A row-major snapshot of the visible width × height pixels, with the padding left out.
    std::vector<uint32_t> before;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            before.push_back(pixel(buffer, x, y));
        }
    }
    std::vector<uint32_t> after = before;
    CGRect pinned;
    // The model pins with the buffer's own routine, so both sides agree on the region that moves.
    buffer.pin_viewport_to_bounds(viewport, pinned);
    const long px = long(pinned.origin.x), py = long(pinned.origin.y);
    const long pw = long(pinned.size.width), ph = long(pinned.size.height);
    // A shift as large as the pinned extent on either axis moves nothing. A 100 × 50 viewport
    // shifted by (0, 50) stays as it was, while a shift of (99, 0) still moves column 0 into
    // column 99.
    if (std::fabs(delta.width) >= double(pw) || std::fabs(delta.height) >= double(ph)) {
        return after;
    }
    // Truncation toward zero: (2.7, -1.9) becomes (2, -1), and (0.4, 0.4) becomes (0, 0).
    const long dx = long(delta.width), dy = long(delta.height);
    for (long y = py; y < py + ph; ++y) {
        for (long x = px; x < px + pw; ++x) {
            const long sx = x - dx, sy = y - dy;
            // Sources outside the pinned viewport contribute nothing. Take viewport columns 10..49
            // shifted by 20: columns 30..49 take the old values of 10..29, and columns 10..29 keep
            // their own.
            if (sx >= px && sx < px + pw && sy >= py && sy < py + ph) {
                after[std::size_t(y * width + x)] = before[std::size_t(sy * width + sx)];
            }
        }
    }
    return after;
}

// Same row-major, padding-free layout as modelScroll's result, so the two vectors compare
// directly.
std::vector<uint32_t> pixelsOf(const ScrollableBuffer& buffer)
{
    std::vector<uint32_t> pixels;
    for (long y = 0; y < long(buffer.getPixelHeight()); ++y) {
        for (long x = 0; x < long(buffer.getPixelWidth()); ++x) {
            pixels.push_back(pixel(buffer, x, y));
        }
    }
    return pixels;
}

TEST(ScrollableBuffer, ScrollMatchesTheModel)
{
    struct Case
    {
        CGRect viewport;
        CGSize delta;
    };
    std::vector<Case> cases = {
        {{{0, 0}, {100, 50}}, {0, -10}},   {{{0, 0}, {100, 50}}, {0, 0}},
        {{{0, 0}, {100, 50}}, {0, 50}},    {{{0, 0}, {100, 50}}, {0, 12}},
        {{{10, 5}, {40, 20}}, {20, 0}},    {{{10, 5}, {40, 20}}, {-20, 0}},
        {{{10, 5}, {40, 20}}, {21, 0}},    {{{10, 5}, {40, 20}}, {-7, 3}},
        {{{10, 5}, {40, 20}}, {6, -4}},    {{{3, 3}, {30, 30}}, {2.7, -1.9}},
        {{{-20, -8}, {300, 300}}, {5, 5}}, {{{90, 40}, {50, 50}}, {-3, -2}},
        {{{0, 0}, {100, 50}}, {99, 0}},    {{{0, 0}, {100, 50}}, {0.4, 0.4}},
    };
    // The fixed seed keeps the 200 random cases the same on every run. The ranges reach past the
    // 100 × 50 buffer on both sides and include negative extents and shifts larger than the
    // buffer.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(-20, 110);
    std::uniform_real_distribution<double> extent(-10, 120);
    std::uniform_real_distribution<double> shift(-60, 60);
    for (int i = 0; i < 200; ++i) {
        cases.push_back({{{coordinate(random), coordinate(random)}, {extent(random), extent(random)}},
                         {shift(random), shift(random)}});
    }
    for (const Case& c : cases) {
        // Each case starts from a freshly numbered buffer, so no earlier scroll carries into it.
        ScrollableBuffer buffer({100, 50}, 1, 64);
        number(buffer, 17);
        // The model must read the pixels before the scroll, which rewrites the same memory.
        const std::vector<uint32_t> expected = modelScroll(buffer, c.viewport, c.delta);
        buffer.scroll_viewport(c.viewport, c.delta);
        ASSERT_EQ(pixelsOf(buffer), expected)
            << "viewport " << c.viewport.origin.x << ", " << c.viewport.origin.y << ", "
            << c.viewport.size.width << ", " << c.viewport.size.height << " by " << c.delta.width << ", "
            << c.delta.height;
    }
}

TEST(ScrollableBuffer, CopyTakesExactlyTheOverlap)
{
    struct Case
    {
        CGRect r;
    };
    const CGRect rects[] = {
        {{0, 0}, {100, 100}}, {{-10, -5}, {30, 20}}, {{35, 5}, {20, 10}},  {{5, 25}, {10, 40}},
        {{50, 50}, {10, 10}}, {{10, 10}, {-5, 8}},   {{-100, 2}, {50, 3}}, {{2.6, 1.4}, {7.5, 2.5}},
    };
    for (const CGRect& r : rects) {
        ScrollableBuffer wide({40, 20}, 1, 256);  // 40 x 20, 64 pixels per row
        ScrollableBuffer narrow({24, 30}, 1, 16); // 24 x 30, 24 pixels per row
        number(wide, 1);
        number(narrow, 2);
        // The destination's pixels as they were, for every place the copy must leave alone.
        const std::vector<uint32_t> before = pixelsOf(narrow);
        narrow.copy_viewport_from(wide, r);
        // Origin and size each round to the nearest integer: origin (2.6, 1.4) with size (7.5,
        // 2.5) gives columns 3..10 and rows 1..3. A negative width puts x1 below x0, so nothing is
        // copied.
        const long x0 = std::lround(r.origin.x), y0 = std::lround(r.origin.y);
        const long x1 = x0 + std::lround(r.size.width), y1 = y0 + std::lround(r.size.height);
        for (long y = 0; y < 30; ++y) {
            for (long x = 0; x < 24; ++x) {
                // A pixel is copied only inside the rounded rect and inside both buffers. The loop
                // bounds cover the destination's 24 × 30, and the x < 40 and y < 20 terms cover
                // the source. Coordinates are the same in both buffers, even though their strides,
                // 64 and 24 pixels, differ.
                const bool copied = x >= x0 && x < x1 && y >= y0 && y < y1 && x < 40 && y < 20;
                const uint32_t expected = copied ? pixel(wide, x, y) : before[std::size_t(y * 24 + x)];
                ASSERT_EQ(pixel(narrow, x, y), expected)
                    << x << ", " << y << " of " << r.origin.x << ", " << r.origin.y;
            }
        }
    }
}

} // namespace
