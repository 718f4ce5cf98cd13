// pane_layout: a grid container of 100 or 1000 children whose layout sets every child's rectangle,
// each child watched by one listener, with ten layout requests under one suppression guard;
// attaching the tree of 100 or 1000 panes (fan-out 10, or one wide level) to a view and detaching it;
// and the root-view offset and aperture of every pane. The floor is the same work over a plain vector
// of nodes, written here, so the rows print without goal.

#include "BenchmarkReport.h"
#include "PaneBenchTrees.h"
#include "UI/View.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace PaneBench;

// The one area used throughout: the grid's rectangle, the area every tree is laid out in, and the
// view's rectangle; with origin 0,0, root coordinates start at its corner.
const Rect kArea{{0, 0}, 1600, 1000};

// Counts boundsChanged calls; gridOurs gives each child one, so every notifying SetRect costs one
// listener call.
class CountingListener : public Pellix::PaneListener
{
public:
    void boundsChanged(std::shared_ptr<Pane>) override { ++fChanges; }
    long fChanges = 0;
};

// Lays its children out in the rectangles cells() returns for its local rectangle; fChildren must
// be set to the number of added panes before the first layout, since each index below it goes to
// getPaneAtIndex.
class GridPane : public Pellix::PaneDerivedFrom<GridPane, Pane>
{
public:
    void recalcLayout() override
    {
        ++fRound;
        const auto rects = cells(GetLocalRect(), fChildren);
        for (size_t i = 0; i < fChildren; ++i) {
            Rect r = rects[i];
            // Odd rounds take 1 off each width and even rounds leave it, so a cell w wide gets w -
            // 1 in round 1 and w in round 2: every child's rectangle differs from the last
            // round's, so every layout reaches the listeners.
            r.width -= double(fRound % 2);
            getPaneAtIndex(i)->SetRect(r);
        }
    }
    size_t fChildren = 0;
    size_t fRound = 0;
};

void gridOurs(benchmark::State& state)
{
    auto grid = std::make_shared<GridPane>();
    grid->SetRect(kArea);
    // The vector owns the listeners; each child is handed only the raw pointer.
    std::vector<std::unique_ptr<CountingListener>> listeners;
    for (long i = 0; i < state.range(0); ++i) {
        auto child = std::make_shared<BenchPane>(size_t(i), true);
        listeners.push_back(std::make_unique<CountingListener>());
        child->AddDependentImpl(listeners.back().get());
        grid->addPane(child);
    }
    grid->fChildren = size_t(state.range(0));
    for (auto _ : state) {
        // One guard per iteration: all ten calcLayout requests fall inside it, and its scope ends
        // inside the timed region.
        Pane::WithCalcLayoutSuppressed guard(*grid);
        for (int request = 0; request < 10; ++request) {
            grid->calcLayout();
        }
    }
    // Needs at least one child, which both Args give.
    benchmark::DoNotOptimize(listeners.front()->fChanges);
}

void gridFloor(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    std::vector<Rect> rects(count);
    std::vector<long> changes(count);
    size_t round = 0;
    for (auto _ : state) {
        // Ten requests only set one flag, so at most one layout pass runs per iteration, the
        // floor's counterpart of requests under the guard.
        bool pending = false;
        for (int request = 0; request < 10; ++request) {
            pending = true;
        }
        if (pending) {
            ++round;
            const auto laidOut = cells(kArea, count);
            for (size_t i = 0; i < count; ++i) {
                Rect r = laidOut[i];
                r.width -= double(round % 2);
                // Only width or x-origin moves count; as the width alternates each round, every
                // cell counts one change per iteration.
                if (r.width != rects[i].width || r.origin.x != rects[i].origin.x) {
                    ++changes[i];
                }
                rects[i] = r;
            }
        }
    }
    benchmark::DoNotOptimize(changes.front());
}

void attachOurs(benchmark::State& state)
{
    // range(0) is the pane count and range(1) the shape; each iteration adds panes[0] to the root
    // pane and removes it, as the floor does from node 0.
    const auto panes = buildPanes(layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea));
    Pellix::View view;
    auto root = view.getRootPane();
    for (auto _ : state) {
        root->addPane(panes[0]);
        root->removePane(panes[0]);
    }
}

// The floor's attach: the view is set down the subtree; each node, on getting a new view, asks
// whether its subtree tracks the pointer and hands the backing properties down, children first, to
// every node, which invalidates its rectangle. Detaching clears the view down the subtree.
struct AttachFloor
{
    // Held by reference, so the nodes must outlive the floor; declared before views, whose
    // initializer reads nodes.size(), so this order must stay.
    const std::vector<Node>& nodes;
    std::vector<const void*> views = std::vector<const void*>(nodes.size());
    long trackingUpdates = 0;
    double invalidated = 0;

