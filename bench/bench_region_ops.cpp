// region_ops: the library's regions against pixman's 32-bit regions, on integer rectangles over a
// 1920 x 1080 screen: (a) invalidation by successive rectangle unions, (b) a region set from n
// rectangles, (c) set operations of banded regions, (d) containment probes, (e) a frame's mix of
// invalidation, pane clipping, opaque subtraction and probes.
// region_ops_x11: rows (a)-(c) on libX11's regions (16-bit coordinates, the set built by successive
// unions, operations into a third region), for information.
// region_churn: construction, copy and destruction on 1 and 8 threads against pixman's
// init/copy/fini, for information (the pool's mutex is part of the design).

#include "BenchmarkReport.h"
#include "RegionPeerX11.h"

#include "UI/Region.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Pellix::Rect;
using Pellix::Region;

using IntRect = RegionPeerX11::Rectangle;

// Widens the integer fields to doubles for the library's Rect. The values stay exact because
// randomRects and bandedRects keep every coordinate within 0..1920, so both libraries see the same
// geometry.
Rect toRect(const IntRect& r)
{
    return Rect{{double(r.x), double(r.y)}, double(r.width), double(r.height)};
}

// Draws n rectangles from a generator seeded with seed, so a seed yields the same list on every
// run and for every side that uses it. The origin range stops at the screen size minus largest,
// and extents run from 1 to largest, so every rectangle stays inside 1920 x 1080. For example,
// with largest 200, x is at most 1720 and x + width is at most 1920.
std::vector<IntRect> randomRects(std::size_t n, unsigned seed, int largest = 200)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> x(0, 1920 - largest);
    std::uniform_int_distribution<int> y(0, 1080 - largest);
    std::uniform_int_distribution<int> extent(1, largest);
    std::vector<IntRect> rects;
    for (std::size_t i = 0; i < n; ++i) {
        rects.push_back(IntRect{x(random), y(random), extent(random), extent(random)});
    }
    return rects;
}

// A region of about `bands` bands: one rectangle per band, alternating in position, a row apart.
std::vector<IntRect> bandedRects(int bands, int shift)
{
    std::vector<IntRect> rects;
    // Band height is half of the pitch 1080 / bands, leaving a band-sized gap below each band.
    // With 10 bands the height is 54 and the tops fall at 0, 108, 216 and so on. With 1000 bands
    // the quotient is 0, so max raises it to 1; tops at i * 1080 / 1000 then step by 1 or 2 (12,
    // then 14 at i = 13), so some bands touch.
    const int height = std::max(1, 1080 / (2 * bands));
    for (int i = 0; i < bands; ++i) {
        // x advances by 37 per band modulo 1500 and widths run from 300 to 399, so right edges
        // stay below 1500 + 399, inside the screen. shift moves x by its value and y by shift % 3.
        // With the shift of 150 used for operand b, 150 % 3 is 0, so b's bands share a's rows and
        // differ only horizontally.
        rects.push_back(
            IntRect{(i * 37 + shift) % 1500, i * 1080 / bands + shift % 3, 300 + (i * 13) % 100, height});
    }
    return rects;
}

// Builds the region with one Set call over the whole converted list, whereas pixmanRegion grows
// its region rectangle by rectangle. Both run outside the timed loops, so the difference affects
// only setup.
Region ourRegion(const std::vector<IntRect>& rects)
{
    std::vector<Rect> converted;
    for (const IntRect& r : rects) {
        converted.push_back(toRect(r));
    }
    Region region;
    region.Set(converted);
    return region;
}

// Calls pixman_region32_init on region itself, so the caller passes a region not yet initialized,
// owns the result and must release it with pixman_region32_fini. Boxes are stored as corners
// rather than origin and size: x = 10 with width = 5 becomes x1 = 10, x2 = 15.
void pixmanRegion(pixman_region32_t* region, const std::vector<IntRect>& rects)
{
    std::vector<pixman_box32_t> boxes;
    for (const IntRect& r : rects) {
        boxes.push_back(pixman_box32_t{r.x, r.y, r.x + r.width, r.y + r.height});
    }
    pixman_region32_init(region);
    for (const pixman_box32_t& b : boxes) {
        pixman_region32_union_rect(region, region, b.x1, b.y1, unsigned(b.x2 - b.x1), unsigned(b.y2 - b.y1));
    }
}

