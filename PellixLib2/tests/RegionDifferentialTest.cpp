// The banded regions against pixman's and libX11's regions and a bitmap oracle: random sequences of
// operations on four regions must give the same cells and, the banded form being unique, the same
// boxes.

#include "RegionChecks.h"
#include "RegionPeers.h"

#include <gtest/gtest.h>

#include <random>

using namespace RegionPeers;
using Pellix::Xregion::_XRegion;
using RegionChecks::Bitmap;
using RegionChecks::OursPeer;

namespace {

constexpr int kRegions = 4;
constexpr int kGrid = 25;
// Cells around the grid that offsets may carry boxes into.
constexpr int kMargin = 8;

// A random step whose destination differs from its sources, keeping every region within the margin.
Step randomStep(std::mt19937& random, const OursPeer& ours)
{
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    Step step{Operation(pick(7)), pick(kRegions), pick(kRegions), 0, 0, 0, 0, 0};
    do {
        step.dst = pick(kRegions);
    } while (step.dst == step.a || step.dst == step.b);
    if (step.operation == Operation::UnionRect) {
        step.x = pick(kGrid);
        step.y = pick(kGrid);
        step.width = 1 + pick(kGrid - step.x);
        step.height = 1 + pick(kGrid - step.y);
    }
    if (step.operation == Operation::Offset) {
        // Offsets move a region toward the grid's middle or a little away from it.
        const auto& bounds = ours.region(step.dst)->bounds;
        const int centreX = int((bounds.x1.Raw() + bounds.x2.Raw()) >> 33);
        const int centreY = int((bounds.y1.Raw() + bounds.y2.Raw()) >> 33);
        step.x = std::clamp(pick(5) - 2 + (centreX > kGrid / 2 ? -1 : 1), -3, 3);
        step.y = std::clamp(pick(5) - 2 + (centreY > kGrid / 2 ? -1 : 1), -3, 3);
        const bool staysInside =
            bounds.x1.ToInt() + step.x >= -kMargin && bounds.x2.ToInt() + step.x <= kGrid + kMargin &&
            bounds.y1.ToInt() + step.y >= -kMargin && bounds.y2.ToInt() + step.y <= kGrid + kMargin;
        if (!staysInside) {
            step.x = 0;
            step.y = 0;
        }
    }
    return step;
}

void runSequence(unsigned seed, int shift)
{
    std::mt19937 random(seed);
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
        ASSERT_EQ(RegionChecks::invariantViolation(result), "") << "seed " << seed << " step " << i;
        ASSERT_EQ(Bitmap::of(*onGrid.region(step.dst), -kMargin, kGrid + 2 * kMargin, 32),
                  cells[std::size_t(step.dst)])
            << "seed " << seed << " step " << i;
        const std::vector<IntBox> boxes = ours.boxes(step.dst);
        ASSERT_EQ(boxes, pixman.boxes(step.dst)) << "seed " << seed << " step " << i;
        ASSERT_EQ(boxes, x11.boxes(step.dst)) << "seed " << seed << " step " << i;
        const int px = std::uniform_int_distribution<int>(-2, kGrid)(random);
        const int py = std::uniform_int_distribution<int>(-2, kGrid)(random);
        const IntBox probe{px, py, px + 1 + int(random() % 8), py + 1 + int(random() % 8)};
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
    for (unsigned seed = 1; seed <= 20; ++seed) {
        runSequence(seed, 32);
    }
}

TEST(RegionDifferential, ASubUnitGridMatchesThePeersFedWithItsSteps)
{
    for (unsigned seed = 101; seed <= 120; ++seed) {
        runSequence(seed, 24);
    }
}

} // namespace