    // Visits children first, adding each node's area as its invalidation; the sum keeps the work
    // observable.
    void dispatchProperties(int i)
    {
        for (int child : nodes[size_t(i)].children) {
            dispatchProperties(child);
        }
        invalidated += nodes[size_t(i)].rect.width * nodes[size_t(i)].rect.height;
    }

    // Children get the view before their parent's checks, and each node whose view changed
    // dispatches over its whole subtree: for root, child and grandchild, one attach invalidates
    // the grandchild three times, the child twice, the root once. Detaching with nullptr only
    // clears views.
    void setView(int i, const void* view)
    {
        // Read before overwriting, so a repeated attach with the same view skips the dispatch.
        const void* old = views[size_t(i)];
        views[size_t(i)] = view;
        for (int child : nodes[size_t(i)].children) {
            setView(child, view);
        }
        if (view && floorSupports(nodes, i, 2) >= 0) {
            ++trackingUpdates;
        }
        if (view && view != old) {
            dispatchProperties(i);
        }
    }
};

void attachFloor(benchmark::State& state)
{
    const auto nodes = layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea);
    AttachFloor floor{nodes};
    // Only its address matters: a non-null view, so each attach after a detach counts as a change.
    const int view = 0;
    for (auto _ : state) {
        floor.setView(0, &view);
        floor.setView(0, nullptr);
    }
    benchmark::DoNotOptimize(floor.trackingUpdates);
    benchmark::DoNotOptimize(floor.invalidated);
}

void geometryOurs(benchmark::State& state)
{
    const auto panes = buildPanes(layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea));
    Pellix::View view;
    view.SetRect(kArea);
    // Attached to a view with kArea before timing; the loop only reads offsets and apertures.
    view.getRootPane()->addPane(panes[0]);
    for (auto _ : state) {
        for (const auto& pane : panes) {
            benchmark::DoNotOptimize(pane->rootViewOffset());
            benchmark::DoNotOptimize(pane->GetAperture());
        }
    }
}

// Touching edges count as no overlap, since left >= right picks the default Rect. For a at 0,0 and
// b at 5,5, both 10 by 10, the result is at 5,5, 5 by 5.
Rect overlap(const Rect& a, const Rect& b)
{
    const double left = std::max(a.origin.x, b.origin.x);
    const double top = std::max(a.origin.y, b.origin.y);
    const double right = std::min(a.origin.x + a.width, b.origin.x + b.width);
    const double bottom = std::min(a.origin.y + a.height, b.origin.y + b.height);
    return left >= right || top >= bottom ? Rect{} : Rect{{left, top}, right - left, bottom - top};
}

void geometryFloor(benchmark::State& state)
{
    const auto nodes = layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea);
    std::vector<int> chain;
    for (auto _ : state) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            Point offset;
            chain.clear();
            // Follows parent links up to a negative parent, summing origins into the root-view
            // offset and recording the path.
            for (int n = int(i); n >= 0; n = nodes[size_t(n)].parent) {
                offset = {offset.x + nodes[size_t(n)].rect.origin.x,
                          offset.y + nodes[size_t(n)].rect.origin.y};
                chain.push_back(n);
            }
            benchmark::DoNotOptimize(offset);
            Rect visible = kArea;
            Point at;
            // Walks back down from the root, intersecting with each rectangle moved into root
            // coordinates by at, the ancestors' summed origins; root 0,0 1600 by 1000, child
            // 100,50 200 by 100, grandchild 10,10 500 by 500 give an aperture at 110,60, 190 by
            // 90. Stops once width is not positive.
            for (auto n = chain.rbegin(); n != chain.rend() && visible.width > 0; ++n) {
                const Rect r = nodes[size_t(*n)].rect;
                visible = overlap(visible, {{r.origin.x + at.x, r.origin.y + at.y}, r.width, r.height});
                if (*n != int(i)) {
                    at = {at.x + r.origin.x, at.y + r.origin.y};
                }
            }
            benchmark::DoNotOptimize(visible);
        }
    }
}

} // namespace

BENCHMARK(gridOurs)->Name("pane_layout/ours/grid")->Arg(100)->Arg(1000);
BENCHMARK(gridFloor)->Name("pane_layout/peer/grid")->Arg(100)->Arg(1000);
// treeArguments supplies the count and shape read as range(0) and range(1).
BENCHMARK(attachOurs)->Name("pane_layout/ours/attach_detach")->Apply(treeArguments);
BENCHMARK(attachFloor)->Name("pane_layout/peer/attach_detach")->Apply(treeArguments);
BENCHMARK(geometryOurs)->Name("pane_layout/ours/offset_aperture")->Apply(treeArguments);
BENCHMARK(geometryFloor)->Name("pane_layout/peer/offset_aperture")->Apply(treeArguments);

TIDE_BENCHMARK_MAIN();
