/*
 * Implements Region over X11-style region records borrowed from a process-wide pool of at most
 * 500. Each Region owns one pooled record through its Impl. The set operations move that record
 * into a scratch guard and write the result into the fresh record the guard gave in exchange; the
 * old record goes back to the pool, emptied, when the guard ends. Coordinates enter as 32.32 fixed
 * point and leave as doubles, and the free ...Rgn functions copy a into out and apply the member
 * operation.
 */
#include "Region.h"

#include "Basics/Failure.h"
#include "libx11/Xregion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>

namespace Pellix {

using namespace Xregion;

namespace {

// The source of a union that adds only a rectangle.
const _XRegion kEmptyRegion{};

// RegionFixedFromDouble, inlined where rectangles are converted. Within the range, truncation
// adjusted downwards is floor.
FixedPoint64 fixedFromDouble(double value)
{
    // Clamping to ±2^31 keeps the integer part within the upper 32 bits of the raw value.
    constexpr double kLimit = 2147483648.0;
    if (std::isnan(value)) {
        return FixedPoint64();
    }
    if (value >= kLimit) {
        return FixedPoint64::FromRaw(std::numeric_limits<int64_t>::max());
    }
    if (value < -kLimit) {
        return FixedPoint64::FromRaw(std::numeric_limits<int64_t>::min());
    }
    // Truncation goes towards zero, and stepping down for negatives gives floor. For -1.25, whole
    // is -1, then -2, and the fraction 0.75 times 2^32 - 1 truncates to 3221225471.
    auto whole = int64_t(value);
    if (double(whole) > value) {
        --whole;
    }
    // The remainder is below 1, so with 2^32 - 1 as the factor the fraction always fits the low 32
    // bits. The shift is done unsigned so that a negative integer part can be moved left.
    const auto fraction = uint64_t((value - double(whole)) * 4294967295.0);
    return FixedPoint64::FromRaw(int64_t((uint64_t(whole) << 32) | fraction));
}

// A rectangle of the region's coordinates; all zero when it has no area (or a field is NaN).
XRectangle toRectangle(const Rect& rect)
{
    const double fields[] = {rect.origin.x, rect.origin.y, rect.width, rect.height};
    // The origin needs its own NaN test, since the width and height tests already fail for NaN.
    if (std::any_of(std::begin(fields), std::end(fields), [](double v) { return std::isnan(v); }) ||
        !(rect.width > 0.0) || !(rect.height > 0.0)) {
        return XRectangle{};
    }
    return XRectangle{fixedFromDouble(rect.origin.x), fixedFromDouble(rect.origin.y),
                      fixedFromDouble(rect.width), fixedFromDouble(rect.height)};
}

Rect toRect(const Box& box)
{
    return Rect{{RegionDoubleFromFixed(box.x1), RegionDoubleFromFixed(box.y1)},
                RegionDoubleFromFixed(box.x2 - box.x1),
                RegionDoubleFromFixed(box.y2 - box.y1)};
}

} // namespace

FixedPoint64 RegionFixedFromDouble(double value)
{
    return fixedFromDouble(value);
}

double RegionDoubleFromFixed(FixedPoint64 value)
{
    // The shift keeps the sign, giving the floor back. The fraction is divided by 2^32, not 2^32 -
    // 1, so 0.75 returns as about 0.7499999998.
    return double(value.Raw() >> 32) + double(uint64_t(value.Raw()) & 0xFFFFFFFFu) / 4294967296.0;
}

WithStackRegion::WithStackRegion() : fRecord(XCreateRegion())
{
    if (fRecord == nullptr) {
        FailMemFullError();
    }
}

WithStackRegion::~WithStackRegion()
{
    XDestroyRegion(fRecord);
}

RegionCache& RegionCache::Get()
{
    static RegionCache cache;
    return cache;
}

RegionCache::RegionCache()
{
    // Records that cannot be made now are made on demand later.
    try {
        while (fRegions.size() < kCapacity) {
            fRegions.push_back(std::make_unique<WithStackRegion>());
        }
    } catch (const VorkError&) {
    }
}

std::unique_ptr<WithStackRegion> RegionCache::getRegion()
{
    {
        // Only the pop is locked; a record made when the pool is empty is allocated outside the
        // lock.
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fRegions.empty()) {
            std::unique_ptr<WithStackRegion> region = std::move(fRegions.back());
            fRegions.pop_back();
            return region;
        }
    }
    return std::make_unique<WithStackRegion>();
}

