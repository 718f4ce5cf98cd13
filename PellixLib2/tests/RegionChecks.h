/*
 * Checks the banded form of a region and keeps an independent oracle for region tests to compare
 * against. invariantViolation walks the boxes once, tracking where the current band starts and the
 * hull so far, and returns the first broken rule as text. Bitmap stores whole cells of a square
 * window; Bitmap::of rasterizes a region's boxes into it, and applyToBitmaps replays a
 * RegionPeers::Step with plain boolean cell logic. OursPeer runs the same Step on the library's
 * regions and reports boxes shifted back to whole numbers. Tests therefore feed each Step to every
 * peer and to applyToBitmaps before comparing.
 */
#pragma once

// Checks of banded regions shared by the region tests and the region fuzz target: the invariant
// checker, and a bitmap oracle of whole cells for regions on a whole-number grid.

#include "RegionPeers.h"

#include "libx11/Xregion.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace RegionChecks {

using Pellix::Xregion::_XRegion;
using Pellix::Xregion::Box;

inline bool sameBox(const Box& a, const Box& b)
{
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}

// What breaks the banded form, or "" for a sound region.
inline std::string invariantViolation(const _XRegion& region)
{
    std::ostringstream problem;
    // Count may not be negative or exceed capacity. Capacity is not checked when count is 0.
    if (region.count < 0 || (region.count > 0 && region.count > region.capacity)) {
        problem << "count " << region.count << " capacity " << region.capacity;
        return problem.str();
    }
    if (region.count == 0) {
        // An empty region must also carry default bounds.
        return sameBox(region.bounds, Box{}) ? "" : "an empty region with bounds";
    }
    // The hull starts at the first box and grows over every box, including the first.
    Box hull = region.boxes[0];
    long bandStart = 0;
    for (long i = 0; i < region.count; ++i) {
        const Box& box = region.boxes[i];
        if (box.x1 >= box.x2 || box.y1 >= box.y2) {
            problem << "box " << i << " has no area";
            return problem.str();
        }
        hull = Box{std::min(hull.x1, box.x1), std::max(hull.x2, box.x2), std::min(hull.y1, box.y1),
                   std::max(hull.y2, box.y2)};
        if (i == 0) {
            continue;
        }
        const Box& previous = region.boxes[i - 1];
        // Same y1 means the same band. Its boxes must share y2 and run left to right with a gap.
        if (box.y1 == previous.y1) {
            if (box.y2 != previous.y2) {
                problem << "box " << i << " differs in height from its band";
                return problem.str();
            }
            // Touching boxes fail too. For example, x 0..3 followed by 3..5 should have been
            // stored as one box 0..5.
            if (box.x1 <= previous.x2) {
                problem << "box " << i << " touches or overlaps the box before it";
                return problem.str();
            }
            continue;
        }
        // A new band must start at or below the bottom of the band before it.
        if (box.y1 < previous.y2) {
            problem << "band at box " << i << " overlaps or precedes the band above";
            return problem.str();
        }
        // A new band starts at i: can it merge with the one above it?
        long next = i;
        // next ends up one past the last box of the band that starts at i.
        while (next < region.count && region.boxes[next].y1 == box.y1) {
            ++next;
        }
        // A band that starts exactly where the previous one ends, with the same box count and the
        // same x spans, should have been merged into it. For example, band y 0..2 with x 0..3,
        // 5..6 followed by band y 2..4 with the same spans should be one band y 0..4.
        if (box.y1 == previous.y2 && next - i == i - bandStart) {
            bool same = true;
            for (long k = 0; k < next - i; ++k) {
                same = same && region.boxes[bandStart + k].x1 == region.boxes[i + k].x1 &&
                       region.boxes[bandStart + k].x2 == region.boxes[i + k].x2;
            }
            if (same) {
                problem << "band at box " << i << " could merge with the band above";
                return problem.str();
            }
        }
        bandStart = i;
    }
    if (!sameBox(hull, region.bounds)) {
        return "bounds differ from the hull of the boxes";
    }
    return "";
}