// (a)
void invalidateOurs(benchmark::State& state)
{
    // Seed 1 is shared with invalidatePeer and invalidateX11, so all three union the same
    // rectangles in the same order.
    const auto rects = randomRects(std::size_t(state.range(0)), 1);
    for (auto _ : state) {
        // A new region each iteration, so every pass starts empty and the timing covers growth
        // from nothing.
        Region invalid;
        for (const IntRect& r : rects) {
            invalid.Union(toRect(r));
        }
        // Reading the count keeps the compiler from discarding the unions.
        benchmark::DoNotOptimize(invalid.getRectCount());
    }
}

void invalidatePeer(benchmark::State& state)
{
    const auto rects = randomRects(std::size_t(state.range(0)), 1);
    for (auto _ : state) {
        pixman_region32_t invalid;
        // init, the unions and fini all sit inside the loop, matching the construction and
        // destruction of the local Region on the ours side.
        pixman_region32_init(&invalid);
        for (const IntRect& r : rects) {
            // union_rect takes an origin and an unsigned size; widths and heights from randomRects
            // are at least 1, so the casts never see a negative value.
            pixman_region32_union_rect(&invalid, &invalid, r.x, r.y, unsigned(r.width), unsigned(r.height));
        }
        benchmark::DoNotOptimize(pixman_region32_n_rects(&invalid));
        pixman_region32_fini(&invalid);
    }
}

// (b)
void setOurs(benchmark::State& state)
{
    std::vector<Rect> rects;
    for (const IntRect& r : randomRects(std::size_t(state.range(0)), 2)) {
        rects.push_back(toRect(r));
    }
    // The region outlives the loop, so every iteration after the first calls Set on a region that
    // still holds the previous result. The pixman side instead builds and frees a fresh region on
    // each pass.
    Region region;
    for (auto _ : state) {
        region.Set(rects);
        benchmark::DoNotOptimize(region.getRectCount());
    }
}

void setPeer(benchmark::State& state)
{
    std::vector<pixman_box32_t> boxes;
    for (const IntRect& r : randomRects(std::size_t(state.range(0)), 2)) {
        boxes.push_back(pixman_box32_t{r.x, r.y, r.x + r.width, r.y + r.height});
    }
    for (auto _ : state) {
        pixman_region32_t region;
        // Builds the region from the whole box array in one call, the counterpart of Set, rather
        // than through successive unions.
        pixman_region32_init_rects(&region, boxes.data(), int(boxes.size()));
        benchmark::DoNotOptimize(pixman_region32_n_rects(&region));
        pixman_region32_fini(&region);
    }
}

// (c)
enum Operation
{
    kUnion,
    kIntersect,
    kDiff,
    kXor
};

// Operand b uses the same banded layout shifted 150 to the right, so the operations work on bands
// that partly overlap. Both operands are built before the loop; only the copy into result and the
// operation are timed.
void operationOurs(benchmark::State& state, Operation operation)
{
    const Region a = ourRegion(bandedRects(int(state.range(0)), 0));
    const Region b = ourRegion(bandedRects(int(state.range(0)), 150));
    Region result;
    for (auto _ : state) {
        // Restores result from a on each pass so the operation always starts from the same
        // operand. The copy is timed here, as pixman_region32_copy is on the peer side.
        result = a;
        switch (operation) {
        case kUnion:
            result.Union(b);
            break;
        case kIntersect:
            result.Intersect(b);
            break;
        case kDiff:
            result.Diff(b);
            break;
        case kXor:
            result.XOr(b);
            break;
        }
        benchmark::DoNotOptimize(result.getRectCount());
    }
}

