// The banded region functions: the Part's edge cases, the mended faults (negative sizes, two null
// regions, copies into a region without an array), allocation failures and the shrinking.

#include "RegionChecks.h"

#include "libx11/Xregion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace Pellix::Xregion;
using RegionChecks::Bitmap;
using RegionChecks::invariantViolation;

namespace {

// Every coordinate handed to the region functions passes through here, so the tests can be written
// in plain integers.
FixedPoint64 unit(int value)
{
    return FixedPoint64(value);
}

// The form in which expectations are written. boxesOf turns each box's corners back into origin
// and size so whole box lists compare with EXPECT_EQ.
struct IntRect
{
    int x;
    int y;
    int width;
    int height;
};

// Owns a region made by XCreateRegion.
class Owned
{
public:
    // Takes ownership of the pointer it is given, which by default is a fresh XCreateRegion, and
    // destroys it exactly once. Copying is deleted so that no two Owned objects can destroy the
    // same region.
    explicit Owned(_XRegion* region = XCreateRegion()) : fRegion(region) {}
    Owned(std::initializer_list<IntRect> rects) : Owned() { add(rects); }
    ~Owned() { XDestroyRegion(fRegion); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Each rectangle is united with a copy of the current region, and the result is written back
    // into fRegion, so the source and destination regions are never the same object. The temporary
    // is created and destroyed for every rectangle, and each round goes through whatever allocator
    // is installed at the time.
    void add(std::initializer_list<IntRect> rects)
    {
        for (const IntRect& r : rects) {
            Owned previous;
            XCopyRegion(fRegion, previous.get());
            const XRectangle rectangle{unit(r.x), unit(r.y), unit(r.width), unit(r.height)};
            XUnionRectWithRegion(&rectangle, previous.get(), fRegion);
        }
    }
    _XRegion* get() const { return fRegion; }
    _XRegion* operator->() const { return fRegion; }

private:
    _XRegion* fRegion;
};

// Reads count and boxes directly and gives back the boxes in stored order. For example, a box with
// x1 = 2 and x2 = 6 becomes width 4.
std::vector<IntRect> boxesOf(const _XRegion& region)
{
    std::vector<IntRect> boxes;
    for (long i = 0; i < region.count; ++i) {
        const Box& b = region.boxes[i];
        boxes.push_back(IntRect{b.x1.ToInt(), b.y1.ToInt(), (b.x2 - b.x1).ToInt(), (b.y2 - b.y1).ToInt()});
    }
    return boxes;
}

// EXPECT_EQ on vectors of IntRect needs this, and PrintTo lets gtest show a mismatching box as {x,
// y, w, h}.
bool operator==(const IntRect& a, const IntRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void PrintTo(const IntRect& r, std::ostream* out)
{
    *out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

// Passes only when invariantViolation reports nothing for the region, which it signals by
// returning an empty string.
#define EXPECT_SOUND(region) EXPECT_EQ(invariantViolation(*(region)), "")

TEST(BandedRegion, UnionWithAOneBoxContainerIsACopyOfThatBox)
{
    const Owned container{{0, 0, 10, 10}};
    const Owned inner{{2, 2, 2, 2}, {5, 5, 2, 2}};
    Owned result;
    // Both inner boxes lie inside the container, so the union must collapse to the container's
    // single box rather than split it into bands.
    EXPECT_EQ(XUnionRegion(inner.get(), container.get(), result.get()), 1);
    EXPECT_EQ(boxesOf(*result.get()), (std::vector<IntRect>{{0, 0, 10, 10}}));
    EXPECT_SOUND(result.get());
}

TEST(BandedRegion, BoundsThatOnlyTouchIntersectToNothing)
{
    const Owned a{{0, 0, 10, 10}};
    const Owned b{{10, 0, 5, 10}};
    // The result starts with a box, so reading a count of 0 shows that the intersection replaced
    // its old contents. a ends at x = 10 and b starts there, so they share no area.
    Owned result{{1, 1, 1, 1}};
    EXPECT_EQ(XIntersectRegion(a.get(), b.get(), result.get()), 1);
    EXPECT_EQ(result->count, 0);
    EXPECT_SOUND(result.get());
}

TEST(BandedRegion, ADisjointDifferenceIsAnExactCopy)
{
    const Owned minuend{{0, 0, 4, 4}, {6, 0, 4, 4}, {0, 8, 2, 2}};
    const Owned subtrahend{{20, 20, 3, 3}};
    Owned result;
    EXPECT_EQ(XSubtractRegion(minuend.get(), subtrahend.get(), result.get()), 1);
    // The subtrahend lies far from every box, so the difference must neither split nor merge
    // anything: the box count stays equal as well.
    EXPECT_EQ(XEqualRegion(minuend.get(), result.get()), 1);
    EXPECT_EQ(result->count, minuend->count);
}

TEST(BandedRegion, VerticalNeighboursCoalesceOnlyWithEqualXRanges)
{
    struct Case
    {
        IntRect upper;
        IntRect lower;
        std::vector<IntRect> expected;
    };
    // The first case has equal x ranges that stack into one box. In the second, a 2-unit shift
    // keeps two boxes. The third swaps which argument lies on top, showing that argument order
    // does not matter.
    const Case cases[] = {
        {{0, 0, 10, 5}, {0, 5, 10, 5}, {{0, 0, 10, 10}}},
        {{0, 0, 10, 5}, {2, 5, 10, 5}, {{0, 0, 10, 5}, {2, 5, 10, 5}}},
        {{0, 5, 10, 5}, {0, 0, 10, 5}, {{0, 0, 10, 10}}},
    };
    for (const Case& c : cases) {
        const Owned upper{c.upper};
        const Owned lower{c.lower};
        Owned result;
        XUnionRegion(upper.get(), lower.get(), result.get());
        EXPECT_EQ(boxesOf(*result.get()), c.expected);
        EXPECT_SOUND(result.get());
    }
}

TEST(BandedRegion, RectInRegionAnswersPartInAndOut)
{
    const Owned region{{0, 0, 10, 10}};
    struct Case
    {
        IntRect probe;
        int expected;
    };
    // {5,5,10,2} runs across the right edge at x = 10, so it is Part. {10,0,3,3} only touches that
    // edge, so it is Out. A probe equal to the whole region counts as In.
    const Case cases[] = {
        {{5, 5, 10, 2}, RectanglePart}, {{2, 2, 3, 3}, RectangleIn},    {{0, 0, 10, 10}, RectangleIn},
        {{10, 0, 3, 3}, RectangleOut},  {{-5, 20, 3, 3}, RectangleOut},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XRectInRegion(region.get(), unit(c.probe.x), unit(c.probe.y), unit(c.probe.width),
                                unit(c.probe.height)),
                  c.expected)
            << c.probe.x << "," << c.probe.y;
    }
}

TEST(BandedRegion, RectanglesWithoutAreaAddNothing)
{
    // Zero and negative widths or heights. The destination must keep its own 30,30 box rather than
    // take the source's, and the call must return 0.
    const IntRect sizes[] = {{5, 5, 0, 4}, {5, 5, 4, 0}, {10, 10, -4, 4}, {10, 10, 4, -4}, {10, 10, -4, -4}};
    for (const IntRect& r : sizes) {
        const Owned source{{0, 0, 2, 2}};
        Owned destination{{30, 30, 1, 1}};
        const XRectangle rectangle{unit(r.x), unit(r.y), unit(r.width), unit(r.height)};
        EXPECT_EQ(XUnionRectWithRegion(&rectangle, source.get(), destination.get()), 0);
        EXPECT_EQ(boxesOf(*destination.get()), (std::vector<IntRect>{{30, 30, 1, 1}}));
    }
}

TEST(BandedRegion, EqualityOfEmptyAndNullRegions)
{
    const Owned small(XCreateRegionWithCapacity(1));
    const Owned large(XCreateRegionWithCapacity(500));
    const Owned one{{0, 0, 1, 1}};
    // Empty regions compare equal whatever their capacity. Two null regions are equal, and null
    // never equals a region with a box.
    EXPECT_EQ(XEqualRegion(small.get(), large.get()), 1);
    EXPECT_EQ(XEqualRegion(nullptr, nullptr), 1);
    EXPECT_EQ(XEqualRegion(nullptr, one.get()), 0);
    EXPECT_EQ(XEqualRegion(one.get(), nullptr), 0);
}

TEST(BandedRegion, AResultBeyondTwiceTheSourcesKeepsEveryBox)
{
    // Ten columns crossed by ten rows give a hundred-box grid of crossings and more.
    Owned columns;
    Owned rows;
    for (int i = 0; i < 10; ++i) {
        columns.add({{i * 4, 0, 2, 40}});
        rows.add({{0, i * 4, 40, 2}});
    }
    // The result starts with room for one box. Columns is one band of 10 boxes and rows is 10
    // one-box bands, so the limit checked below is 2 × 10 = 20. The XOR has 20 bands of 10 boxes
    // each, 200 in all, so the array must grow well past that limit.
    Owned result(XCreateRegionWithCapacity(1));
    XXorRegion(columns.get(), rows.get(), result.get());
    EXPECT_SOUND(result.get());
    const Bitmap expected =
        Bitmap::of(*columns.get(), 0, 40, 32)
            .combined(Bitmap::of(*rows.get(), 0, 40, 32), [](bool a, bool b) { return a != b; });
    EXPECT_EQ(Bitmap::of(*result.get(), 0, 40, 32), expected);
    EXPECT_GT(result->count, 2 * std::max(columns->count, rows->count));
}

TEST(BandedRegion, RectanglesAboveBelowAndTouchingUniteCorrectly)
{
    // In turn these rectangles go above with a gap, below with a gap, touch the top edge with the
    // same x range, touch the bottom, span both bands on the right, and overlap the top box from
    // the left. The oracle cells fill the rectangle into the region's original cells.
    const IntRect additions[] = {{0, -10, 5, 5}, {0, 30, 5, 5},  {0, -5, 10, 5},
                                 {2, 20, 4, 3},  {20, 0, 5, 20}, {-5, 5, 5, 5}};
    for (const IntRect& r : additions) {
        Owned region{{0, 0, 10, 10}, {5, 10, 10, 10}};
        Bitmap expected = Bitmap::of(*region.get(), -16, 64, 32);
        expected.fill(r.x, r.y, r.x + r.width, r.y + r.height, true);
        region.add({r});
        EXPECT_SOUND(region.get());
        EXPECT_EQ(Bitmap::of(*region.get(), -16, 64, 32), expected);
    }
}

// region += r through the generic union of two regions, which takes no shortcut for rectangles.
void unionByGenericPass(_XRegion* region, const IntRect& r)
{
    // Spans the same area as r. It points into this stack frame, so the region built from it is
    // never handed to XDestroyRegion.
    Box box{unit(r.x), unit(r.x + r.width), unit(r.y), unit(r.y + r.height)};
    const _XRegion single{1, 1, &box, box};
    // The union reads from a copy, so region is never both a source and the destination of
    // XUnionRegion.
    Owned previous;
    XCopyRegion(region, previous.get());
    XUnionRegion(previous.get(), &single, region);
}

// A rectangle added to a region built top to bottom: the result of the in-place form and of the
// union into another region equals the generic union's, box for box, and the oracle's cells.
struct RectangleUnionCase
{
    const char* name;
    std::vector<IntRect> region;
    IntRect rectangle;
    // Whether the in-place form takes it without the generic union.
    bool inPlace;
};

TEST(BandedRegion, RectangleUnionShortcutsMatchTheGenericUnion)
{
    const RectangleUnionCase cases[] = {
        {"into an empty region", {}, {1, 1, 3, 3}, true},
        {"containing the bounds", {{2, 2, 4, 4}, {1, 8, 2, 2}}, {0, 0, 10, 10}, true},
        {"equal to a one-box region", {{2, 2, 4, 4}}, {2, 2, 4, 4}, true},
        {"touching below with the same x range", {{0, 0, 5, 3}}, {0, 3, 5, 2}, true},
        {"touching below a band of one box like the one above",
         {{0, 0, 5, 2}, {0, 2, 3, 2}},
         {0, 4, 3, 2},
         true},
        {"touching below with another x range", {{0, 0, 5, 3}}, {1, 3, 5, 2}, true},
        {"touching below a band of two boxes", {{0, 0, 2, 3}, {4, 0, 2, 3}}, {0, 3, 2, 1}, true},
        {"below with a gap", {{0, 0, 5, 3}}, {0, 4, 5, 2}, true},
        {"touching the last box on the right", {{0, 0, 4, 2}}, {4, 0, 3, 2}, true},
        {"overlapping the last box by one", {{0, 0, 4, 2}}, {3, 0, 3, 2}, true},
        {"right of the last box with a gap", {{0, 0, 4, 2}}, {5, 0, 2, 2}, true},
        {"inside the last box", {{0, 0, 4, 2}}, {1, 0, 2, 2}, true},
        {"from the last box's left edge", {{0, 0, 2, 2}, {4, 0, 2, 2}}, {4, 0, 4, 2}, true},
        {"extending the last band to equal the one above", {{0, 0, 6, 2}, {0, 2, 3, 2}}, {3, 2, 3, 2}, true},
        {"extending the last band past the one above", {{0, 0, 6, 2}, {0, 2, 3, 2}}, {3, 2, 4, 2}, true},
        {"starting left of the last box", {{0, 0, 2, 2}, {4, 0, 2, 2}}, {3, 0, 4, 2}, false},
        {"overlapping the last band by one row", {{0, 0, 4, 3}}, {0, 2, 4, 3}, false},
        {"the last band's top with another bottom", {{0, 0, 4, 3}}, {4, 0, 2, 2}, false},
        {"above the region", {{0, 4, 4, 3}}, {0, 0, 4, 3}, false},
    };
    for (const RectangleUnionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Owned region;
        // The starting region is built through the generic union, so its boxes do not depend on
        // the shortcut being tested.
        for (const IntRect& r : c.region) {
            unionByGenericPass(region.get(), r);
        }
        const IntRect& r = c.rectangle;
        const XRectangle rectangle{unit(r.x), unit(r.y), unit(r.width), unit(r.height)};
        Owned generic;
        XCopyRegion(region.get(), generic.get());
        unionByGenericPass(generic.get(), r);
        Bitmap expected = Bitmap::of(*region.get(), -16, 64, 32);
        expected.fill(r.x, r.y, r.x + r.width, r.y + r.height, true);
        // ASSERT ends the test here, because every later comparison takes generic as the truth.
        ASSERT_EQ(Bitmap::of(*generic.get(), -16, 64, 32), expected);

        Owned united;
        // The two-region form must take every case, including those the in-place form declines.
        EXPECT_EQ(XUnionRectWithRegion(&rectangle, region.get(), united.get()), 1);
        EXPECT_SOUND(united.get());
        EXPECT_EQ(boxesOf(*united.get()), boxesOf(*generic.get()));
        EXPECT_TRUE(XEqualRegion(united.get(), generic.get()));

        // For the cases marked false, the in-place form returns 0 and the region is not examined
        // afterwards.
        EXPECT_EQ(XUnionRectInPlace(&rectangle, region.get()), c.inPlace ? 1 : 0);
        if (c.inPlace) {
            EXPECT_SOUND(region.get());
            EXPECT_EQ(boxesOf(*region.get()), boxesOf(*generic.get()));
            EXPECT_TRUE(XEqualRegion(region.get(), generic.get()));
        }
    }
}

TEST(BandedRegion, XorAnswersZeroWithTheSymmetricDifference)
{
    const Owned a{{0, 0, 10, 10}};
    const Owned b{{5, 5, 10, 10}};
    Owned result;
    // Unlike the other operations checked in this file, XOR returns 0. The two 10 × 10 squares
    // overlap in 5 × 5, and that area must drop out.
    EXPECT_EQ(XXorRegion(a.get(), b.get(), result.get()), 0);
    EXPECT_SOUND(result.get());
    const Bitmap expected =
        Bitmap::of(*a.get(), 0, 20, 32).combined(Bitmap::of(*b.get(), 0, 20, 32), [](bool p, bool q) {
            return p != q;
        });
    EXPECT_EQ(Bitmap::of(*result.get(), 0, 20, 32), expected);
}

// Fails the allocations whose numbers (counted from installation) are listed, and counts the
// blocks alive.
struct FailingAllocator
{
    // Call numbers to fail. A number that is already past never matches again.
    static inline std::vector<int> sFailures;
    // Counts every allocate and reallocate call, whether it failed or not, because fails()
    // post-increments it on each query.
    static inline int sCalls = 0;
    // Blocks alive. A test can check it is 0 to prove that a failure path released everything it
    // had allocated.
    static inline int sLive = 0;

    static bool fails() { return std::find(sFailures.begin(), sFailures.end(), sCalls++) != sFailures.end(); }
    static void* allocate(std::size_t size)
    {
        if (fails()) {
            return nullptr;
        }
        ++sLive;
        return std::malloc(size);
    }
    // A failed reallocate returns null and leaves the old block and sLive alone. A realloc of null
    // counts as a new block.
    static void* reallocate(void* block, std::size_t size)
    {
        if (fails()) {
            return nullptr;
        }
        sLive += block == nullptr ? 1 : 0;
        return std::realloc(block, size);
    }
    static void release(void* block)
    {
        // Freeing null changes no count.
        sLive -= block != nullptr ? 1 : 0;
        std::free(block);
    }
};

class BandedRegionAllocation : public testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting all three makes the call numbers count from the moment kAllocator is
        // installed.
        FailingAllocator::sFailures.clear();
        FailingAllocator::sCalls = 0;
        FailingAllocator::sLive = 0;
        XSetRegionAllocator(&kAllocator);
    }
    // Removes kAllocator, so later tests do not inherit scheduled failures.
    void TearDown() override { XSetRegionAllocator(nullptr); }

