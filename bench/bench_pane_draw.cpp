// pane_draw: a tree of 1000 nested filled panes (fan-out 10) drawn with Draw into a scratch context of
// 1600 x 1000 points at scales 1 and 2, for the whole area and for a region of 1 % of it, beside cairo
// drawing the same rectangles with the same nested clips and translations on an image surface of the
// same pixels. Goal for the 1 % region, where the tree's region culling does the work; the whole area
// prints without goal, its fills being the CoreGraphics stand-in's and cairo's work on both sides.
// pane_draw_threaded: the whole area drawn by a pane that hands its top-level children to 2 or 4
// drawing threads in column bands, beside the single-threaded path; printed with the core count and
// without goal.

#include "BenchmarkReport.h"
#include "PaneBenchTrees.h"

#include "UI/Metal/ScrollableBuffer.h"
#include "UI/Region.h"
#include "UI/ScratchDrawingContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <thread>

namespace {

using namespace PaneBench;

const Rect kArea{{0, 0}, 1600, 1000};
const Rect kOnePercent{{800, 500}, 160, 100};

// Its top-level children drawn on threads, one column band per thread.
class BandedRoot : public Pellix::PaneDerivedFrom<BandedRoot, BenchPane>
{
public:
    BandedRoot(size_t bands, bool threaded) : PaneDerivedFrom(0, false), fBands(bands), fThreaded(threaded) {}

    bool supportsMultithreadedDrawing() const override { return fThreaded; }
    std::vector<std::vector<std::shared_ptr<Pane>>>
    allocatePerThreadPanes(const std::vector<std::shared_ptr<Pane>>& panes) override
    {
        std::vector<std::vector<std::shared_ptr<Pane>>> lists(fBands);
        const double bandWidth = GetRect().width / double(fBands);
        for (const auto& pane : panes) {
            lists[std::min(fBands - 1, size_t(pane->GetRect().origin.x / bandWidth))].push_back(pane);
        }
        return lists;
    }

    size_t fBands;
    bool fThreaded;
};

std::shared_ptr<Pane> buildTree(const std::shared_ptr<Pane>& root, const std::vector<Node>& nodes)
{
    auto panes = buildPanes(nodes);
    root->SetRect(nodes[0].rect);
    panes[0]->IterateAllSubPanes([&](std::shared_ptr<Pane> child) { root->addPane(child); });
    return root;
}

void drawOurs(benchmark::State& state, std::shared_ptr<Pane> root, const Rect& area)
{
    const double scale = double(state.range(0));
    auto pixels = std::make_shared<ScrollableBuffer>(CGSizeMake(kArea.width, kArea.height), scale, 64);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    Pellix::ScratchDrawingContext context(pixels, true, space, scale);
    const Pellix::Region region(area);
    for (auto _ : state) {
        Pellix::DrawingContext::WithSavedState saved(context);
        root->Draw(context, region);
    }
    CGColorSpaceRelease(space);
}

void drawNodePeer(cairo_t* cairo, const std::vector<Node>& nodes, size_t i)
{
    const Node& node = nodes[i];
    cairo_save(cairo);
    cairo_translate(cairo, node.rect.origin.x, node.rect.origin.y);
    cairo_rectangle(cairo, 0, 0, node.rect.width, node.rect.height);
    cairo_clip(cairo);
    cairo_set_source_rgba(cairo, double(node.id % 3) / 2, double(node.id % 5) / 4, double(node.id % 7) / 6,
                          1);
    cairo_rectangle(cairo, 0, 0, node.rect.width, node.rect.height);
    cairo_fill(cairo);
    for (int child : node.children) {
        drawNodePeer(cairo, nodes, size_t(child));
    }
    cairo_restore(cairo);
}

void drawPeer(benchmark::State& state, const Rect& area)
{
    const int scale = int(state.range(0));
    const auto nodes = layoutNodes(1000, kFanOut, kArea);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kArea.width) * scale, int(kArea.height) * scale);
    cairo_t* cairo = cairo_create(surface);
    cairo_scale(cairo, scale, scale);
    for (auto _ : state) {
        cairo_save(cairo);
        cairo_rectangle(cairo, area.origin.x, area.origin.y, area.width, area.height);
        cairo_clip(cairo);
        drawNodePeer(cairo, nodes, 0);
        cairo_restore(cairo);
    }
    cairo_surface_flush(surface);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

void treeOurs(benchmark::State& state, Rect area)
{
    const auto panes = buildPanes(layoutNodes(1000, kFanOut, kArea));
    drawOurs(state, panes[0], area);
}

void threaded(benchmark::State& state, bool onThreads)
{
    const size_t bands = size_t(state.range(1));
    auto root = buildTree(std::make_shared<BandedRoot>(bands, onThreads), layoutNodes(1000, kFanOut, kArea));
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    drawOurs(state, root, kArea);
}

} // namespace

BENCHMARK_CAPTURE(treeOurs, whole, kArea)->Name("pane_draw/ours/whole")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(drawPeer, whole, kArea)->Name("pane_draw/peer/whole")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(treeOurs, one_percent, kOnePercent)->Name("pane_draw/ours/one_percent")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(drawPeer, one_percent, kOnePercent)->Name("pane_draw/peer/one_percent")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(threaded, threads, true)
    ->Name("pane_draw_threaded/ours/whole")
    ->Args({1, 2})
    ->Args({1, 4})
    ->UseRealTime();
BENCHMARK_CAPTURE(threaded, single, false)
    ->Name("pane_draw_threaded/peer/whole")
    ->Args({1, 2})
    ->Args({1, 4})
    ->UseRealTime();

TIDE_BENCHMARK_MAIN();
