/*
 * Computes the padded layout of a pixel buffer and obtains it as whole zero-filled pages from the
 * Mach virtual-memory calls. Rectangles become clamped pixel spans, which the byte-range, copy and
 * scroll methods share. The static size helpers and the constructor use the same pixelCount and
 * roundUp, so the constructor allocates exactly GetAllocationSize. scroll_viewport pins its
 * viewport to the buffer first, then moves rows in an order that reads each source row before it
 * is overwritten.
 */
#include "ScrollableBuffer.h"

#include "UI/Geometry.h"

#include <mach/mach.h>
#include <os/log.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

unsigned long long roundUp(unsigned long long value, unsigned long long multiple)
{
    // A zero multiple leaves the value unchanged. Example: 804 bytes at an alignment of 256 become
    // (804 + 255) / 256 * 256 = 1024.
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// A whole pixel count of a size in points: NaN and negative sizes have none.
unsigned long long pixelCount(double points, double scale)
{
    // Example: 100.2 points at scale 2 give ceil(200.4) = 201 pixels. NaN fails the comparison and
    // gives 0.
    const double pixels = std::ceil(points * scale);
    return pixels > 0.0 ? (unsigned long long)pixels : 0;
}

// A rectangle's coordinate as a pixel index: nearest, halves away from zero; NaN is 0.
double pixelIndex(double value)
{
    return std::isnan(value) ? 0.0 : Pellix::RoundHalfAwayFromZero(value);
}

// The pixels [x0, x1) x [y0, y1) of a rectangle, within [0, width) x [0, height); empty spans have
// x1 == x0 or y1 == y0.
struct PixelSpan
{
    unsigned long long x0;
    unsigned long long y0;
    unsigned long long x1;
    unsigned long long y1;
};

// Origin and size are rounded separately, so an origin of 2.5 with a width of 3.4 gives x0 = 3 and
// x1 = 6. The far edge is capped at the buffer before the origin is clamped into [0, far edge]. So
// x = -2 with width 5 gives [0, 3), and a rectangle wholly outside the buffer ends as an empty
// span.
PixelSpan clampedSpan(const CGRect& r, double width, double height)
{
    const double x0 = pixelIndex(r.origin.x);
    const double y0 = pixelIndex(r.origin.y);
    const double x1 = std::min(x0 + pixelIndex(r.size.width), width);
    const double y1 = std::min(y0 + pixelIndex(r.size.height), height);
    const double clampedX0 = std::clamp(x0, 0.0, std::max(x1, 0.0));
    const double clampedY0 = std::clamp(y0, 0.0, std::max(y1, 0.0));
    return PixelSpan{(unsigned long long)clampedX0, (unsigned long long)clampedY0,
                     (unsigned long long)std::max(x1, clampedX0),
                     (unsigned long long)std::max(y1, clampedY0)};
}

} // namespace

unsigned long long ScrollableBuffer::GetBytesPerRow(CGSize size, double scale,
                                                    unsigned long long rowAlignment)
{
    // Example: width 100.2 at scale 2 with alignment 256 gives 201 * 4 = 804 bytes, padded to
    // 1024.
    return roundUp(pixelCount(size.width, scale) * 4, rowAlignment);
}

unsigned long long ScrollableBuffer::GetAllocationSize(CGSize size, double scale,
                                                       unsigned long long rowAlignment)
{
    // Example: 201 rows of 1024 bytes are 205824 bytes, which round up to 212992 with 16384-byte
    // pages.
    return roundUp(pixelCount(size.height, scale) * GetBytesPerRow(size, scale, rowAlignment),
                   (unsigned long long)getpagesize());
}

ScrollableBuffer::ScrollableBuffer(CGSize size, double scale, unsigned long long rowAlignment)
    : fOwnsAllocation(true), fPixelWidth(double(pixelCount(size.width, scale))),
      fPixelHeight(double(pixelCount(size.height, scale))), fScale(scale),
      fBytesPerRow(GetBytesPerRow(size, scale, rowAlignment))
{
    // The pages come zero-filled.
    const unsigned long long allocationSize = GetAllocationSize(size, scale, rowAlignment);
    vm_address_t address = 0;
    if (vm_allocate(mach_task_self(), &address, vm_size_t(allocationSize), VM_FLAGS_ANYWHERE) !=
        KERN_SUCCESS) {
        throw -1;
    }
    // The byte size is the whole page-rounded allocation, so the byte ranges below are capped
    // there and not at the last pixel row.
    fAllocation = address;
    fAllocationSize = allocationSize;
    fPixels = reinterpret_cast<unsigned char*>(address);
    // The padded row in whole pixels; pixel addresses step by this, not by the width, so row
    // padding is skipped.
    fPixelsPerRow = fBytesPerRow / 4;
    fSizeInBytes = allocationSize;
}

