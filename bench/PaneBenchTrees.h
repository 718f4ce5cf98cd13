#pragma once

// Pane trees for the pane benchmarks, in two shapes (fan-out 10, and one wide level under a root),
// and the same trees as a plain vector of nodes with indices for the floors written beside them.

#include "UI/DrawingContext.h"
#include "UI/PaneDerivedFrom.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace PaneBench {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Rect;

enum Shape
{
    kFanOut = 0,
    kWide = 1
};

// A leaf takes clicks and wheel; every third pane tracks the pointer.
class BenchPane : public Pellix::PaneDerivedFrom<BenchPane, Pane>
{
public:
    BenchPane(size_t id, bool leaf) : fId(id), fLeaf(leaf) {}

    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region&) override
    {
        context.FillRect(GetLocalRect(), {double(fId % 7) / 6, double(fId % 5) / 4, double(fId % 3) / 2, 1});
    }
    bool DoClick(const Point&, unsigned int, bool) override { return fLeaf; }
    bool SupportsFeature(Pellix::ViewFeature feature) override
    {
        return feature == 0 || feature == 5 || (feature == 2 && fId % 3 == 0) || (feature == 3 && fLeaf);
    }

    size_t fId;
    bool fLeaf;
};

// The floor's node: the same rectangle, children and answers, without shared ownership.
struct Node
{
    Rect rect;
    int parent = -1;
    std::vector<int> children;
    bool leaf = true;
    size_t id = 0;
    std::set<int> inside;
};

// BenchPane's answer for the node.
inline bool supports(const Node& node, int feature)
{
    return feature == 0 || feature == 5 || (feature == 2 && node.id % 3 == 0) || (feature == 3 && node.leaf);
}

// The last supporting node of the subtree, children last to first before the node itself, as
// dispatchSupportsFeature finds it for the features that do not depend on a point; -1 for none.
inline int floorSupports(const std::vector<Node>& nodes, int i, int feature)
{
    const Node& node = nodes[size_t(i)];
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        if (int r = floorSupports(nodes, *child, feature); r >= 0) {
            return r;
        }
    }
    return supports(node, feature) ? i : -1;
}

// Splits the rectangle among n children: a grid of cells, each inset by one unit.
inline std::vector<Rect> cells(const Rect& area, size_t n)
{
    const size_t columns = size_t(std::ceil(std::sqrt(double(n))));
    const size_t rows = (n + columns - 1) / columns;
    const double w = area.width / double(columns);
    const double h = area.height / double(rows);
    std::vector<Rect> result;
    for (size_t i = 0; i < n; ++i) {
        result.push_back({{double(i % columns) * w + 1, double(i / columns) * h + 1}, w - 2, h - 2});
    }
    return result;
}

// The node layout of a tree of `count` nodes over the area: node 0 is the root.
inline std::vector<Node> layoutNodes(size_t count, Shape shape, const Rect& area)
{
    std::vector<Node> nodes(1);
    nodes[0].rect = area;
    const size_t fanOut = shape == kFanOut ? 10 : count - 1;
    for (size_t parent = 0; nodes.size() < count; ++parent) {
        const size_t n = std::min(fanOut, count - nodes.size());
        const Rect local{{0, 0}, nodes[parent].rect.width, nodes[parent].rect.height};
        for (const Rect& rect : cells(local, n)) {
            Node node;
            node.rect = rect;
            node.parent = int(parent);
            node.id = nodes.size();
            nodes[parent].children.push_back(int(nodes.size()));
            nodes[parent].leaf = false;
            nodes.push_back(node);
        }
    }
    return nodes;
}

// The pane tree of the same layout; panes[i] is node i.
inline std::vector<std::shared_ptr<BenchPane>> buildPanes(const std::vector<Node>& nodes)
{
    std::vector<std::shared_ptr<BenchPane>> panes;
    for (const Node& node : nodes) {
        auto pane = std::make_shared<BenchPane>(node.id, node.leaf);
        pane->SetRect(node.rect);
        if (node.parent >= 0) {
            panes[size_t(node.parent)]->addPane(pane);
        }
        panes.push_back(pane);
    }
    return panes;
}

inline void treeArguments(benchmark::internal::Benchmark* benchmark)
{
    for (int count : {100, 1000}) {
        for (int shape : {kFanOut, kWide}) {
            benchmark->Args({count, shape});
        }
    }
}

} // namespace PaneBench
