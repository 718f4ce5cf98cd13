#pragma once

// The CPU pixel store every drawing context draws into: a page-aligned, zero-filled block of 32-bit
// pixels whose rows are padded to an alignment a GPU texture can share, with the row arithmetic that
// copying, uploading and scrolling need. Pixel (x, y) is at pixels + (x + y * pixelsPerRow) * 4;
// row 0 comes first in memory. Rectangles are rounded to the nearest whole pixel, halves away from
// zero, and clamped to the buffer.

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <utility>
#include <vector>

class ScrollableBuffer
{
public:
    using ByteRange = std::pair<unsigned long long, unsigned long long>;

    // ceil(width * scale) * 4, rounded up to a multiple of rowAlignment.
    static unsigned long long GetBytesPerRow(CGSize size, double scale, unsigned long long rowAlignment);
    // ceil(height * scale) rows, rounded up to whole pages.
    static unsigned long long GetAllocationSize(CGSize size, double scale, unsigned long long rowAlignment);

    // A buffer of the size in points at the scale. A zero size gives a valid buffer without pixels.
    // Throws the int -1 when the memory cannot be obtained.
    ScrollableBuffer(CGSize size, double scale, unsigned long long rowAlignment);
    virtual ~ScrollableBuffer();
    ScrollableBuffer(const ScrollableBuffer&) = delete;
    ScrollableBuffer& operator=(const ScrollableBuffer&) = delete;

    unsigned char* getPixels() const { return fPixels; }
    double getPixelWidth() const { return fPixelWidth; }
    double getPixelHeight() const { return fPixelHeight; }
    double getScale() const { return fScale; }
    unsigned long long getBytesPerRow() const { return fBytesPerRow; }
    unsigned long long getPixelsPerRow() const { return fPixelsPerRow; }
    unsigned long long getSizeInBytes() const { return fSizeInBytes; }
    unsigned long long getAllocationSize() const { return fAllocationSize; }

    // The address of pixel (x, y); one outside the buffer is logged as "out of bounds" and still
    // returned.
    unsigned char* get_unscoped_pixel_ptr(int x, int y) const;
    // The same for pixel (x + viewport.x, y + viewport.y), the sums truncated.
    unsigned char* get_pixel_ptr(const CGRect& viewport, int x, int y) const;
    // The byte offsets from the rectangle's first pixel up to the pixel after it in the row after its
    // last row: every byte its rows touch.
    ByteRange get_byte_range(const CGRect& r) const;
    // One range per row of the rectangle.
    std::vector<ByteRange> get_byte_ranges(const CGRect& r) const;
    // Copies the rectangle's pixels, as far as both buffers hold them, from the same place in other.
    void copy_viewport_from(const ScrollableBuffer& other, const CGRect& r);
    // out = in with its origin inside the buffer and its sizes from 1 up to what fits.
    void pin_viewport_to_bounds(const CGRect& in, CGRect& out) const;
    // Moves the pixels inside the viewport (pinned to the buffer) by delta, both in pixels, deltas
    // truncated. The uncovered strip keeps its old pixels; a move by the viewport's size or more
    // changes nothing (the caller redraws it).
    void scroll_viewport(const CGRect& viewport, const CGSize& delta);

protected:
    uintptr_t fAllocation = 0;
    unsigned long long fAllocationSize = 0;
    bool fOwnsAllocation = false;
    unsigned char* fPixels = nullptr;
    double fPixelWidth = 0.0;
    double fPixelHeight = 0.0;
    double fScale = 1.0;
    unsigned long long fBytesPerRow = 0;
    unsigned long long fPixelsPerRow = 0;
    unsigned long long fSizeInBytes = 0;
};