void operationPeer(benchmark::State& state, Operation operation)
{
    pixman_region32_t a;
    pixman_region32_t b;
    pixman_region32_t result;
    // Only the xor case uses scratch. It is initialized once so its storage is reused across
    // iterations.
    pixman_region32_t scratch;
    pixmanRegion(&a, bandedRects(int(state.range(0)), 0));
    pixmanRegion(&b, bandedRects(int(state.range(0)), 150));
    pixman_region32_init(&result);
    pixman_region32_init(&scratch);
    for (auto _ : state) {
        pixman_region32_copy(&result, &a);
        switch (operation) {
        case kUnion:
            pixman_region32_union(&result, &result, &b);
            break;
        case kIntersect:
            pixman_region32_intersect(&result, &result, &b);
            break;
        case kDiff:
            pixman_region32_subtract(&result, &result, &b);
            break;
        case kXor:
            // pixman has no symmetric difference: (a - b) + (b - a).
            pixman_region32_subtract(&scratch, &b, &result);
            pixman_region32_subtract(&result, &result, &b);
            pixman_region32_union(&result, &result, &scratch);
            break;
        }
        benchmark::DoNotOptimize(pixman_region32_n_rects(&result));
    }
    pixman_region32_fini(&a);
    pixman_region32_fini(&b);
    pixman_region32_fini(&result);
    pixman_region32_fini(&scratch);
}