    // Fails the allocation that many calls from now.
    static void failCall(int fromNow)
    {
        // Relative to the current call count: failCall(0) fails the very next allocate or
        // reallocate.
        FailingAllocator::sFailures.push_back(FailingAllocator::sCalls + fromNow);
    }

    static constexpr XRegionAllocator kAllocator = {FailingAllocator::allocate, FailingAllocator::reallocate,
                                                    FailingAllocator::release};
};

TEST_F(BandedRegionAllocation, CreationFailuresGiveNullAndLeakNothing)
{
    // First pass: call 0 fails, and XCreateRegion must return null. Second pass: sCalls is 1, so
    // call 2 fails. Call 1 has succeeded, so the expected null result with sLive back at 0 shows
    // that the earlier block was released.
    for (int failing = 0; failing < 2; ++failing) {
        failCall(failing);
        EXPECT_EQ(XCreateRegion(), nullptr) << failing;
        EXPECT_EQ(FailingAllocator::sLive, 0) << failing;
    }
}

TEST_F(BandedRegionAllocation, AFailedOperationLeavesAnEmptyRegionThatWorksAgain)
{
    Owned a;
    Owned b;
    // a has 1 × 1 boxes at x = 3i, and b has 1 × 2 boxes at 3i + 1. In the top row each pair
    // touches and merges into one box, giving 60; the second row holds b alone, giving 60 more.
    // That makes 120 in total.
    for (int i = 0; i < 60; ++i) {
        a.add({{i * 3, 0, 1, 1}});
        b.add({{i * 3 + 1, 0, 1, 2}});
    }
    Owned result(XCreateRegionWithCapacity(1));
    // Fails the first allocation of the union into the one-box result. The result must then be
    // empty and still sound, and the next union must succeed.
    failCall(0);
    XUnionRegion(a.get(), b.get(), result.get());
    EXPECT_EQ(result->count, 0);
    EXPECT_SOUND(result.get());
    XUnionRegion(a.get(), b.get(), result.get());
    Owned expected;
    XSetRegionAllocator(nullptr);
    XUnionRegion(a.get(), b.get(), expected.get());
    EXPECT_EQ(result->count, 120);
    EXPECT_EQ(XEqualRegion(result.get(), expected.get()), 1);
}

TEST_F(BandedRegionAllocation, CopiesIntoARegionWithoutAnArrayAllocateOne)
{
    const Owned source{{0, 0, 4, 4}, {8, 0, 4, 4}};
    Owned destination;
    failCall(0);
    // The failed initialisation leaves the region with no array, so the copy below must allocate
    // one itself.
    EXPECT_EQ(XInitRegion(destination.get()), 0);
    ASSERT_EQ(destination->boxes, nullptr);
    EXPECT_EQ(XCopyRegion(source.get(), destination.get()), 1);
    EXPECT_EQ(XEqualRegion(source.get(), destination.get()), 1);
}

TEST_F(BandedRegionAllocation, AFailedCopyLeavesTheDestinationEmpty)
{
    Owned source;
    for (int i = 0; i < 5; ++i) {
        source.add({{i * 3, 0, 1, 1}});
    }
    Owned destination(XCreateRegionWithCapacity(1));
    destination.add({{50, 50, 1, 1}});
    // The copy needs room for 5 boxes but the destination holds 1. When that growth fails, the
    // destination is left with no array at all, yet stays usable as an empty operand and as a
    // later copy target.
    failCall(0);
    EXPECT_EQ(XCopyRegion(source.get(), destination.get()), 0);
    EXPECT_EQ(destination->count, 0);
    EXPECT_EQ(destination->capacity, 0);
    EXPECT_EQ(destination->boxes, nullptr);
    EXPECT_SOUND(destination.get());
    Owned grown;
    XUnionRegion(source.get(), destination.get(), grown.get());
    EXPECT_EQ(XEqualRegion(source.get(), grown.get()), 1);
    EXPECT_EQ(XCopyRegion(source.get(), destination.get()), 1);
    EXPECT_EQ(XEqualRegion(source.get(), destination.get()), 1);
}

// Erosion (positive amounts) or dilation (negative) of whole cells along one axis.
Bitmap morphed(const Bitmap& cells, int amount, bool horizontal)
{
    // For each cell, checks the cells up to reach away along one axis. A positive amount keeps a
    // cell only if all 2·reach + 1 of them are covered; a negative amount keeps it if any is.
    // Cells outside the bitmap count as uncovered. For example, covered cells 3 … 8 eroded by 2
    // leave only 5 and 6.
    Bitmap result(cells.origin(), cells.size());
    const int reach = std::abs(amount);
    for (int y = cells.origin(); y < cells.origin() + cells.size(); ++y) {
        for (int x = cells.origin(); x < cells.origin() + cells.size(); ++x) {
            bool all = true;
            bool any = false;
            for (int k = -reach; k <= reach; ++k) {
                const int cx = horizontal ? x + k : x;
                const int cy = horizontal ? y : y + k;
                const bool inside = cx >= cells.origin() && cx < cells.origin() + cells.size() &&
                                    cy >= cells.origin() && cy < cells.origin() + cells.size();
                const bool covered = inside && cells.at(cx, cy);
                all = all && covered;
                any = any || covered;
            }
            result.set(x, y, amount > 0 ? all : any);
        }
    }
    return result;
}

TEST(BandedRegion, ShrinkMatchesErosionAndDilation)
{
    // A fixed seed makes every run draw the same rectangles.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, 20);
    std::uniform_int_distribution<int> extent(1, 9);
    for (int trial = 0; trial < 8; ++trial) {
        Owned region;
        for (int i = 0; i < 6; ++i) {
            region.add({{coordinate(random), coordinate(random), extent(random), extent(random)}});
        }
        // Rectangles stay within 0 … 29, and dilation by 3 reaches at most −3 to 32. That is
        // inside the bitmap's −8 … 40, so its edges never cut off cells.
        const Bitmap original = Bitmap::of(*region.get(), -8, 48, 32);
        for (int amount : {1, -1, 2, -2, 3, -3}) {
            for (bool horizontal : {true, false}) {
                Owned shrunk;
                XCopyRegion(region.get(), shrunk.get());
                // Only one axis moves per call. A positive amount must match erosion and a
                // negative amount dilation, and the call returns 0 in both cases.
                EXPECT_EQ(XShrinkRegion(shrunk.get(), horizontal ? unit(amount) : unit(0),
                                        horizontal ? unit(0) : unit(amount)),
                          0);
                EXPECT_SOUND(shrunk.get());
                EXPECT_EQ(Bitmap::of(*shrunk.get(), -8, 48, 32), morphed(original, amount, horizontal))
                    << "amount " << amount << (horizontal ? " across" : " down") << "\n"
                    << original.picture();
            }
        }
    }
}

} // namespace