void RegionCache::recycleRegion(std::unique_ptr<WithStackRegion> region)
{
    // Reset before taking the lock, because the record belongs to this call alone until it is
    // pushed.
    XResetRegion(region->record());
    std::lock_guard<std::mutex> lock(fMutex);
    // A record that does not fit is destroyed with the unique_ptr when the call returns.
    if (fRegions.size() < kCapacity) {
        fRegions.push_back(std::move(region));
    }
}

std::size_t RegionCache::size() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fRegions.size();
}

WithTempRegion::WithTempRegion() : fRegion(RegionCache::Get().getRegion()) {}

WithTempRegion::~WithTempRegion()
{
    RegionCache::Get().recycleRegion(std::move(fRegion));
}

struct Region::Impl
{
    // Every Region record is borrowed here, and the destructor gives it back emptied.
    Impl() : region(RegionCache::Get().getRegion()) {}
    ~Impl() noexcept { RegionCache::Get().recycleRegion(std::move(region)); }

    std::unique_ptr<WithStackRegion> region;
};

inline _XRegion* Region::ownRecord() const
{
    return fImpl->region->record();
}

Region::Region() : fImpl(std::make_unique<Impl>()) {}

Region::Region(const Rect& rect) : Region()
{
    SetTo(rect);
}

Region::Region(const Region& other) : Region()
{
    XCopyRegion(other.record(), record());
}

Region::Region(Region&& other) noexcept = default;

Region& Region::operator=(const Region& other)
{
    if (this != &other) {
        if (!fImpl) {
            // A moved-from region has no record, so it gets a fresh one before the copy.
            fImpl = std::make_unique<Impl>();
        }
        XCopyRegion(other.ownRecord(), ownRecord());
    }
    return *this;
}

Region& Region::operator=(Region&& other) noexcept = default;

Region::~Region() = default;

_XRegion* Region::record() const
{
    // Null after a move, once fImpl has been taken.
    return fImpl ? fImpl->region->record() : nullptr;
}

bool Region::IsEmpty() const
{
    return record()->count == 0;
}

bool Region::IsEqual(const Region& other) const
{
    return XEqualRegion(record(), other.record()) != 0;
}

bool Region::GetRects(std::vector<Rect>& rects) const
{
    const _XRegion* region = record();
    if (region == nullptr) {
        return false;
    }
    rects.reserve(rects.size() + std::size_t(region->count));
    std::transform(region->boxes, region->boxes + region->count, std::back_inserter(rects), toRect);
    return true;
}

std::size_t Region::getRectCount() const
{
    return std::size_t(record()->count);
}

Rect Region::GetBoundingBox() const
{
    return toRect(record()->bounds);
}

double Region::GetArea() const
{
    std::vector<Rect> rects;
    GetRects(rects);
    double area = 0.0;
    for (const Rect& rect : rects) {
        // The banded boxes do not overlap, so their areas add up to the region's area.
        area += rect.width * rect.height;
    }
    return area;
}

bool Region::Contains(const Rect& rect) const
{
    const XRectangle r = toRectangle(rect);
    return XRectInRegion(record(), r.x, r.y, r.width, r.height) != RectangleOut;
}

bool Region::Contains(const Point& point) const
{
    return XPointInRegion(record(), RegionFixedFromDouble(point.x), RegionFixedFromDouble(point.y)) != 0;
}

void Region::Clear()
{
    XResetRegion(record());
}

void Region::SetTo(const Rect& rect)
{
    const XRectangle r = toRectangle(rect);
    // Cleared first so that the result holds r alone.
    Clear();
    XUnionRectWithRegion(&r, &kEmptyRegion, record());
}

