#include "Xregion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace Pellix::Xregion {

namespace {

constexpr long kDefaultCapacity = 100;
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
constexpr int64_t kSmallest = std::numeric_limits<int64_t>::min();

const XRegionAllocator kStandardAllocator = {std::malloc, std::realloc, std::free};
std::atomic<const XRegionAllocator*> gAllocator{&kStandardAllocator};

const XRegionAllocator& allocator()
{
    return *gAllocator.load(std::memory_order_acquire);
}

Box* allocateBoxes(long count)
{
    return static_cast<Box*>(allocator().allocate(std::size_t(count) * sizeof(Box)));
}

void releaseBoxes(_XRegion& region)
{
    allocator().release(region.boxes);
    region.boxes = nullptr;
    region.capacity = 0;
}

void makeEmpty(_XRegion& region)
{
    region.count = 0;
    region.bounds = Box{};
}

// a + b, held at the ends of the range instead of wrapping.
FixedPoint64 saturatingSum(FixedPoint64 a, FixedPoint64 b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a.Raw(), b.Raw(), &sum)) {
        sum = b.Raw() > 0 ? kLargest : kSmallest;
    }
    return FixedPoint64::FromRaw(sum);
}

// reserve's growth, out of the callers' way.
[[gnu::noinline]] bool grow(_XRegion& region, long count)
{
    long capacity = region.capacity;
    while (region.count + count > capacity - 1) {
        capacity = capacity > 0 ? 2 * capacity : kDefaultCapacity;
    }
    void* grown = allocator().reallocate(region.boxes, std::size_t(capacity) * sizeof(Box));
    if (grown == nullptr) {
        return false;
    }
    region.boxes = static_cast<Box*>(grown);
    region.capacity = capacity;
    return true;
}

// Room for count more boxes (one slot stays free), doubling the capacity as often as needed; false
// when the array cannot grow.
inline bool reserve(_XRegion& region, long count)
{
    return region.count + count <= region.capacity - 1 || grow(region, count);
}

bool append(_XRegion& region, FixedPoint64 x1, FixedPoint64 x2, FixedPoint64 y1, FixedPoint64 y2)
{
    if (!reserve(region, 1)) {
        return false;
    }
    region.boxes[region.count++] = Box{x1, x2, y1, y2};
    return true;
}

const Box* bandEnd(const Box* box, const Box* end)
{
    const FixedPoint64 y1 = box->y1;
    while (box != end && box->y1 == y1) {
        ++box;
    }
    return box;
}

// Bounds from the boxes: the first band's top, the last band's bottom, the extreme x edges.
void recomputeBounds(_XRegion& region)
{
    if (region.count == 0) {
        region.bounds = Box{};
        return;
    }
    Box bounds = region.boxes[0];
    bounds.y2 = region.boxes[region.count - 1].y2;
    for (long i = 1; i < region.count; ++i) {
        bounds.x1 = std::min(bounds.x1, region.boxes[i].x1);
        bounds.x2 = std::max(bounds.x2, region.boxes[i].x2);
    }
    region.bounds = bounds;
}

// Merges the band starting at current into the previous band when the two are vertically adjacent
// with identical x ranges. Returns where the last band of the region now starts. oneBand: nothing
// follows the current band.
long coalesce(_XRegion& region, long previous, long current, bool oneBand)
{
    Box* boxes = region.boxes;
    const long end = oneBand ? region.count : long(bandEnd(boxes + current, boxes + region.count) - boxes);
    const long currentCount = end - current;
    long lastBand = current;
    if (end < region.count) {
        lastBand = region.count - 1;
        while (lastBand > 0 && boxes[lastBand - 1].y1 == boxes[region.count - 1].y1) {
            --lastBand;
        }
    }
    if (currentCount == 0 || current - previous != currentCount || boxes[previous].y2 != boxes[current].y1) {
        return lastBand;
    }
    for (long i = 0; i < currentCount; ++i) {
        if (boxes[previous + i].x1 != boxes[current + i].x1 ||
            boxes[previous + i].x2 != boxes[current + i].x2) {
            return lastBand;
        }
    }
    for (long i = 0; i < currentCount; ++i) {
        boxes[previous + i].y2 = boxes[current].y2;
    }
    std::memmove(boxes + current, boxes + end, std::size_t(region.count - end) * sizeof(Box));
    region.count -= currentCount;
    return lastBand == current ? previous : lastBand - currentCount;
}

