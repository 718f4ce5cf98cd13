// The banded regions against pixman's and libX11's regions and a bitmap oracle: random sequences of
// operations on four regions must give the same cells and, the banded form being unique, the same
// boxes.

#include "RegionChecks.h"
#include "RegionPeers.h"

#include "UI/Region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace RegionPeers;
using Pellix::Xregion::_XRegion;
using RegionChecks::Bitmap;
using RegionChecks::OursPeer;

namespace {

constexpr int kRegions = 4;
// Steps place rectangles on cells 0 to 24. The bitmaps reach kMargin cells further on every side,
// 41 cells in all.
constexpr int kGrid = 25;
// Cells around the grid that offsets may carry boxes into.
constexpr int kMargin = 8;

// A random step whose destination differs from its sources, keeping every region within the margin.
Step randomStep(std::mt19937& random, const OursPeer& ours)
{
    // pick(n) is uniform on 0 to n - 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // The operation is chosen by casting 0 to 6 to Operation.
    Step step{Operation(pick(7)), pick(kRegions), pick(kRegions), 0, 0, 0, 0, 0};
    do {
        // At most two of the four indices are excluded, so this loop ends.
        step.dst = pick(kRegions);
    } while (step.dst == step.a || step.dst == step.b);
    if (step.operation == Operation::UnionRect) {
        // width lies in 1 to 25 - x, so the rectangle ends inside the grid. For x = 20, width is 1
        // to 5 and the right edge is at most 25.
        step.x = pick(kGrid);
        step.y = pick(kGrid);
        step.width = 1 + pick(kGrid - step.x);
        step.height = 1 + pick(kGrid - step.y);
    }
    if (step.operation == Operation::Offset) {
        // Offsets move a region toward the grid's middle or a little away from it.
        const auto& bounds = ours.region(step.dst)->bounds;
        // Summing two raws and shifting by 33 halves the sum and drops 32 fraction bits. This
        // gives a whole-unit centre only for the shift-32 peer that runSequence passes in. For
        // example, bounds 2..10 give 6.
        const int centreX = int((bounds.x1.Raw() + bounds.x2.Raw()) >> 33);
        const int centreY = int((bounds.y1.Raw() + bounds.y2.Raw()) >> 33);
        // pick(5) - 2 lies in -2 to 2, biased by one cell toward the middle, then clamped to -3 to
        // 3.
        step.x = std::clamp(pick(5) - 2 + (centreX > kGrid / 2 ? -1 : 1), -3, 3);
        step.y = std::clamp(pick(5) - 2 + (centreY > kGrid / 2 ? -1 : 1), -3, 3);
        const bool staysInside =
            bounds.x1.ToInt() + step.x >= -kMargin && bounds.x2.ToInt() + step.x <= kGrid + kMargin &&
            bounds.y1.ToInt() + step.y >= -kMargin && bounds.y2.ToInt() + step.y <= kGrid + kMargin;
        if (!staysInside) {
            // A move that would leave the margin becomes a zero offset, which is still applied to
            // every peer.
            step.x = 0;
            step.y = 0;
        }
    }
    return step;
}

void runSequence(unsigned seed, int shift)
{
    std::mt19937 random(seed);
    // ours runs at the tested shift. onGrid always uses 32 and drives both step choice and the
    // bitmap comparison.
    OursPeer ours(kRegions, shift);
    PixmanPeer pixman(kRegions);
    X11Peer x11(kRegions);
    OursPeer onGrid(kRegions, 32);
    std::vector<Bitmap> cells(kRegions, Bitmap(-kMargin, kGrid + 2 * kMargin));
    for (int i = 0; i < 2000; ++i) {
        const Step step = randomStep(random, onGrid);
        ours.apply(step);
        onGrid.apply(step);
        pixman.apply(step);
        x11.apply(step);
        RegionChecks::applyToBitmaps(cells, step);
        const _XRegion& result = *ours.region(step.dst);
        // Checked after every step, so the first step that breaks the banded form is reported with
        // its seed.
        ASSERT_EQ(RegionChecks::invariantViolation(result), "") << "seed " << seed << " step " << i;
        ASSERT_EQ(Bitmap::of(*onGrid.region(step.dst), -kMargin, kGrid + 2 * kMargin, 32),
                  cells[std::size_t(step.dst)])
            << "seed " << seed << " step " << i;
        const std::vector<IntBox> boxes = ours.boxes(step.dst);
        // Boxes are compared as whole numbers. ours converts back with its own shift, so both
        // grids are compared against the same peers.
        ASSERT_EQ(boxes, pixman.boxes(step.dst)) << "seed " << seed << " step " << i;
        ASSERT_EQ(boxes, x11.boxes(step.dst)) << "seed " << seed << " step " << i;
        const int px = std::uniform_int_distribution<int>(-2, kGrid)(random);
        const int py = std::uniform_int_distribution<int>(-2, kGrid)(random);
        // The probe corner lies in -2 to 25 and each side is 1 to 8 cells. Probes therefore also
        // test edges and empty space.
        const IntBox probe{px, py, px + 1 + int(random() % 8), py + 1 + int(random() % 8)};
        // The probe is built with ours.fixed, so it is in the same units as ours' boxes.
        ASSERT_EQ(Pellix::Xregion::XRectInRegion(&result, ours.fixed(probe.x1), ours.fixed(probe.y1),
                                                 ours.fixed(probe.x2 - probe.x1),
                                                 ours.fixed(probe.y2 - probe.y1)),
                  pixman.containsRectangle(step.dst, probe))
            << "seed " << seed << " step " << i;
        ASSERT_EQ(Pellix::Xregion::XPointInRegion(&result, ours.fixed(px), ours.fixed(py)) != 0,
                  pixman.containsPoint(step.dst, px, py))
            << "seed " << seed << " step " << i;
    }
}

TEST(RegionDifferential, WholeUnitsMatchPixmanLibX11AndTheBitmap)
{
    // 20 seeds of 2000 steps each.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        runSequence(seed, 32);
    }
}

