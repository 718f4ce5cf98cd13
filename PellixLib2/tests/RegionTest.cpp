// Region: construction, conversions at the double surface (with the mended conversion of negative
// values just below a whole number and the limits), queries, changes and the process-wide pool.

#include "ChildProcess.h"
#include "RegionChecks.h"

#include "Basics/VorkError.h"
#include "UI/Region.h"
#include "libx11/Xregion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using Pellix::Point;
using Pellix::Rect;
using Pellix::Region;
using Pellix::RegionDoubleFromFixed;
using Pellix::RegionFixedFromDouble;

namespace Pellix {

// gtest finds this overload by argument-dependent lookup, so it lives in namespace Pellix. Failed
// comparisons then print a Rect as {x, y, width, height}.
void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "{" << r.origin.x << ", " << r.origin.y << ", " << r.width << ", " << r.height << "}";
}

} // namespace Pellix

namespace {

std::vector<Rect> rectsOf(const Region& region)
{
    std::vector<Rect> rects;
    // GetRects appends, as the test below shows, so starting from an empty vector yields exactly
    // the region's boxes.
    region.GetRects(rects);
    return rects;
}

// An empty string from invariantViolation means the region's record passes every invariant the
// checker tests.
#define EXPECT_SOUND(region) EXPECT_EQ(RegionChecks::invariantViolation(*(region).record()), "")

// One unit of the 32-bit fraction of a FixedPoint64, that is 2^-32.
constexpr double kFractionUnit = 1.0 / 4294967296.0;

TEST(Region, ARectangleWithoutAreaIsEmptyAndOneWithAreaIsOneBox)
{
    EXPECT_TRUE(Region(Rect{{0, 0}, 0, 10}).IsEmpty());
    const Region box(Rect{{0, 0}, 10, 10});
    EXPECT_EQ(box.getRectCount(), 1u);
    EXPECT_EQ(box.GetBoundingBox(), (Rect{{0, 0}, 10, 10}));
}

TEST(Region, GetRectsAppends)
{
    std::vector<Rect> rects{Rect{{1, 1}, 1, 1}, Rect{{2, 2}, 2, 2}};
    EXPECT_TRUE(Region(Rect{{5, 5}, 3, 3}).GetRects(rects));
    EXPECT_EQ(rects, (std::vector<Rect>{Rect{{1, 1}, 1, 1}, Rect{{2, 2}, 2, 2}, Rect{{5, 5}, 3, 3}}));
}

TEST(Region, ConversionsOfTheNamedValues)
{
    // -0.5 gets whole part -1 and a fraction of 0.5 × (2^32 − 1) = 2147483647.5, which is stored
    // as 0x7FFFFFFF.
    const FixedPoint64 half = RegionFixedFromDouble(-0.5);
    EXPECT_EQ(half.Raw() >> 32, -1);
    EXPECT_EQ(half.Raw() & 0xFFFFFFFF, 0x7FFFFFFF);
    // 0.5 comes back one fraction unit low: 0.5 − 2^-32.
    EXPECT_EQ(RegionDoubleFromFixed(RegionFixedFromDouble(0.5)), 0.49999999976716936);
    // Whole numbers, including both ends of the 32-bit range, have no fraction to lose and return
    // exactly.
    for (double whole : {0.0, 1.0, -1.0, 123456.0, -2147483648.0, 2147483647.0}) {
        EXPECT_EQ(RegionDoubleFromFixed(RegionFixedFromDouble(whole)), whole);
    }
}

TEST(Region, NegativeValuesJustBelowAWholeNumberStayInTheirUnit)
{
    // The multiplier 2^32 - 1 loses up to two units of the last place.
    for (double value : {-0.00005, -1.00005, -1e-6, -3.99999, -0.000099}) {
        const double back = RegionDoubleFromFixed(RegionFixedFromDouble(value));
        EXPECT_NEAR(back, value, 2 * kFractionUnit) << value;
        // The whole part must be floor(value). For example, -0.00005 has whole part -1, not 0, and
        // -3.99999 has whole part -4.
        EXPECT_EQ(RegionFixedFromDouble(value).Raw() >> 32, std::floor(value)) << value;
    }
}

TEST(Region, LimitsOfTheConversion)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN gives zero, and overflow in either direction saturates at the int64 limits.
    EXPECT_EQ(RegionFixedFromDouble(nan).Raw(), 0);
    EXPECT_EQ(RegionFixedFromDouble(inf).Raw(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RegionFixedFromDouble(1e300).Raw(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RegionFixedFromDouble(-inf).Raw(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RegionFixedFromDouble(-1e300).Raw(), std::numeric_limits<int64_t>::min());
    // A NaN anywhere makes a rectangle empty.
    const Rect withNaN[] = {{{nan, 0}, 1, 1}, {{0, nan}, 1, 1}, {{0, 0}, nan, 1}, {{0, 0}, 1, nan}};
    for (const Rect& r : withNaN) {
        EXPECT_TRUE(Region(r).IsEmpty());
    }
    // Huge and infinite rectangles end at the range's end with boxes of area.
    const Rect huge[] = {
        {{0, 0}, inf, inf}, {{-inf, -inf}, inf, inf}, {{1e300, 0}, 1e300, 1}, {{-1e300, 0}, 1e300, 5}};
    for (const Rect& r : huge) {
        Region region(r);
        EXPECT_SOUND(region);
        // Moving by ±1e300 and then uniting a rectangle that starts past 2^31 − 1 push the
        // coordinates against both limits. Checking after each step shows which step broke an
        // invariant.
        region.Offset(1e300, -1e300);
        EXPECT_SOUND(region);
        region.Union(Rect{{2147483647.5, 0}, 1e9, 1});
        EXPECT_SOUND(region);
    }
}

TEST(Region, TranslateAndOffsetMoveInOppositeDirections)
{
    Region translated(Rect{{10, 10}, 5, 5});
    translated.Translate(Point{3, 4});
    // Translate subtracts the point and Offset adds it: (10,10) moves to (7,6) and to (13,14)
    // respectively.
    EXPECT_EQ(translated.GetBoundingBox(), (Rect{{7, 6}, 5, 5}));
    Region offset(Rect{{10, 10}, 5, 5});
    offset.Offset(Point{3, 4});
    EXPECT_EQ(offset.GetBoundingBox(), (Rect{{13, 14}, 5, 5}));
    // A zero point and a point with a NaN coordinate both leave the region where it was.
    for (const Point p : {Point{0, 0}, Point{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        Region still(Rect{{10, 10}, 5, 5});
        still.Offset(p);
        still.Translate(p);
        EXPECT_EQ(still.GetBoundingBox(), (Rect{{10, 10}, 5, 5}));
    }
}

TEST(Region, ContainsAnyOverlap)
{
    const Region region(Rect{{0, 0}, 10, 10});
    EXPECT_TRUE(region.Contains(Rect{{8, 8}, 5, 5}));
    EXPECT_FALSE(region.Contains(Rect{{10, 0}, 5, 5}));
    // Rectangles without area overlap nothing, also where they would become the origin.
    EXPECT_FALSE(region.Contains(Rect{{5, 5}, 0, 3}));
    EXPECT_FALSE(Region(Rect{{-5, -5}, 10, 10}).Contains(Rect{{5, 5}, -2, 3}));
    // The right edge is exclusive: x = 9.5 lies inside [0,10), while x = 10 does not.
    EXPECT_TRUE(region.Contains(Point{9.5, 0}));
    EXPECT_FALSE(region.Contains(Point{10, 0}));
}

TEST(Region, SetIsTheUnionOfItsRectangles)
{
    Region region(Rect{{0, 0}, 3, 3});
    region.Set({});
    EXPECT_TRUE(region.IsEmpty());
    // The negative-width rectangle adds nothing. The other two overlap in [5,10)², which gives
    // three bands: y 0–5 at x 0–10, y 5–10 at x 0–15, and y 10–15 at x 5–15.
    region.Set({Rect{{0, 0}, 10, 10}, Rect{{5, 5}, 10, 10}, Rect{{1, 1}, -3, 3}});
    EXPECT_EQ(rectsOf(region),
              (std::vector<Rect>{Rect{{0, 0}, 10, 5}, Rect{{0, 5}, 15, 5}, Rect{{5, 10}, 10, 5}}));

    // A fixed seed keeps the trials repeatable, and extents down to -5 mix rectangles without area
    // into each set.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-50, 200);
    std::uniform_real_distribution<double> extent(-5, 60);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Rect> rects;
        Region successive;
        for (int i = 0; i < 50; ++i) {
            rects.push_back(Rect{{coordinate(random), coordinate(random)}, extent(random), extent(random)});
            successive.Union(rects.back());
        }
        Region bulk;
        bulk.Set(rects);
        EXPECT_SOUND(bulk);
        // Setting all rectangles at once must give the same region as uniting them one by one.
        EXPECT_TRUE(bulk.IsEqual(successive)) << trial;
    }
}

TEST(Region, MakeInfiniteCoversTheLargestBox)
{
    Region region;
    region.MakeInfinite();
    // The box runs from -2^30 with an extent of 2^31 − 2 on each axis.
    EXPECT_EQ(region.GetBoundingBox(), (Rect{{-1073741824, -1073741824}, 2147483646, 2147483646}));
}

TEST(Region, MovedFromRegionsCanBeDestroyedAndAssigned)
{
    Region source(Rect{{1, 2}, 3, 4});
    Region taken(std::move(source));
    // source has been moved from; assigning a new region must leave it usable again.
    source = Region(Rect{{5, 5}, 1, 1});
    EXPECT_EQ(source.GetBoundingBox(), (Rect{{5, 5}, 1, 1}));
    Region other(std::move(taken));
    taken = other;
    EXPECT_TRUE(taken.IsEqual(other));
    // At scope end, destructors run both for the moved-from regions and for dropped.
    Region dropped(std::move(other));
}

TEST(Region, OperationsWithItself)
{
    const Region original = [] {
        Region r(Rect{{0, 0}, 10, 10});
        r.Union(Rect{{20, 5}, 5, 20});
        return r;
    }();
    Region r = original;
    const Region& alias = r;
    // Self-assignment through a reference must leave the region unchanged.
    r = alias;
    EXPECT_TRUE(r.IsEqual(original));
    // Union and Intersect with itself keep the region, while Diff and XOr with itself empty it.
    r.Union(r);
    EXPECT_TRUE(r.IsEqual(original));
    r.Intersect(r);
    EXPECT_TRUE(r.IsEqual(original));
    Region diff = original;
    diff.Diff(diff);
    EXPECT_TRUE(diff.IsEmpty());
    Region xorred = original;
    xorred.XOr(xorred);
    EXPECT_TRUE(xorred.IsEmpty());
}

TEST(Region, FreeFunctionsWriteIntoEitherOperand)
{
    const Region a(Rect{{0, 0}, 10, 10});
    Region b(Rect{{5, 0}, 10, 10});
    // b is both the second operand and the output. [0,10) minus [5,15) must be read before b is
    // overwritten, which leaves [0,5).
    Pellix::DiffRgn(a, b, b);
    EXPECT_TRUE(b.IsEqual(Region(Rect{{0, 0}, 5, 10})));
}

TEST(Region, ThePoolHoldsAtMostItsCapacity)
{
    // The pool is process-wide, so it is filled and counted in a child process and this process's
    // pool stays as it was.
    RunInChildProcess([] {
        {
            // The 600 regions are destroyed at the closing brace; the pool takes them back only up
            // to 500.
            std::vector<Region> regions(600);
        }
        const std::size_t pooled = Pellix::RegionCache::Get().size();
        if (pooled != 500) {
            std::cerr << "pool holds " << pooled << "\n";
        }
        return pooled == 500;
    });
}

TEST(Region, APoolRegionThatCannotBeMadeThrowsOutOfMemory)
{
    RunInChildProcess([] {
        // Allocation and reallocation both return null, so making a region's storage fails. The
        // allocator is replaced only inside the child.
        static const Pellix::Xregion::XRegionAllocator failing = {
            [](std::size_t) -> void* { return nullptr; }, [](void*, std::size_t) -> void* { return nullptr; },
            std::free};
        Pellix::Xregion::XSetRegionAllocator(&failing);
        try {
            Region region;
        } catch (const Pellix::VorkError& error) {
            // Only a VorkError with this code passes; any other path returns false and the child
            // reports a failure.
            return error.GetErrorCode() == -108;
        }
        std::cerr << "no error\n";
        return false;
    });
}

} // namespace
