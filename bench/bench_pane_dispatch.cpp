// pane_dispatch: input routed through pane trees of 100 and 1000 panes, fan-out 10 or one wide
// level: a click at a random point down to the leaf that takes it, a pointer move (a third of the
// panes track the pointer), a wheel event and the search for a pane that tracks the pointer. The
// floor is the same algorithm over a plain vector of nodes (indices instead of shared ownership, no
// virtual calls, no copies of child lists); it is written here, so the rows print without goal.

#include "BenchmarkReport.h"
#include "PaneBenchTrees.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace PaneBench;

const Rect kArea{{0, 0}, 1600, 1000};

bool contains(const Rect& r, const Point& p)
{
    return r.width > 0 && r.height > 0 && r.origin.x <= p.x && p.x <= r.origin.x + r.width &&
           r.origin.y <= p.y && p.y <= r.origin.y + r.height;
}

Point into(const Node& child, const Point& p)
{
    return {p.x - child.rect.origin.x, p.y - child.rect.origin.y};
}

// The front-most deepest node under the point whose own answer is yes, as clicks and wheel events
// are routed.
template <typename Answer>
int floorHit(const std::vector<Node>& nodes, int i, const Point& p, Answer answer)
{
    const Node& node = nodes[size_t(i)];
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        const Node& c = nodes[size_t(*child)];
        if (contains(c.rect, p)) {
            if (int r = floorHit(nodes, *child, into(c, p), answer); r >= 0) {
                return r;
            }
        }
    }
    return answer(node) ? i : -1;
}

int floorClick(const std::vector<Node>& nodes, int i, const Point& p)
{
    return floorHit(nodes, i, p, [](const Node& node) { return node.leaf; });
}

int floorWheel(const std::vector<Node>& nodes, int i, const Point& p)
{
    return floorHit(nodes, i, p, [](const Node& node) { return supports(node, 3); });
}

void floorPosition(std::vector<Node>& nodes, int i, int info, const Point& p)
{
    Node& node = nodes[size_t(i)];
    if (info != 0) {
        for (int child : node.inside) {
            floorPosition(nodes, child, info, into(nodes[size_t(child)], p));
        }
        node.inside.clear();
        return;
    }
    std::set<int> inside;
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        const Node& c = nodes[size_t(*child)];
        if (contains(c.rect, p) && floorSupports(nodes, *child, 2) >= 0) {
            inside.insert(*child);
        }
    }
    for (int child : node.inside) {
        if (!inside.count(child)) {
            floorPosition(nodes, child, 1, into(nodes[size_t(child)], p));
        }
    }
    for (int child : inside) {
        floorPosition(nodes, child, 0, into(nodes[size_t(child)], p));
    }
    nodes[size_t(i)].inside = std::move(inside);
}

std::vector<Point> randomPoints()
{
    std::mt19937 random(36);
    std::uniform_real_distribution<double> x(0, kArea.width);
    std::uniform_real_distribution<double> y(0, kArea.height);
    std::vector<Point> points(1024);
    for (Point& p : points) {
        p = {x(random), y(random)};
    }
    return points;
}

template <typename Step>
void runOurs(benchmark::State& state, Step step)
{
    const auto nodes = layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea);
    const auto panes = buildPanes(nodes);
    const auto points = randomPoints();
    size_t i = 0;
    for (auto _ : state) {
        step(*panes[0], points[i++ % points.size()]);
    }
}

template <typename Step>
void runFloor(benchmark::State& state, Step step)
{
    auto nodes = layoutNodes(size_t(state.range(0)), Shape(state.range(1)), kArea);
    const auto points = randomPoints();
    size_t i = 0;
    for (auto _ : state) {
        step(nodes, points[i++ % points.size()]);
    }
}

#define PANE_DISPATCH_PAIR(row, ours, floor)                                                                 \
    BENCHMARK_CAPTURE(runOurs, row##_ours, ours)->Name("pane_dispatch/ours/" #row)->Apply(treeArguments);    \
    BENCHMARK_CAPTURE(runFloor, row##_peer, floor)->Name("pane_dispatch/peer/" #row)->Apply(treeArguments)

PANE_DISPATCH_PAIR(
    click, [](Pane& root, const Point& p) { benchmark::DoNotOptimize(root.dispatchDoClick(p, 0, false)); },
    [](std::vector<Node>& nodes, const Point& p) { benchmark::DoNotOptimize(floorClick(nodes, 0, p)); });
PANE_DISPATCH_PAIR(
    pointer_move, [](Pane& root, const Point& p) { root.dispatchDoMousePosition(0, p, 0); },
    [](std::vector<Node>& nodes, const Point& p) { floorPosition(nodes, 0, 0, p); });
PANE_DISPATCH_PAIR(
    wheel,
    [](Pane& root, const Point& p) { benchmark::DoNotOptimize(root.dispatchDoMouseWheel(p, 0, 0, 1)); },
    [](std::vector<Node>& nodes, const Point& p) { benchmark::DoNotOptimize(floorWheel(nodes, 0, p)); });
PANE_DISPATCH_PAIR(
    supports_feature,
    [](Pane& root, const Point& p) {
        benchmark::DoNotOptimize(root.dispatchSupportsFeature(Pellix::ViewFeature{2}, p));
    },
    [](std::vector<Node>& nodes, const Point&) { benchmark::DoNotOptimize(floorSupports(nodes, 0, 2)); });

} // namespace

TIDE_BENCHMARK_MAIN();