// The whole-unit boxes of a Region.
std::vector<IntBox> boxesOf(const Pellix::Region& region)
{
    std::vector<Pellix::Rect> rects;
    region.GetRects(rects);
    std::vector<IntBox> boxes;
    for (const Pellix::Rect& r : rects) {
        boxes.push_back(
            IntBox{int(r.origin.x), int(r.origin.y), int(r.origin.x + r.width), int(r.origin.y + r.height)});
    }
    return boxes;
}

// Rectangles of the grid mostly in top-to-bottom order, as invalidation brings them: each one
// touches, extends or overlaps by a cell the one before, or lies below it, or anywhere; widths or
// heights of 0 or less come now and then.
std::vector<Step> invalidations(std::mt19937& random, int count)
{
    auto pick = [&](int lowest, int highest) {
        return std::uniform_int_distribution<int>(lowest, highest)(random);
    };
    std::vector<Step> steps;
    // Every step is a UnionRect, and every step starts as a copy of the last applied one.
    Step last{Operation::UnionRect, 0, 0, 0, 0, 0, 1, 1};
    for (int i = 0; i < count; ++i) {
        Step step = last;
        switch (pick(0, 5)) {
        case 0: // Right of the last one in its row: touching, one cell over, or a cell apart.
            // pick(-1, 1) gives a one-cell overlap, touching, or a one-cell gap.
            step.x = last.x + last.width + pick(-1, 1);
            break;
        case 1: // Below it: touching or a cell apart.
            step.y = last.y + last.height + pick(0, 1);
            step.x = pick(0, 1) == 0 ? last.x : pick(0, kGrid - 1);
            break;
        case 2: // Overlapping its bottom row.
            step.y = last.y + last.height - 1;
            break;
        default:
            // Cases 3 to 5 all land here, so half the steps go anywhere on the grid.
            step.x = pick(0, kGrid - 1);
            step.y = pick(0, kGrid - 1);
            break;
        }
        step.x = std::clamp(step.x, 0, kGrid - 1);
        step.y = std::clamp(step.y, 0, kGrid - 1);
        // Each size either keeps the last one or takes 1 to 8, capped so the rectangle ends at or
        // before kGrid.
        step.width = std::min(pick(0, 1) == 0 ? last.width : pick(1, 8), kGrid - step.x);
        step.height = std::min(pick(0, 1) == 0 ? last.height : pick(1, 8), kGrid - step.y);
        // About one step in 20 gets a width of 0, -1 or -2. Such steps never become last.
        if (pick(0, 19) == 0) {
            step.width = -pick(0, 2);
        }
        steps.push_back(step);
        if (step.width > 0) {
            last = step;
        }
    }
    return steps;
}

