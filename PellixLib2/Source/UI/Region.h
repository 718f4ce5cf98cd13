#pragma once

// An area made of rectangles: invalid, clip, opaque and dirty areas are all Regions. The area is
// kept as banded 32.32 fixed-point boxes; doubles are converted at the surface. Every region record
// comes from, and goes back to, one process-wide pool, so creating, copying and combining regions
// seldom allocates. One Region is used by one thread at a time; the pool is shared.

#include "Geometry.h"

#include "Basics/FixedPoint64.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Pellix {

namespace Xregion {
struct _XRegion;
}

// One region record with its box array (room for 100 boxes when made). Throws the out-of-memory
// VorkError when either cannot be allocated.
class WithStackRegion
{
public:
    WithStackRegion();
    ~WithStackRegion();
    WithStackRegion(const WithStackRegion&) = delete;
    WithStackRegion& operator=(const WithStackRegion&) = delete;

    Xregion::_XRegion* record() const { return fRecord; }

private:
    Xregion::_XRegion* fRecord;
};

// The process-wide pool of region records: a LIFO stack of at most 500, filled with 500 when first
// used, so the record returned last, with its warm and possibly grown array, is handed out first.
class RegionCache
{
public:
    static constexpr std::size_t kCapacity = 500;

    static RegionCache& Get();

    // Throws the out-of-memory VorkError when the pool is empty and a new record cannot be made.
    std::unique_ptr<WithStackRegion> getRegion();
    // Empties the record (keeping its array) and keeps it, unless the pool is full.
    void recycleRegion(std::unique_ptr<WithStackRegion> region);
    // The number of records the pool holds now.
    std::size_t size() const;

private:
    RegionCache();

    mutable std::mutex fMutex;
    std::deque<std::unique_ptr<WithStackRegion>> fRegions;
};

// A scratch record borrowed from the pool for the guard's lifetime.
class WithTempRegion
{
public:
    WithTempRegion();
    ~WithTempRegion();
    WithTempRegion(const WithTempRegion&) = delete;
    WithTempRegion& operator=(const WithTempRegion&) = delete;

    Xregion::_XRegion* record() const { return fRegion->record(); }
    std::unique_ptr<WithStackRegion>& holder() { return fRegion; }

private:
    std::unique_ptr<WithStackRegion> fRegion;
};

// The region's conversions: v becomes floor(v) as the integer part and the rest times 2^32 - 1,
// truncated, as the fraction. NaN becomes 0; values beyond the range become its ends.
FixedPoint64 RegionFixedFromDouble(double value);
double RegionDoubleFromFixed(FixedPoint64 value);

class Region
{
public:
    Region();
    explicit Region(const Rect& rect);
    Region(const Region& other);
    Region(Region&& other) noexcept;
    Region& operator=(const Region& other);
    Region& operator=(Region&& other) noexcept;
    ~Region();

    void invariant() const {}

    bool IsEmpty() const;
    bool IsEqual(const Region& other) const;
    // Appends one rectangle per box in band order, top to bottom, left to right; false without a
    // record.
    bool GetRects(std::vector<Rect>& rects) const;
    std::size_t getRectCount() const;
    Rect GetBoundingBox() const;
    double GetArea() const;
    // True on any overlap.
    bool Contains(const Rect& rect) const;
    bool Contains(const Point& point) const;

    void Clear();
    void SetTo(const Rect& rect);
    // The union of the rectangles; those without area are skipped.
    void Set(const std::vector<Rect>& rects);
    // The box from -2^30 to 2^30 - 2 on both axes.
    void MakeInfinite();
    void Union(const Rect& rect);
    void Union(const Region& other);
    void Intersect(const Region& other);
    // This minus other.
    void Diff(const Region& other);
    void XOr(const Region& other);
    // Nothing when both components are 0 (NaN counts as 0).
    void Offset(double dx, double dy);
    void Offset(const Point& delta);
    // Moves by (-p.x, -p.y).
    void Translate(const Point& p);

    Xregion::_XRegion* record() const;

private:
    struct Impl;
    using SetOperation = int (*)(const Xregion::_XRegion*, const Xregion::_XRegion*, Xregion::_XRegion*);

    // record() of a region that has one, inlined in the operations.
    Xregion::_XRegion* ownRecord() const;
    void combine(const Region& other, SetOperation operation);
    void offsetBy(FixedPoint64 dx, FixedPoint64 dy);

    std::unique_ptr<Impl> fImpl;
};

void ClearRgn(Region& region);
void UnionRgn(const Region& a, const Region& b, Region& out);
void IntersectRgn(const Region& a, const Region& b, Region& out);
// a minus b.
void DiffRgn(const Region& a, const Region& b, Region& out);
void XorRgn(const Region& a, const Region& b, Region& out);
void OffsetRgn(Region& region, double dx, double dy);

} // namespace Pellix
