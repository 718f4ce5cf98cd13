// Region operations from outside bytes. Four regions on a small grid go through every set
// operation and must keep the banded form, match a bitmap oracle cell by cell and match pixman box
// for box; four more take shrinking and Region calls with raw doubles (NaN, infinities, huge and
// near-integer negative values) and must keep the banded form.

#include "FuzzBytes.h"

#include "RegionChecks.h"
#include "RegionPeers.h"

#include "UI/Region.h"
#include "libx11/Xregion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each input drives at most 200 steps, with one byte choosing the kind of each step. A grid step
// is built once by gridStep and applied alike to our regions, the pixman peer and the bitmaps;
// only its destination is then checked against the others. A wild step acts on the separate wild
// vector, so nothing it does reaches the grid comparisons.
constexpr int kRegions = 4;
constexpr int kGrid = 24;
constexpr int kMargin = 8;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "region_ops: %s %s\n", what, detail.c_str());
    std::abort();
}

class Bytes : public FuzzBytes
{
public:
    using FuzzBytes::FuzzBytes;
    // Maps the next byte into the inclusive range, e.g. in(-3, 3) with byte 10 gives -3 + 10 % 7 =
    // 0; highest must not be below lowest.
    int in(int lowest, int highest) { return lowest + byte() % (highest - lowest + 1); }
    double real()
    {
        // The first byte becomes the most significant. The eight bytes are taken as a raw bit
        // pattern, so NaN, infinities and subnormals can all come out.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | byte();
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

void check(const Pellix::Xregion::_XRegion& region, const char* after)
{
    const std::string problem = RegionChecks::invariantViolation(region);
    if (!problem.empty()) {
        fail(after, problem);
    }
}

RegionPeers::Step gridStep(Bytes& in, const RegionChecks::OursPeer& ours)
{
    using RegionPeers::Operation;
    RegionPeers::Step step{
        Operation(in.in(0, 6)), in.in(0, kRegions - 1), in.in(0, kRegions - 1), 0, 0, 0, 0, 0};
    // Picks a destination distinct from both sources, which is always possible with four regions.
    // For example, a = 3, b = 0 and extra 0 give (3 + 1) % 4 = 0, which equals b, so the loop
    // moves it to 1.
    step.dst = (std::max(step.a, step.b) + 1 + in.in(0, 1)) % kRegions;
    while (step.dst == step.a || step.dst == step.b) {
        step.dst = (step.dst + 1) % kRegions;
    }
    if (step.operation == Operation::UnionRect) {
        step.x = in.in(0, kGrid - 1);
        step.y = in.in(0, kGrid - 1);
        // Rectangles without area leave the destination alone here, while the peers copy the
        // source; the wild steps take those.
        step.width = in.in(1, kGrid - step.x);
        // Keeps the rectangle inside the grid: x = 20 allows widths 1 to 4.
        step.height = in.in(1, kGrid - step.y);
    }
    if (step.operation == Operation::Offset) {
        const auto& bounds = ours.region(step.dst)->bounds;
        step.x = in.in(-3, 3);
        step.y = in.in(-3, 3);
        // A shift that would carry the destination's bounds more than kMargin past the grid
        // becomes no shift at all. This keeps every region inside the span the bitmaps are made
        // with.
        if (bounds.x1.ToInt() + step.x < -kMargin || bounds.x2.ToInt() + step.x > kGrid + kMargin ||
            bounds.y1.ToInt() + step.y < -kMargin || bounds.y2.ToInt() + step.y > kGrid + kMargin) {
            step.x = step.y = 0;
        }
    }
    return step;
}

void wildStep(Bytes& in, std::vector<Pellix::Region>& regions)
{
    Pellix::Region& r = regions[size_t(in.in(0, kRegions - 1))];
    const Pellix::Region& other = regions[size_t(in.in(0, kRegions - 1))];
    switch (in.in(0, 9)) {
    case 0:
        r.Union(Pellix::Rect{{in.real(), in.real()}, in.real(), in.real()});
        break;
    case 1:
        r.SetTo(Pellix::Rect{{in.real(), in.real()}, in.real(), in.real()});
        break;
    case 2:
        r.Offset(in.real(), in.real());
        break;
    case 3:
        r.Translate(Pellix::Point{in.real(), in.real()});
        break;
    case 4:
        // The Contains results are dropped; only the check below matters here.
        r.Contains(Pellix::Rect{{in.real(), in.real()}, in.real(), in.real()});
        r.Contains(Pellix::Point{in.real(), in.real()});
        break;
    case 5:
        r.Union(other);
        break;
    case 6:
        r.Intersect(other);
        break;
    case 7:
        r.Diff(other);
        break;
    case 8:
        r.XOr(other);
        break;
    case 9: {
        // Whole or fractional amounts of a few units, either way.
        const auto amount = [&in] { return FixedPoint64::FromRaw(int64_t(int8_t(in.byte())) << 29); };
        Pellix::Xregion::XShrinkRegion(r.record(), amount(), amount());
        break;
    }
    }
    // The banded form is checked after every wild step, including those that only query.
    check(*r.record(), "wild step");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    RegionChecks::OursPeer ours(kRegions, 32);
    RegionPeers::PixmanPeer pixman(kRegions);
    std::vector<RegionChecks::Bitmap> cells(kRegions, RegionChecks::Bitmap(-kMargin, kGrid + 2 * kMargin));
    std::vector<Pellix::Region> wild(kRegions);
    // Parsing stops when the bytes run out or after 200 steps, whichever comes first.
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        if (in.byte() % 2 == 0) {
            wildStep(in, wild);
            continue;
        }
        const RegionPeers::Step step = gridStep(in, ours);
        ours.apply(step);
        pixman.apply(step);
        RegionChecks::applyToBitmaps(cells, step);
        // The invariants come first, then the cells against the oracle, then the boxes against
        // pixman.
        check(*ours.region(step.dst), "grid step");
        if (!(RegionChecks::Bitmap::of(*ours.region(step.dst), -kMargin, kGrid + 2 * kMargin, 32) ==
              cells[size_t(step.dst)])) {
            fail("cells differ from the oracle", "");
        }
        if (ours.boxes(step.dst) != pixman.boxes(step.dst)) {
            fail("boxes differ from pixman", "");
        }
    }
    return 0;
}