TEST(RegionDifferential, InvalidationByRectanglesMatchesPixmanAndTheBitmap)
{
    for (unsigned seed = 201; seed <= 220; ++seed) {
        std::mt19937 random(seed);
        Pellix::Region region;
        PixmanPeer pixman(1);
        Bitmap cells(0, kGrid);
        for (const Step& step : invalidations(random, 300)) {
            // Region receives every step, including those with no width. The peers below skip
            // those, so the region must not change on them.
            region.Union(
                Pellix::Rect{{double(step.x), double(step.y)}, double(step.width), double(step.height)});
            if (step.width > 0) {
                pixman.apply(step);
                cells.fill(step.x, step.y, step.x + step.width, step.y + step.height, true);
            }
            ASSERT_EQ(RegionChecks::invariantViolation(*region.record()), "") << "seed " << seed;
            ASSERT_EQ(Bitmap::of(*region.record(), 0, kGrid, 32), cells) << "seed " << seed;
            ASSERT_EQ(boxesOf(region), pixman.boxes(0)) << "seed " << seed;
        }
    }
}

TEST(RegionDifferential, SetMatchesPixmanAndTheBitmap)
{
    for (unsigned seed = 301; seed <= 320; ++seed) {
        std::mt19937 random(seed);
        // Counts include 0, so Set is also run with an empty list.
        for (int count : {0, 1, 2, 7, 40, 200}) {
            std::vector<Step> steps = invalidations(random, count);
            // Shuffling removes the top-to-bottom order that Union saw in the previous test.
            std::shuffle(steps.begin(), steps.end(), random);
            std::vector<Pellix::Rect> rects;
            PixmanPeer pixman(1);
            Bitmap cells(0, kGrid);
            for (const Step& step : steps) {
                rects.push_back(
                    Pellix::Rect{{double(step.x), double(step.y)}, double(step.width), double(step.height)});
                if (step.width > 0) {
                    pixman.apply(step);
                    cells.fill(step.x, step.y, step.x + step.width, step.y + step.height, true);
                }
            }
            // The region starts non-empty. The comparison requires Set to replace these contents
            // rather than add to them.
            Pellix::Region region(Pellix::Rect{{1, 1}, 3, 3});
            region.Set(rects);
            ASSERT_EQ(RegionChecks::invariantViolation(*region.record()), "") << "seed " << seed;
            ASSERT_EQ(Bitmap::of(*region.record(), 0, kGrid, 32), cells) << "seed " << seed;
            ASSERT_EQ(boxesOf(region), pixman.boxes(0)) << "seed " << seed;
        }
    }
}

TEST(RegionDifferential, ASubUnitGridMatchesThePeersFedWithItsSteps)
{
    for (unsigned seed = 101; seed <= 120; ++seed) {
        // At shift 24, each whole step value is 1/256 of a unit in ours. onGrid still works in
        // whole units at shift 32.
        runSequence(seed, 24);
    }
}

} // namespace