// Whole cells [x, x + 1) x [y, y + 1) of the square [origin, origin + size)^2, in units of
// 2^shift raw.
class Bitmap
{
public:
    // size by size cells, all unset, stored row by row.
    Bitmap(int origin, int size) : fOrigin(origin), fSize(size), fCells(std::size_t(size * size), false) {}

    // Raw box coordinates are shifted right by shift to reach cells. At shift 32, raw 3 << 32
    // becomes cell 3. Boxes are assumed to lie on whole cells.
    static Bitmap of(const _XRegion& region, int origin, int size, int shift)
    {
        Bitmap bitmap(origin, size);
        for (long i = 0; i < region.count; ++i) {
            const Box& box = region.boxes[i];
            bitmap.fill(int(box.x1.Raw() >> shift), int(box.y1.Raw() >> shift), int(box.x2.Raw() >> shift),
                        int(box.y2.Raw() >> shift), true);
        }
        return bitmap;
    }

    void fill(int x1, int y1, int x2, int y2, bool value)
    {
        // Clips to the square, so parts of a box outside it are dropped silently.
        for (int y = std::max(y1, fOrigin); y < std::min(y2, fOrigin + fSize); ++y) {
            for (int x = std::max(x1, fOrigin); x < std::min(x2, fOrigin + fSize); ++x) {
                fCells[index(x, y)] = value;
            }
        }
    }
    // No bounds check: x and y must lie inside the square.
    bool at(int x, int y) const { return fCells[index(x, y)]; }
    void set(int x, int y, bool value) { fCells[index(x, y)] = value; }
    int origin() const { return fOrigin; }
    int size() const { return fSize; }

    // other must have the same size. Cells are paired by index.
    template <typename Combine>
    Bitmap combined(const Bitmap& other, Combine combine) const
    {
        Bitmap result(fOrigin, fSize);
        for (std::size_t i = 0; i < fCells.size(); ++i) {
            result.fCells[i] = combine(bool(fCells[i]), bool(other.fCells[i]));
        }
        return result;
    }

    // dx, dy whole cells; cells moved outside are lost.
    Bitmap offset(int dx, int dy) const
    {
        Bitmap result(fOrigin, fSize);
        for (int y = fOrigin; y < fOrigin + fSize; ++y) {
            for (int x = fOrigin; x < fOrigin + fSize; ++x) {
                const int tx = x + dx;
                const int ty = y + dy;
                // Only cells whose target stays inside the square are kept.
                if (at(x, y) && tx >= fOrigin && tx < fOrigin + fSize && ty >= fOrigin &&
                    ty < fOrigin + fSize) {
                    result.set(tx, ty, true);
                }
            }
        }
        return result;
    }

    // Compares cells only. Origin and size are not compared.
    bool operator==(const Bitmap& other) const { return fCells == other.fCells; }

    // One text row per y from the top, '#' for a set cell and '.' for an unset one.
    std::string picture() const
    {
        std::string text;
        for (int y = fOrigin; y < fOrigin + fSize; ++y) {
            for (int x = fOrigin; x < fOrigin + fSize; ++x) {
                text += at(x, y) ? '#' : '.';
            }
            text += '\n';
        }
        return text;
    }

private:
    std::size_t index(int x, int y) const { return std::size_t((y - fOrigin) * fSize + (x - fOrigin)); }

    int fOrigin;
    int fSize;
    std::vector<bool> fCells;
};

// The library's regions under the peers' interface: whole numbers k stand for raw k << shift (32 for
// whole units, 24 for a 1/256 grid).
class OursPeer : public RegionPeers::Peer
{
public:
    // Creates count empty regions, which the peer owns until it is destroyed.
    OursPeer(int count, int shift) : fShift(shift)
    {
        for (int i = 0; i < count; ++i) {
            fRegions.push_back(Pellix::Xregion::XCreateRegion());
        }
    }
    ~OursPeer() override
    {
        for (_XRegion* region : fRegions) {
            Pellix::Xregion::XDestroyRegion(region);
        }
    }
    // A copy would destroy the same regions a second time.
    OursPeer(const OursPeer&) = delete;
    OursPeer& operator=(const OursPeer&) = delete;