// The callbacks write boxes of one band [y1, y2); false when the array could not grow.
using OverlapFunction = bool (*)(_XRegion& dst, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd,
                                 FixedPoint64 y1, FixedPoint64 y2);
using NonOverlapFunction = bool (*)(_XRegion& dst, const Box* band, const Box* end, FixedPoint64 y1,
                                    FixedPoint64 y2);

bool unionOverlap(_XRegion& dst, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd,
                  FixedPoint64 y1, FixedPoint64 y2)
{
    // The band has at most the boxes of both.
    if (!reserve(dst, long(aEnd - a) + long(bEnd - b))) {
        return false;
    }
    Box* const first = dst.boxes + dst.count;
    Box* out = first;
    while (a != aEnd || b != bEnd) {
        const bool takeA = b == bEnd || (a != aEnd && a->x1 < b->x1);
        const Box& box = takeA ? *a++ : *b++;
        if (out != first && out[-1].x2 >= box.x1) {
            out[-1].x2 = std::max(out[-1].x2, box.x2);
        } else {
            *out++ = Box{box.x1, box.x2, y1, y2};
        }
    }
    dst.count += long(out - first);
    return true;
}

bool copyBand(_XRegion& dst, const Box* band, const Box* end, FixedPoint64 y1, FixedPoint64 y2)
{
    const long count = long(end - band);
    if (!reserve(dst, count)) {
        // As many as fit, one by one.
        for (; band != end; ++band) {
            if (!append(dst, band->x1, band->x2, y1, y2)) {
                return false;
            }
        }
        return true;
    }
    for (Box* out = dst.boxes + dst.count; band != end; ++band, ++out) {
        *out = Box{band->x1, band->x2, y1, y2};
    }
    dst.count += count;
    return true;
}

// Copies the bands of [band, end), all of one region, the first one's top raised to floor. Being
// bands of one region, none of them could merge with the one above it but the first.
bool copyBands(_XRegion& dst, const Box* band, const Box* end, FixedPoint64 floor)
{
    const Box* const firstEnd = bandEnd(band, end);
    if (!copyBand(dst, band, firstEnd, std::max(band->y1, floor), band->y2)) {
        return false;
    }
    const long count = long(end - firstEnd);
    if (count == 0) {
        return true;
    }
    if (!reserve(dst, count)) {
        return false;
    }
    std::memcpy(dst.boxes + dst.count, firstEnd, std::size_t(count) * sizeof(Box));
    dst.count += count;
    return true;
}

// The first box of [box, end) whose band ends below y.
const Box* firstBoxEndingBelow(const Box* box, const Box* end, FixedPoint64 y)
{
    return std::upper_bound(box, end, y, [](FixedPoint64 value, const Box& b) { return value < b.y2; });
}

bool intersectOverlap(_XRegion& dst, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd,
                      FixedPoint64 y1, FixedPoint64 y2)
{
    while (a != aEnd && b != bEnd) {
        const FixedPoint64 x1 = std::max(a->x1, b->x1);
        const FixedPoint64 x2 = std::min(a->x2, b->x2);
        if (x1 < x2 && !append(dst, x1, x2, y1, y2)) {
            return false;
        }
        const FixedPoint64 aX2 = a->x2;
        if (aX2 <= b->x2) {
            ++a;
        }
        if (b->x2 <= aX2) {
            ++b;
        }
    }
    return true;
}