// (d)
void containsOurs(benchmark::State& state)
{
    // A 1000-band region of 1-pixel bands, many of them touching (see bandedRects). It is probed
    // by 1000 rectangles of up to 40 pixels a side from seed 3.
    const Region region = ourRegion(bandedRects(1000, 0));
    const auto probes = randomRects(1000, 3, 40);
    for (auto _ : state) {
        int hits = 0;
        for (const IntRect& p : probes) {
            hits += region.Contains(toRect(p)) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}

void containsPeer(benchmark::State& state)
{
    pixman_region32_t region;
    pixmanRegion(&region, bandedRects(1000, 0));
    const auto probes = randomRects(1000, 3, 40);
    for (auto _ : state) {
        int hits = 0;
        for (const IntRect& p : probes) {
            const pixman_box32_t box{p.x, p.y, p.x + p.width, p.y + p.height};
            // A probe counts as a hit when pixman reports it inside or partly inside, that is,
            // anything other than PIXMAN_REGION_OUT.
            hits += pixman_region32_contains_rectangle(&region, &box) != PIXMAN_REGION_OUT ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    pixman_region32_fini(&region);
}

// (e) one frame: 20 invalidations, the invalid region clipped to 50 panes and their rectangles
// read, 5 opaque regions subtracted, 50 probes.
struct Frame
{
    // Fixed seeds 4 to 7 make every Frame identical, so frameOurs and framePeer replay the same
    // frame. Panes reach 400 pixels, opaque areas 300 and probes 60.
    std::vector<IntRect> invalidations = randomRects(20, 4);
    std::vector<IntRect> panes = randomRects(50, 5, 400);
    std::vector<IntRect> opaque = randomRects(5, 6, 300);
    std::vector<IntRect> probes = randomRects(50, 7, 60);
};

void frameOurs(benchmark::State& state)
{
    const Frame frame;
    std::vector<Rect> rects;
    for (auto _ : state) {
        Region invalid;
        for (const IntRect& r : frame.invalidations) {
            invalid.Union(toRect(r));
        }
        // count sums the rectangles read from every clipped pane plus the probe hits. It goes to
        // DoNotOptimize so none of the work can be dropped.
        std::size_t count = 0;
        for (const IntRect& p : frame.panes) {
            // Intersecting a separate pane region clips without changing invalid, which the later
            // steps still need whole.
            Region pane(toRect(p));
            pane.Intersect(invalid);
            // rects is reused across panes and frames; clearing it limits count to this pane's
            // rectangles.
            rects.clear();
            pane.GetRects(rects);
            count += rects.size();
        }
        // The subtraction comes after the pane clipping, so clipping sees the full invalid region
        // and the probes see only what remains.
        for (const IntRect& o : frame.opaque) {
            invalid.Diff(Region(toRect(o)));
        }
        for (const IntRect& p : frame.probes) {
            count += invalid.Contains(toRect(p)) ? 1 : 0;
        }
        benchmark::DoNotOptimize(count);
    }
}

void framePeer(benchmark::State& state)
{
    const Frame frame;
    std::vector<pixman_box32_t> rects;
    for (auto _ : state) {
        pixman_region32_t invalid;
        pixman_region32_init(&invalid);
        for (const IntRect& r : frame.invalidations) {
            pixman_region32_union_rect(&invalid, &invalid, r.x, r.y, unsigned(r.width), unsigned(r.height));
        }
        std::size_t count = 0;
        for (const IntRect& p : frame.panes) {
            pixman_region32_t pane;
            pixman_region32_init_rect(&pane, p.x, p.y, unsigned(p.width), unsigned(p.height));
            pixman_region32_intersect(&pane, &pane, &invalid);
            int n = 0;
            const pixman_box32_t* boxes = pixman_region32_rectangles(&pane, &n);
            // Copies the boxes out, as GetRects does on the ours side. The pointer returned by
            // pixman_region32_rectangles points into pane, so it is not used after pane's fini.
            rects.assign(boxes, boxes + n);
            count += rects.size();
            pixman_region32_fini(&pane);
        }
        for (const IntRect& o : frame.opaque) {
            pixman_region32_t opaque;
            pixman_region32_init_rect(&opaque, o.x, o.y, unsigned(o.width), unsigned(o.height));
            pixman_region32_subtract(&invalid, &invalid, &opaque);
            pixman_region32_fini(&opaque);
        }
        for (const IntRect& p : frame.probes) {
            const pixman_box32_t box{p.x, p.y, p.x + p.width, p.y + p.height};
            count += pixman_region32_contains_rectangle(&invalid, &box) != PIXMAN_REGION_OUT ? 1 : 0;
        }
        benchmark::DoNotOptimize(count);
        pixman_region32_fini(&invalid);
    }
}

// libX11, for information.
void invalidateX11(benchmark::State& state)
{
    const auto rects = randomRects(std::size_t(state.range(0)), 1);
    for (auto _ : state) {
        // Uses the same seed-1 rectangles as the pixman and ours invalidate rows.
        benchmark::DoNotOptimize(RegionPeerX11::invalidate(rects.data(), rects.size()));
    }
}

void setX11(benchmark::State& state)
{
    const auto rects = randomRects(std::size_t(state.range(0)), 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegionPeerX11::invalidate(rects.data(), rects.size()));
    }
}

void operationX11(benchmark::State& state, Operation operation)
{
    const auto a = bandedRects(int(state.range(0)), 0);
    const auto b = bandedRects(int(state.range(0)), 150);
    // The operands come from the same banded lists as the pixman rows and are built before the
    // loop, so only combine is timed.
    RegionPeerX11::Operands operands(a.data(), a.size(), b.data(), b.size());
    // This array is indexed by the Operation value, so its order must follow the enumerators
    // kUnion, kIntersect, kDiff and kXor (0 to 3).
    const RegionPeerX11::Operation peer[] = {
        RegionPeerX11::Operation::Union, RegionPeerX11::Operation::Intersect,
        RegionPeerX11::Operation::Subtract, RegionPeerX11::Operation::Xor};
    for (auto _ : state) {
        benchmark::DoNotOptimize(operands.combine(peer[operation]));
    }
}

// Construction, copy and destruction.
void churnOurs(benchmark::State& state)
{
    // In a Threads run each thread calls this function, so each thread builds its own source and
    // no region object is shared between threads.
    const Region source(Rect{{10, 10}, 100, 100});
    for (auto _ : state) {
        Region fresh;
        Region copy(source);
        benchmark::DoNotOptimize(copy.getRectCount() + fresh.getRectCount());
    }
}

void churnPeer(benchmark::State& state)
{
    pixman_region32_t source;
    // A single 100 x 100 rectangle at (10, 10), the same shape as the ours side's source.
    pixman_region32_init_rect(&source, 10, 10, 100, 100);
    for (auto _ : state) {
        pixman_region32_t fresh;
        pixman_region32_t copy;
        pixman_region32_init(&fresh);
        pixman_region32_init(&copy);
        // Both regions are initialized and freed on each pass, matching the default construction
        // of fresh and the copy construction of copy on the ours side.
        pixman_region32_copy(&copy, &source);
        benchmark::DoNotOptimize(pixman_region32_n_rects(&copy) + pixman_region32_n_rects(&fresh));
        pixman_region32_fini(&copy);
        pixman_region32_fini(&fresh);
    }
    pixman_region32_fini(&source);
}

} // namespace

int main(int argc, char** argv)
{
    // Built from the command line before any registration. Its run() executes the registered
    // benchmarks, and its result becomes the exit status.
    BenchmarkReport report(argc, argv);
    for (int n : {16, 256, 4096}) {
        benchmark::RegisterBenchmark("region_ops/ours/invalidate", invalidateOurs)->Arg(n);
        benchmark::RegisterBenchmark("region_ops/peer/invalidate", invalidatePeer)->Arg(n);
        // The ours rows are registered again under region_ops_x11, so that group carries its own
        // pairs beside the libX11 rows.
        benchmark::RegisterBenchmark("region_ops_x11/ours/invalidate", invalidateOurs)->Arg(n);
        benchmark::RegisterBenchmark("region_ops_x11/peer/invalidate", invalidateX11)->Arg(n);
    }
    for (int n : {10, 100, 1000}) {
        benchmark::RegisterBenchmark("region_ops/ours/set", setOurs)->Arg(n);
        benchmark::RegisterBenchmark("region_ops/peer/set", setPeer)->Arg(n);
        benchmark::RegisterBenchmark("region_ops_x11/ours/set", setOurs)->Arg(n);
        benchmark::RegisterBenchmark("region_ops_x11/peer/set", setX11)->Arg(n);
    }
    const std::pair<const char*, Operation> operations[] = {
        {"union", kUnion}, {"intersect", kIntersect}, {"diff", kDiff}, {"xor", kXor}};
    for (const auto& [name, operation] : operations) {
        // Every operation is registered at 10, 100 and 1000 bands for ours, pixman and libX11.
        for (int bands : {10, 100, 1000}) {
            benchmark::RegisterBenchmark((std::string("region_ops/ours/") + name).c_str(), operationOurs,
                                         operation)
                ->Arg(bands);
            benchmark::RegisterBenchmark((std::string("region_ops/peer/") + name).c_str(), operationPeer,
                                         operation)
                ->Arg(bands);
            benchmark::RegisterBenchmark((std::string("region_ops_x11/ours/") + name).c_str(), operationOurs,
                                         operation)
                ->Arg(bands);
            benchmark::RegisterBenchmark((std::string("region_ops_x11/peer/") + name).c_str(), operationX11,
                                         operation)
                ->Arg(bands);
        }
    }
    benchmark::RegisterBenchmark("region_ops/ours/contains", containsOurs);
    benchmark::RegisterBenchmark("region_ops/peer/contains", containsPeer);
    benchmark::RegisterBenchmark("region_ops/ours/frame", frameOurs);
    benchmark::RegisterBenchmark("region_ops/peer/frame", framePeer);
    // Each churn pair runs once on a single thread and once on 8 concurrent threads.
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark("region_churn/ours", churnOurs)->Threads(threads);
        benchmark::RegisterBenchmark("region_churn/peer", churnPeer)->Threads(threads);
    }
    return report.run();
}