    FixedPoint64 fixed(int value) const
    {
        // The shift goes through uint64_t so negative values shift as bit patterns. At shift 32,
        // -2 becomes raw -(2 << 32).
        return FixedPoint64::FromRaw(int64_t(uint64_t(int64_t(value)) << fShift));
    }
    _XRegion* region(int index) const { return fRegions[std::size_t(index)]; }

    void apply(const RegionPeers::Step& step) override
    {
        using namespace Pellix::Xregion;
        using RegionPeers::Operation;
        _XRegion* a = region(step.a);
        _XRegion* b = region(step.b);
        _XRegion* dst = region(step.dst);
        switch (step.operation) {
        case Operation::Union:
            XUnionRegion(a, b, dst);
            break;
        case Operation::Intersect:
            XIntersectRegion(a, b, dst);
            break;
        case Operation::Subtract:
            XSubtractRegion(a, b, dst);
            break;
        case Operation::Xor:
            XXorRegion(a, b, dst);
            break;
        case Operation::UnionRect: {
            const XRectangle rectangle{fixed(step.x), fixed(step.y), fixed(step.width), fixed(step.height)};
            XUnionRectWithRegion(&rectangle, a, dst);
            break;
        }
        // Offset moves dst in place and ignores a and b.
        case Operation::Offset:
            XOffsetRegion(dst, fixed(step.x), fixed(step.y));
            break;
        case Operation::Copy:
            XCopyRegion(a, dst);
            break;
        }
    }

    // Inverse of fixed. Each raw coordinate is shifted right by fShift, so step values come back
    // as the same whole numbers.
    std::vector<RegionPeers::IntBox> boxes(int index) const override
    {
        std::vector<RegionPeers::IntBox> result;
        const _XRegion& r = *region(index);
        for (long i = 0; i < r.count; ++i) {
            result.push_back(
                RegionPeers::IntBox{int(r.boxes[i].x1.Raw() >> fShift), int(r.boxes[i].y1.Raw() >> fShift),
                                    int(r.boxes[i].x2.Raw() >> fShift), int(r.boxes[i].y2.Raw() >> fShift)});
        }
        return result;
    }

private:
    int fShift;
    std::vector<_XRegion*> fRegions;
};

// The cells of the oracle after a step, from the cells before it.
inline void applyToBitmaps(std::vector<Bitmap>& cells, const RegionPeers::Step& step)
{
    using RegionPeers::Operation;
    // These references point into the same vector as dst. Each combined result is built in full
    // before the assignment.
    const Bitmap& a = cells[std::size_t(step.a)];
    const Bitmap& b = cells[std::size_t(step.b)];
    Bitmap& dst = cells[std::size_t(step.dst)];
    switch (step.operation) {
    case Operation::Union:
        dst = a.combined(b, [](bool p, bool q) { return p || q; });
        break;
    case Operation::Intersect:
        dst = a.combined(b, [](bool p, bool q) { return p && q; });
        break;
    case Operation::Subtract:
        dst = a.combined(b, [](bool p, bool q) { return p && !q; });
        break;
    case Operation::Xor:
        dst = a.combined(b, [](bool p, bool q) { return p != q; });
        break;
    case Operation::UnionRect: {
        Bitmap result = a;
        result.fill(step.x, step.y, step.x + step.width, step.y + step.height, true);
        dst = result;
        break;
    }
    case Operation::Offset:
        // Like OursPeer, the offset reads and writes dst itself.
        dst = dst.offset(step.x, step.y);
        break;
    case Operation::Copy:
        dst = a;
        break;
    }
}

} // namespace RegionChecks