bool subtractOverlap(_XRegion& dst, const Box* m, const Box* mEnd, const Box* s, const Box* sEnd,
                     FixedPoint64 y1, FixedPoint64 y2)
{
    FixedPoint64 left = m->x1;
    auto nextMinuend = [&] {
        if (++m != mEnd) {
            left = m->x1;
        }
    };
    while (m != mEnd && s != sEnd) {
        if (s->x2 <= left) {
            ++s;
            continue;
        }
        if (s->x1 > left) {
            if (s->x1 >= m->x2) {
                if (m->x2 > left && !append(dst, left, m->x2, y1, y2)) {
                    return false;
                }
                nextMinuend();
                continue;
            }
            if (!append(dst, left, s->x1, y1, y2)) {
                return false;
            }
        }
        left = s->x2;
        if (left >= m->x2) {
            nextMinuend();
        } else {
            ++s;
        }
    }
    for (; m != mEnd; nextMinuend()) {
        if (m->x2 > left && !append(dst, left, m->x2, y1, y2)) {
            return false;
        }
    }
    return true;
}

// The generic band sweep of dst = a op b. False when the result is incomplete for lack of memory.
// The callbacks are template arguments so that each operation's sweep calls them directly. A
// source's bands that lie wholly above the other's current band are passed as one block, copied
// when kept (the non-overlap callback copies), with the result the band-by-band sweep gives.
template <OverlapFunction overlap, NonOverlapFunction aAlone, NonOverlapFunction bAlone>
bool regionOp(_XRegion& dst, const _XRegion& a, const _XRegion& b)
{
    constexpr bool hasAAlone = aAlone != nullptr;
    constexpr bool hasBAlone = bAlone != nullptr;
    static_assert((!hasAAlone || aAlone == copyBand) && (!hasBAlone || bAlone == copyBand));
    makeEmpty(dst);
    const long needed = 2 * std::max(a.count, b.count);
    if (needed > dst.capacity) {
        releaseBoxes(dst);
        dst.boxes = allocateBoxes(needed);
        if (dst.boxes == nullptr) {
            return false;
        }
        dst.capacity = needed;
    }
    const Box* aBox = a.boxes;
    const Box* const aLast = a.boxes + a.count;
    const Box* bBox = b.boxes;
    const Box* const bLast = b.boxes + b.count;
    FixedPoint64 floor = std::min(a.bounds.y1, b.bounds.y1);
    long previousBand = 0;
    bool complete = true;
    auto coalesceFrom = [&](long start, bool oneBand) {
        if (dst.count == start) {
            return;
        }
        // Bands apart never merge; the common case needs no call.
        if (oneBand && dst.boxes[previousBand].y2 != dst.boxes[start].y1) {
            previousBand = start;
            return;
        }
        previousBand = coalesce(dst, previousBand, start, oneBand);
    };
    // Passes the run of bands of [box, last) ending at or above limit, copying it when kept.
    auto passRun = [&](const Box*& box, const Box* last, FixedPoint64 limit, bool keep) {
        const Box* const runEnd = firstBoxEndingBelow(box, last, limit);
        if (keep) {
            const long start = dst.count;
            complete = copyBands(dst, box, runEnd, floor);
            coalesceFrom(start, false);
        }
        floor = (runEnd - 1)->y2;
        box = runEnd;
    };
    while (complete && aBox != aLast && bBox != bLast) {
        if (aBox->y2 <= bBox->y1) {
            passRun(aBox, aLast, bBox->y1, hasAAlone);
            continue;
        }
        if (bBox->y2 <= aBox->y1) {
            passRun(bBox, bLast, aBox->y1, hasBAlone);
            continue;
        }
        const Box* const aBandEnd = bandEnd(aBox, aLast);
        const Box* const bBandEnd = bandEnd(bBox, bLast);
        FixedPoint64 overlapTop = aBox->y1;
        long start = dst.count;
        if (aBox->y1 < bBox->y1) {
            const FixedPoint64 top = std::max(aBox->y1, floor);
            const FixedPoint64 bottom = std::min(aBox->y2, bBox->y1);
            if constexpr (hasAAlone) {
                if (top < bottom) {
                    complete = aAlone(dst, aBox, aBandEnd, top, bottom);
                }
            }
            overlapTop = bBox->y1;
        } else if (bBox->y1 < aBox->y1) {
            const FixedPoint64 top = std::max(bBox->y1, floor);
            const FixedPoint64 bottom = std::min(bBox->y2, aBox->y1);
            if constexpr (hasBAlone) {
                if (top < bottom) {
                    complete = bAlone(dst, bBox, bBandEnd, top, bottom);
                }
            }
        }
        coalesceFrom(start, true);
        floor = std::min(aBox->y2, bBox->y2);
        start = dst.count;
        if (complete && floor > overlapTop) {
            complete = overlap(dst, aBox, aBandEnd, bBox, bBandEnd, overlapTop, floor);
        }
        coalesceFrom(start, true);
        if (aBox->y2 == floor) {
            aBox = aBandEnd;
        }
        if (bBox->y2 == floor) {
            bBox = bBandEnd;
        }
    }
    const long start = dst.count;
    const Box* const rest = aBox != aLast ? aBox : bBox;
    const Box* const restLast = aBox != aLast ? aLast : bLast;
    const bool hasAlone = aBox != aLast ? hasAAlone : hasBAlone;
    if (complete && hasAlone && rest != restLast) {
        complete = copyBands(dst, rest, restLast, floor);
    }
    coalesceFrom(start, false);
    return complete;
}