void Region::Set(const std::vector<Rect>& rects)
{
    std::vector<XRectangle> rectangles(rects.size());
    std::transform(rects.begin(), rects.end(), rectangles.begin(), toRectangle);
    XRegionFromRectangles(rectangles.data(), long(rectangles.size()), record());
}

void Region::MakeInfinite()
{
    // Starting from -2^30, the width 2^31 - 2 ends at 2^30 - 2, inside the ±2^31 clamp of the
    // fixed-point conversion.
    SetTo(Rect{{-1073741824.0, -1073741824.0}, 2147483646.0, 2147483646.0});
}

void Region::Union(const Rect& rect)
{
    const XRectangle r = toRectangle(rect);
    // A nonzero answer means the rectangle was added to this record directly. Otherwise the union
    // is built from the old record into a fresh one, as combine does.
    if (XUnionRectInPlace(&r, ownRecord()) != 0) {
        return;
    }
    WithTempRegion previous;
    std::swap(previous.holder(), fImpl->region);
    XUnionRectWithRegion(&r, previous.record(), ownRecord());
}

// this = this op other, reading other in place: this region's record moves into a scratch record
// in O(1) and the result is written into the record it gets in exchange. Only when other is this
// region is it copied first.
void Region::combine(const Region& other, SetOperation operation)
{
    WithTempRegion previous;
    std::swap(previous.holder(), fImpl->region);
    // Here other's record has just moved into previous, so both operands are read from there.
    if (&other == this) {
        operation(previous.record(), previous.record(), ownRecord());
        return;
    }
    operation(previous.record(), other.ownRecord(), ownRecord());
}

void Region::Union(const Region& other)
{
    combine(other, XUnionRegion);
}

void Region::Intersect(const Region& other)
{
    combine(other, XIntersectRegion);
}

void Region::Diff(const Region& other)
{
    combine(other, XSubtractRegion);
}

void Region::XOr(const Region& other)
{
    combine(other, XXorRegion);
}

void Region::offsetBy(FixedPoint64 dx, FixedPoint64 dy)
{
    // NaN deltas convert to 0, so they also skip the offset.
    if (dx.Raw() != 0 || dy.Raw() != 0) {
        XOffsetRegion(record(), dx, dy);
    }
}

void Region::Offset(double dx, double dy)
{
    offsetBy(RegionFixedFromDouble(dx), RegionFixedFromDouble(dy));
}

void Region::Offset(const Point& delta)
{
    Offset(delta.x, delta.y);
}

void Region::Translate(const Point& p)
{
    offsetBy(-RegionFixedFromDouble(p.x), -RegionFixedFromDouble(p.y));
}

void ClearRgn(Region& region)
{
    // A moved-from region has no record to clear.
    if (region.record() != nullptr) {
        region.Clear();
    }
}

namespace {

// out = a op b, also when out is b.
void combineInto(const Region& a, const Region& b, Region& out, void (Region::*operation)(const Region&))
{
    // out = a would overwrite b before it is read, so b is copied first. When out is a, the
    // assignment is a self-assignment and does nothing, and when all three are one region the
    // member operation handles it.
    if (&out == &b && &a != &b) {
        const Region other(b);
        out = a;
        (out.*operation)(other);
        return;
    }
    out = a;
    (out.*operation)(b);
}

} // namespace

void UnionRgn(const Region& a, const Region& b, Region& out)
{
    combineInto(a, b, out, &Region::Union);
}

void IntersectRgn(const Region& a, const Region& b, Region& out)
{
    combineInto(a, b, out, &Region::Intersect);
}

void DiffRgn(const Region& a, const Region& b, Region& out)
{
    combineInto(a, b, out, &Region::Diff);
}

void XorRgn(const Region& a, const Region& b, Region& out)
{
    combineInto(a, b, out, &Region::XOr);
}

void OffsetRgn(Region& region, double dx, double dy)
{
    region.Offset(dx, dy);
}

} // namespace Pellix