ScrollableBuffer::~ScrollableBuffer()
{
    // Memory is returned only when this buffer owns it and actually received an address.
    if (fOwnsAllocation && fAllocation != 0) {
        vm_deallocate(mach_task_self(), vm_address_t(fAllocation), vm_size_t(fAllocationSize));
    }
}

unsigned char* ScrollableBuffer::get_unscoped_pixel_ptr(int x, int y) const
{
    if (x < 0 || y < 0 || double(x) >= fPixelWidth || double(y) >= fPixelHeight) {
        os_log(OS_LOG_DEFAULT, "out of bounds");
    }
    // The row product is taken in long long so it does not overflow int. Example: pixel (3, 2)
    // with 256 pixels per row is (3 + 512) * 4 = 2060 bytes in.
    const long long offset = (x + (long long)y * (long long)fPixelsPerRow) * 4;
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(fPixels) + uintptr_t(offset));
}

unsigned char* ScrollableBuffer::get_pixel_ptr(const CGRect& viewport, int x, int y) const
{
    return get_unscoped_pixel_ptr(int(x + viewport.origin.x), int(y + viewport.origin.y));
}

ScrollableBuffer::ByteRange ScrollableBuffer::get_byte_range(const CGRect& r) const
{
    const PixelSpan span = clampedSpan(r, fPixelWidth, fPixelHeight);
    // Example: span x [2, 5), y [1, 3) with 256 pixels per row gives (256 + 2) * 4 = 1032 up to (3
    // * 256 + 5) * 4 = 3092.
    return ByteRange{std::min(fSizeInBytes, (span.y0 * fPixelsPerRow + span.x0) * 4),
                     std::min(fSizeInBytes, (span.y1 * fPixelsPerRow + span.x1) * 4)};
}

std::vector<ScrollableBuffer::ByteRange> ScrollableBuffer::get_byte_ranges(const CGRect& r) const
{
    const PixelSpan span = clampedSpan(r, fPixelWidth, fPixelHeight);
    std::vector<ByteRange> ranges;
    // An empty vertical span gives no entries; an empty horizontal span gives rows of zero length.
    ranges.reserve(span.y1 - span.y0);
    for (unsigned long long y = span.y0; y < span.y1; ++y) {
        ranges.emplace_back((y * fPixelsPerRow + span.x0) * 4, (y * fPixelsPerRow + span.x1) * 4);
    }
    return ranges;
}

void ScrollableBuffer::copy_viewport_from(const ScrollableBuffer& other, const CGRect& r)
{
    // Clamped to the smaller buffer in each direction, so every copied pixel exists in both
    // buffers.
    const PixelSpan span =
        clampedSpan(r, std::min(fPixelWidth, other.fPixelWidth), std::min(fPixelHeight, other.fPixelHeight));
    const std::size_t rowBytes = (span.x1 - span.x0) * 4;
    if (rowBytes == 0 || &other == this) {
        return;
    }
    for (unsigned long long y = span.y0; y < span.y1; ++y) {
        // Each side steps by its own pixels per row, since the two buffers can be padded
        // differently.
        std::memcpy(fPixels + (y * fPixelsPerRow + span.x0) * 4,
                    other.fPixels + (y * other.fPixelsPerRow + span.x0) * 4, rowBytes);
    }
}

void ScrollableBuffer::pin_viewport_to_bounds(const CGRect& in, CGRect& out) const
{
    auto clamp = [](double value, double lowest, double highest) {
        return std::max(lowest, std::min(value, highest));
    };
    out = in;
    // Example: width 100 and an input of x -5, width 200 give x 0, width 100. The minus-one bound
    // keeps the origin on a pixel, and the floor of 1 keeps the size non-empty.
    out.origin.x = clamp(in.origin.x, 0.0, fPixelWidth - 1.0);
    out.origin.y = clamp(in.origin.y, 0.0, fPixelHeight - 1.0);
    out.size.width = clamp(in.size.width, 1.0, fPixelWidth - out.origin.x);
    out.size.height = clamp(in.size.height, 1.0, fPixelHeight - out.origin.y);
}