bool boundsOverlap(const Box& a, const Box& b)
{
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

bool boundsContain(const Box& outer, const Box& inner)
{
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

// The first box whose band ends below y.
const Box* firstBandBelow(const _XRegion& region, FixedPoint64 y)
{
    return std::upper_bound(region.boxes, region.boxes + region.count, y,
                            [](FixedPoint64 value, const Box& box) { return value < box.y2; });
}

// The ways a box joins a region without the generic pass; the result is the one the generic union
// gives, the banded form being unique.
enum class BoxUnion
{
    Generic,
    // The region is empty or the box contains its bounds: the region becomes the box.
    Replace,
    // The box lies below the last band.
    Below,
    // The box has the last band's top and bottom and starts at or right of its last box.
    ExtendLastBand
};

long lastBandStart(const _XRegion& region)
{
    long start = region.count - 1;
    while (start > 0 && region.boxes[start - 1].y1 == region.boxes[region.count - 1].y1) {
        --start;
    }
    return start;
}

BoxUnion boxUnionOf(const _XRegion& region, const Box& box)
{
    if (region.count == 0 || boundsContain(box, region.bounds)) {
        return BoxUnion::Replace;
    }
    if (box.y1 >= region.bounds.y2) {
        return BoxUnion::Below;
    }
    const Box& last = region.boxes[region.count - 1];
    if (box.y1 == last.y1 && box.y2 == last.y2 && box.x1 >= last.x1) {
        return BoxUnion::ExtendLastBand;
    }
    return BoxUnion::Generic;
}

// Merges the last band into the band above it when the two have become alike.
void coalesceLastBand(_XRegion& region)
{
    const long current = lastBandStart(region);
    if (current > 0) {
        const long previous = lastBandStart(_XRegion{region.capacity, current, region.boxes, Box{}});
        coalesce(region, previous, current, true);
    }
}

// Adds the box as kind says (not Generic); false, with the region unchanged, when its array cannot
// grow.
bool unionBoxInPlace(_XRegion& region, const Box& box, BoxUnion kind)
{
    if (!reserve(region, 1)) {
        return false;
    }
    if (kind == BoxUnion::Replace) {
        region.boxes[0] = box;
        region.count = 1;
        region.bounds = box;
        return true;
    }
    Box& last = region.boxes[region.count - 1];
    switch (kind) {
    case BoxUnion::Below:
        if (box.y1 == last.y2 && box.x1 == last.x1 && box.x2 == last.x2 &&
            (region.count == 1 || region.boxes[region.count - 2].y1 != last.y1)) {
            last.y2 = box.y2;
        } else {
            region.boxes[region.count++] = box;
        }
        break;
    case BoxUnion::ExtendLastBand:
        if (box.x1 <= last.x2) {
            last.x2 = std::max(last.x2, box.x2);
        } else {
            region.boxes[region.count++] = box;
        }
        coalesceLastBand(region);
        break;
    case BoxUnion::Replace:
    case BoxUnion::Generic:
        return false;
    }
    region.bounds = Box{std::min(region.bounds.x1, box.x1), std::max(region.bounds.x2, box.x2),
                        std::min(region.bounds.y1, box.y1), std::max(region.bounds.y2, box.y2)};
    return true;
}

// The box of a rectangle, held inside the range; false when it has no area.
bool boxOf(const XRectangle& rectangle, Box& box)
{
    if (rectangle.width.Raw() <= 0 || rectangle.height.Raw() <= 0) {
        return false;
    }
    box = Box{rectangle.x, saturatingSum(rectangle.x, rectangle.width), rectangle.y,
              saturatingSum(rectangle.y, rectangle.height)};
    // A rectangle at the very end of the range may have no area left once held inside it.
    return box.x1 < box.x2 && box.y1 < box.y2;
}

using SetOperation = int (*)(const _XRegion*, const _XRegion*, _XRegion*);

// Largest amount XShrinkRegion moves an edge by, in raw units (2^28 whole units).
constexpr int64_t kLargestShrink = int64_t(1) << 60;

// result = region combined with other shifted by -shift raw units on one axis; false when the
// shifted copy cannot be made.
bool combineShifted(const _XRegion& region, const _XRegion& other, uint64_t shift, bool horizontal,
                    SetOperation operation, _XRegion& shifted, _XRegion& result)
{
    if (XCopyRegion(&other, &shifted) == 0) {
        return false;
    }
    const FixedPoint64 move = FixedPoint64::FromRaw(-int64_t(shift));
    XOffsetRegion(&shifted, horizontal ? move : FixedPoint64(), horizontal ? FixedPoint64() : move);
    operation(&region, &shifted, &result);
    return true;
}

// Combines the region's copies shifted by 0, 1, ..., amount raw units along one axis (intersection
// erodes, union dilates), from shifts of doubling length.
void compress(_XRegion& region, uint64_t amount, bool horizontal, SetOperation operation, _XRegion& power,
              _XRegion& shifted, _XRegion& result)
{
    if (XCopyRegion(&region, &power) == 0) {
        return;
    }
    // region combines the shifts 0 .. covered - 1, power the shifts 0 .. step - 1.
    uint64_t covered = 1;
    for (uint64_t step = 1; amount != 0; step <<= 1) {
        if ((amount & step) != 0) {
            if (!combineShifted(region, power, covered, horizontal, operation, shifted, result)) {
                return;
            }
            std::swap(region, result);
            covered += step;
            amount &= ~step;
        }
        if (amount != 0) {
            if (!combineShifted(power, power, step, horizontal, operation, shifted, result)) {
                return;
            }
            std::swap(power, result);
        }
    }
}

// |d|, limited to kLargestShrink.
uint64_t shrinkAmount(FixedPoint64 d)
{
    const int64_t raw = d.Raw();
    if (raw >= kLargestShrink || raw <= -kLargestShrink) {
        return uint64_t(kLargestShrink);
    }
    return uint64_t(raw < 0 ? -raw : raw);
}

} // namespace

void XSetRegionAllocator(const XRegionAllocator* replacement)
{
    gAllocator.store(replacement != nullptr ? replacement : &kStandardAllocator, std::memory_order_release);
}

_XRegion* XCreateRegion()
{
    return XCreateRegionWithCapacity(kDefaultCapacity);
}

_XRegion* XCreateRegionWithCapacity(long capacity)
{
    auto* region = static_cast<_XRegion*>(allocator().allocate(sizeof(_XRegion)));
    if (region == nullptr) {
        return nullptr;
    }
    *region = _XRegion{};
    if (XInitRegionWithCapacity(region, capacity) == 0) {
        allocator().release(region);
        return nullptr;
    }
    return region;
}

int XInitRegion(_XRegion* region)
{
    return XInitRegionWithCapacity(region, kDefaultCapacity);
}

int XInitRegionWithCapacity(_XRegion* region, long capacity)
{
    if (region == nullptr) {
        return 0;
    }
    releaseBoxes(*region);
    makeEmpty(*region);
    capacity = std::max(capacity, 1L);
    region->boxes = allocateBoxes(capacity);
    if (region->boxes == nullptr) {
        return 0;
    }
    region->capacity = capacity;
    return 1;
}

void XResetRegion(_XRegion* region)
{
    if (region != nullptr) {
        makeEmpty(*region);
    }
}

int XDestroyRegion(_XRegion* region)
{
    if (region != nullptr) {
        releaseBoxes(*region);
        allocator().release(region);
    }
    return 1;
}

int XCopyRegion(const _XRegion* src, _XRegion* dst)
{
    if (src == dst) {
        return 1;
    }
    if (dst->boxes == nullptr || dst->capacity < src->count) {
        const long capacity = std::max(src->count, 1L);
        void* grown = allocator().reallocate(dst->boxes, std::size_t(capacity) * sizeof(Box));
        if (grown == nullptr) {
            releaseBoxes(*dst);
            makeEmpty(*dst);
            return 0;
        }
        dst->boxes = static_cast<Box*>(grown);
        dst->capacity = capacity;
    }
    dst->count = src->count;
    dst->bounds = src->bounds;
    if (src->count > 0) {
        std::memcpy(dst->boxes, src->boxes, std::size_t(src->count) * sizeof(Box));
    }
    return 1;
}

int XClipBox(const _XRegion* region, XRectangle* rectangle)
{
    const Box& b = region->bounds;
    *rectangle = XRectangle{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
    return 1;
}

int XEmptyRegion(const _XRegion* region)
{
    return region->count == 0 ? 1 : 0;
}

int XEqualRegion(const _XRegion* a, const _XRegion* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b ? 1 : 0;
    }
    if (a->count != b->count) {
        return 0;
    }
    if (a->count == 0) {
        return 1;
    }
    auto same = [](const Box& p, const Box& q) {
        return p.x1 == q.x1 && p.x2 == q.x2 && p.y1 == q.y1 && p.y2 == q.y2;
    };
    if (!same(a->bounds, b->bounds)) {
        return 0;
    }
    return std::equal(a->boxes, a->boxes + a->count, b->boxes, same) ? 1 : 0;
}

int XPointInRegion(const _XRegion* region, FixedPoint64 x, FixedPoint64 y)
{
    const Box& bounds = region->bounds;
    if (region->count == 0 || x < bounds.x1 || x >= bounds.x2 || y < bounds.y1 || y >= bounds.y2) {
        return 0;
    }
    const Box* const last = region->boxes + region->count;
    for (const Box* box = firstBandBelow(*region, y); box != last && box->y1 <= y; ++box) {
        if (x >= box->x1 && x < box->x2) {
            return 1;
        }
    }
    return 0;
}

int XRectInRegion(const _XRegion* region, FixedPoint64 x, FixedPoint64 y, FixedPoint64 width,
                  FixedPoint64 height)
{
    const FixedPoint64 right = saturatingSum(x, width);
    const FixedPoint64 bottom = saturatingSum(y, height);
    const Box rectangle{x, right, y, bottom};
    // An empty rectangle overlaps nothing.
    if (region->count == 0 || x >= right || y >= bottom || !boundsOverlap(region->bounds, rectangle)) {
        return RectangleOut;
    }
    bool partIn = false;
    bool partOut = false;
    FixedPoint64 rx = x;
    FixedPoint64 ry = y;
    const Box* const last = region->boxes + region->count;
    for (const Box* box = firstBandBelow(*region, ry); box != last; ++box) {
        if (box->y2 <= ry) {
            continue;
        }
        if (box->y1 > ry) {
            partOut = true;
            if (partIn || box->y1 >= bottom) {
                break;
            }
            ry = box->y1;
        }
        if (box->x2 <= rx) {
            continue;
        }
        if (box->x1 > rx) {
            partOut = true;
            if (partIn) {
                break;
            }
        }
        if (box->x1 < right) {
            partIn = true;
            if (partOut) {
                break;
            }
        }
        if (box->x2 < right) {
            break;
        }
        ry = box->y2;
        if (ry >= bottom) {
            break;
        }
        rx = x;
    }
    if (!partIn) {
        return RectangleOut;
    }
    return ry < bottom ? RectanglePart : RectangleIn;
}

int XUnionRectWithRegion(const XRectangle* rectangle, const _XRegion* src, _XRegion* dst)
{
    Box box;
    if (!boxOf(*rectangle, box)) {
        return 0;
    }
    const BoxUnion kind = boxUnionOf(*src, box);
    if (kind != BoxUnion::Generic) {
        if (kind != BoxUnion::Replace && XCopyRegion(src, dst) == 0) {
            return 0;
        }
        if (unionBoxInPlace(*dst, box, kind)) {
            return 1;
        }
    }
    const _XRegion single{1, 1, &box, box};
    return XUnionRegion(&single, src, dst);
}

int XUnionRectInPlace(const XRectangle* rectangle, _XRegion* region)
{
    Box box;
    if (!boxOf(*rectangle, box)) {
        return 1;
    }
    const BoxUnion kind = boxUnionOf(*region, box);
    return kind != BoxUnion::Generic && unionBoxInPlace(*region, box, kind) ? 1 : 0;
}

int XRegionFromRectangles(const XRectangle* rectangles, long count, _XRegion* dst)
{
    makeEmpty(*dst);
    // One allocation: the boxes sorted by y1, then room for the boxes spanning the current band,
    // sorted by x1.
    std::vector<Box> boxes;
    boxes.reserve(2 * std::size_t(count));
    for (const XRectangle* r = rectangles; r != rectangles + count; ++r) {
        Box box;
        if (boxOf(*r, box)) {
            boxes.push_back(box);
        }
    }
    const std::size_t n = boxes.size();
    boxes.resize(2 * n);
    Box* next = boxes.data();
    Box* const last = next + n;
    std::sort(next, last, [](const Box& a, const Box& b) { return a.y1 < b.y1; });
    Box* const active = last;
    Box* activeEnd = active;
    // Sweeps down band by band; a band ends where one of the spanning boxes ends or another box
    // starts. Each band is their merged x ranges, coalesced with the band above when alike.
    long previousBand = -1;
    FixedPoint64 y1 = next != last ? next->y1 : FixedPoint64();
    while (next != last || activeEnd != active) {
        activeEnd = std::remove_if(active, activeEnd, [y1](const Box& box) { return box.y2 <= y1; });
        if (activeEnd == active) {
            if (next == last) {
                break;
            }
            y1 = next->y1;
        }
        for (; next != last && next->y1 == y1; ++next) {
            Box* const place = std::upper_bound(active, activeEnd, *next,
                                                [](const Box& a, const Box& b) { return a.x1 < b.x1; });
            std::move_backward(place, activeEnd, activeEnd + 1);
            *place = *next;
            ++activeEnd;
        }
        FixedPoint64 y2 = next != last ? next->y1 : FixedPoint64::FromRaw(kLargest);
        const long start = dst->count;
        for (const Box& box : std::span(active, activeEnd)) {
            y2 = std::min(y2, box.y2);
            if (dst->count > start && dst->boxes[dst->count - 1].x2 >= box.x1) {
                Box& merged = dst->boxes[dst->count - 1];
                merged.x2 = std::max(merged.x2, box.x2);
            } else if (!append(*dst, box.x1, box.x2, y1, FixedPoint64())) {
                makeEmpty(*dst);
                return 0;
            }
        }
        for (long i = start; i < dst->count; ++i) {
            dst->boxes[i].y2 = y2;
        }
        previousBand = previousBand >= 0 ? coalesce(*dst, previousBand, start, true) : start;
        y1 = y2;
    }
    recomputeBounds(*dst);
    return 1;
}

int XUnionRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst)
{
    if (a == b || a->count == 0) {
        return XCopyRegion(b, dst);
    }
    if (b->count == 0) {
        return XCopyRegion(a, dst);
    }
    if (a->count == 1 && boundsContain(a->bounds, b->bounds)) {
        return XCopyRegion(a, dst);
    }
    if (b->count == 1 && boundsContain(b->bounds, a->bounds)) {
        return XCopyRegion(b, dst);
    }
    if (!regionOp<unionOverlap, copyBand, copyBand>(*dst, *a, *b)) {
        recomputeBounds(*dst);
        return 1;
    }
    dst->bounds = Box{std::min(a->bounds.x1, b->bounds.x1), std::max(a->bounds.x2, b->bounds.x2),
                      std::min(a->bounds.y1, b->bounds.y1), std::max(a->bounds.y2, b->bounds.y2)};
    return 1;
}

int XIntersectRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst)
{
    if (a->count == 0 || b->count == 0 || !boundsOverlap(a->bounds, b->bounds)) {
        makeEmpty(*dst);
        return 1;
    }
    regionOp<intersectOverlap, nullptr, nullptr>(*dst, *a, *b);
    recomputeBounds(*dst);
    return 1;
}

int XSubtractRegion(const _XRegion* minuend, const _XRegion* subtrahend, _XRegion* dst)
{
    if (minuend->count == 0 || subtrahend->count == 0 ||
        !boundsOverlap(minuend->bounds, subtrahend->bounds)) {
        return XCopyRegion(minuend, dst);
    }
    regionOp<subtractOverlap, copyBand, nullptr>(*dst, *minuend, *subtrahend);
    recomputeBounds(*dst);
    return 1;
}

int XXorRegion(const _XRegion* a, const _XRegion* b, _XRegion* dst)
{
    _XRegion* aOnly = XCreateRegion();
    _XRegion* bOnly = XCreateRegion();
    if (aOnly != nullptr && bOnly != nullptr) {
        XSubtractRegion(a, b, aOnly);
        XSubtractRegion(b, a, bOnly);
        XUnionRegion(aOnly, bOnly, dst);
    }
    XDestroyRegion(aOnly);
    XDestroyRegion(bOnly);
    return 0;
}

