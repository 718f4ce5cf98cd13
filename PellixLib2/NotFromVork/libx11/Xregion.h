#pragma once

// Banded regions: a set of plane points stored as y-x banded, non-overlapping boxes with 32.32
// fixed-point coordinates, and the set operations on it.
//
// The names are those the library has always exported. On this platform the drawing libraries
// bring another region implementation with the same C names, so these live in a namespace with C++
// linkage and never clash with it.
//
// The destination of a set operation must be a region distinct from both sources.

#include "Basics/FixedPoint64.h"

#include <cstddef>

namespace Pellix::Xregion {

// Covers x1 <= x < x2, y1 <= y < y2; a stored box always has x1 < x2 and y1 < y2.
struct Box
{
    FixedPoint64 x1;
    FixedPoint64 x2;
    FixedPoint64 y1;
    FixedPoint64 y2;
};

struct XRectangle
{
    FixedPoint64 x;
    FixedPoint64 y;
    FixedPoint64 width;
    FixedPoint64 height;
};

// Boxes sorted by y1, then x1; boxes of equal y1 form a band of equal y2; bands do not overlap,
// boxes of a band have space between them, and no band could merge with the one directly above.
// A region without an array (capacity 0) is empty; later operations grow it again.
struct _XRegion
{
    long capacity;
    long count;
    Box* boxes;
    // All zero when the region is empty.
    Box bounds;
};

// The allocation functions the regions use for their records and arrays (malloc, realloc and free
// unless replaced), so that a program can account for region memory or exercise its failure paths.
struct XRegionAllocator
{
    void* (*allocate)(std::size_t size);
    void* (*reallocate)(void* block, std::size_t size);
    void (*release)(void* block);
};
// Null restores the standard functions. Replace them only while no region exists.
void XSetRegionAllocator(const XRegionAllocator* allocator);

// Room for 100 boxes; null when an allocation fails.
_XRegion* XCreateRegion();
_XRegion* XCreateRegionWithCapacity(long capacity);
// Give an existing record a fresh empty array; 0 for a null record or a failed allocation.
int XInitRegion(_XRegion* region);
int XInitRegionWithCapacity(_XRegion* region, long capacity);
// Empties the region, keeping its array.
void XResetRegion(_XRegion* region);
int XDestroyRegion(_XRegion* region);
// 0, with dst left empty and without an array, when dst's array cannot be grown.
int XCopyRegion(const _XRegion* src, _XRegion* dst);

int XClipBox(const _XRegion* region, XRectangle* rectangle);
int XEmptyRegion(const _XRegion* region);
int XEqualRegion(const _XRegion* a, const _XRegion* b);
int XPointInRegion(const _XRegion* region, FixedPoint64 x, FixedPoint64 y);
enum
{
    RectangleOut = 0,
    RectangleIn = 1,
    RectanglePart = 2
};
int XRectInRegion(const _XRegion* region, FixedPoint64 x, FixedPoint64 y, FixedPoint64 width,
                  FixedPoint64 height);

// 0 without a change when the rectangle has no area.
int XUnionRectWithRegion(const XRectangle* rectangle, const _XRegion* src, _XRegion* dst);
// dst = the union of the rectangles, built in one sweep (those without area add nothing); 0, with
// dst empty, when its array cannot grow.
int XRegionFromRectangles(const XRectangle* rectangles, long count, _XRegion* dst);
// region += rectangle in place, when that needs no pass over the region's bands: it is empty, the
// rectangle contains its bounds, lies below its last band or has that band's top and bottom and
// starts at or right of its last box. 1 when done (a rectangle without area adds nothing); 0, with
// the region unchanged, when the generic union is needed or the array cannot grow.
int XUnionRectInPlace(const XRectangle* rectangle, _XRegion* region);
int XUnionRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst);
int XIntersectRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst);
// minuend - subtrahend.
int XSubtractRegion(const _XRegion* minuend, const _XRegion* subtrahend, _XRegion* dst);
int XXorRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst);
// An offset that would carry the region beyond the representable range moves it to the range's edge.
int XOffsetRegion(_XRegion* region, FixedPoint64 dx, FixedPoint64 dy);
// Moves every box edge inward by |dx| and |dy| (outward for negative amounts), exactly in fixed
// point; boxes that vanish are dropped. Returns 0.
int XShrinkRegion(_XRegion* region, FixedPoint64 dx, FixedPoint64 dy);

} // namespace Pellix::Xregion