void ScrollableBuffer::scroll_viewport(const CGRect& viewport, const CGSize& delta)
{
    if ((delta.width == 0.0 && delta.height == 0.0) || std::isnan(delta.width) || std::isnan(delta.height) ||
        fPixels == nullptr) {
        return;
    }
    CGRect pinned;
    pin_viewport_to_bounds(viewport, pinned);
    const long px = long(pinned.origin.x);
    const long py = long(pinned.origin.y);
    const long pw = long(pinned.size.width);
    const long ph = long(pinned.size.height);
    // The check uses the raw delta, so a move of 99.5 in a 100-row viewport still goes ahead, as
    // 99 rows.
    if (std::fabs(delta.height) >= double(ph) || std::fabs(delta.width) >= double(pw)) {
        return;
    }
    const long dx = long(delta.width);
    const long dy = long(delta.height);
    // Deltas under a pixel, such as 0.7 by -0.4, truncate to zero and leave nothing to move.
    if (dx == 0 && dy == 0) {
        return;
    }
    const long adx = std::labs(dx);
    const long ady = std::labs(dy);
    // Only pw - |dx| pixels of each row have a source inside the viewport. With dx = 3 in a
    // 100-pixel viewport, 97 pixels move from column px to px + 3.
    const std::size_t rowBytes = std::size_t(pw - adx) * 4;
    const long sourceColumn = px + (dx < 0 ? adx : 0);
    const long destinationColumn = px + (dx < 0 ? 0 : adx);
    if (dy == 0) {
        // The results are unused; these calls only log when the first source or destination pixel
        // lies outside the buffer.
        get_unscoped_pixel_ptr(int(sourceColumn), int(py));
        get_unscoped_pixel_ptr(int(destinationColumn), int(py));
        // Spans further apart than their length cannot overlap.
        const bool overlapping = adx <= pw / 2;
        for (long y = py; y < py + ph; ++y) {
            unsigned char* row = fPixels + std::size_t(y) * fBytesPerRow;
            if (overlapping) {
                std::memmove(row + destinationColumn * 4, row + sourceColumn * 4, rowBytes);
            } else {
                std::memcpy(row + destinationColumn * 4, row + sourceColumn * 4, rowBytes);
            }
        }
        return;
    }
    // Example: dy = -10 in a 100-row viewport moves 90 rows, and destination row py + i takes row
    // py + i + 10.
    const long rows = ph - ady;
    // Top to bottom when the content moves up, bottom to top when it moves down, so that no row is
    // overwritten before it is read.
    const long firstDestination = dy < 0 ? py : py + ph - 1;
    const long step = dy < 0 ? 1 : -1;
    const long sourceOffset = dy < 0 ? ady : -ady;
    get_unscoped_pixel_ptr(int(sourceColumn), int(firstDestination + sourceOffset));
    get_unscoped_pixel_ptr(int(destinationColumn), int(firstDestination));
    // Only full-width rows with no horizontal move form one contiguous block.
    if (dx == 0 && px == 0 && double(pw) == fPixelWidth) {
        // Whole rows: one block move of the rows that stay (row padding moves with them).
        const long top = dy < 0 ? py : py + ady;
        const long sourceTop = dy < 0 ? py + ady : py;
        // The final row contributes only its pixel bytes, so the move ends on the last source
        // pixel and not in its padding.
        std::memmove(fPixels + std::size_t(top) * fBytesPerRow,
                     fPixels + std::size_t(sourceTop) * fBytesPerRow,
                     std::size_t(rows - 1) * fBytesPerRow + rowBytes);
        return;
    }
    for (long i = 0; i < rows; ++i) {
        const long destination = firstDestination + i * step;
        unsigned char* to = fPixels + std::size_t(destination) * fBytesPerRow + destinationColumn * 4;
        const unsigned char* from =
            fPixels + std::size_t(destination + sourceOffset) * fBytesPerRow + sourceColumn * 4;
        // With |dy| at least 1, source and destination are different rows, so memcpy never sees
        // overlapping bytes.
        std::memcpy(to, from, rowBytes);
    }
}