int XOffsetRegion(_XRegion* region, FixedPoint64 dx, FixedPoint64 dy)
{
    if (region->count == 0) {
        return 1;
    }
    // Held so that no edge leaves the range: the region moves as a whole or stops at the edge.
    const Box& b = region->bounds;
    const int64_t x = std::clamp(dx.Raw(), kSmallest - std::min(b.x1.Raw(), int64_t(0)),
                                 kLargest - std::max(b.x2.Raw(), int64_t(0)));
    const int64_t y = std::clamp(dy.Raw(), kSmallest - std::min(b.y1.Raw(), int64_t(0)),
                                 kLargest - std::max(b.y2.Raw(), int64_t(0)));
    const FixedPoint64 moveX = FixedPoint64::FromRaw(x);
    const FixedPoint64 moveY = FixedPoint64::FromRaw(y);
    auto move = [&](Box& box) {
        box.x1 += moveX;
        box.x2 += moveX;
        box.y1 += moveY;
        box.y2 += moveY;
    };
    std::for_each(region->boxes, region->boxes + region->count, move);
    move(region->bounds);
    return 1;
}

int XShrinkRegion(_XRegion* region, FixedPoint64 dx, FixedPoint64 dy)
{
    if (dx.Raw() == 0 && dy.Raw() == 0) {
        return 0;
    }
    _XRegion* power = XCreateRegion();
    _XRegion* shifted = XCreateRegion();
    _XRegion* result = XCreateRegion();
    if (power != nullptr && shifted != nullptr && result != nullptr) {
        // Each axis: the copies shifted by 0 .. 2|d| combined, then moved back by |d|, moves both
        // edges by |d|.
        const uint64_t mx = shrinkAmount(dx);
        const uint64_t my = shrinkAmount(dy);
        if (mx != 0) {
            compress(*region, 2 * mx, true, dx.Raw() > 0 ? XIntersectRegion : XUnionRegion, *power, *shifted,
                     *result);
        }
        if (my != 0) {
            compress(*region, 2 * my, false, dy.Raw() > 0 ? XIntersectRegion : XUnionRegion, *power, *shifted,
                     *result);
        }
        XOffsetRegion(region, FixedPoint64::FromRaw(int64_t(mx)), FixedPoint64::FromRaw(int64_t(my)));
    }
    XDestroyRegion(power);
    XDestroyRegion(shifted);
    XDestroyRegion(result);
    return 0;
}

} // namespace Pellix::Xregion
