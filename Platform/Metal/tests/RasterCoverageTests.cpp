// Which pixels a triangle covers: shared edges cover each pixel once, degenerate triangles cover
// nothing, and non-finite or huge positions stay inside the viewport.

#include "RasterFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace RasterFixtures;

// Checks which pixels triangles cover by counting fragments in the stencil plane. Every fragment
// increments the pixel's stencil byte, so after one draw the byte holds the pixel's coverage
// count. Random grids tile the whole odd-sized target and must leave 1 everywhere. This holds with
// and without jitter, and with and without the fast path. Degenerate triangles must leave every
// byte 0. The extreme-position tests send raw clip coordinates into a sub-viewport and require no
// byte outside it to change.
constexpr uint32_t kWidth = 61;
constexpr uint32_t kHeight = 47;

// Counts coverage in the stencil plane: every fragment increments it.
Draw countingDraw(const Mesh& mesh)
{
    Draw draw = mesh.draw();
    // With kAlways, every fragment passes and increments, with no depth test involved. The byte
    // counts up from 0 and wraps after 255.
    draw.depthStencil.front = draw.depthStencil.back = stencilFace(kAlways, kIncrementWrap);
    return draw;
}

// Grid lines from 0 to `size` at random positions (multiples of 1/256 and arbitrary floats).
std::vector<float> cuts(std::mt19937& random, float size, int count)
{
    std::vector<float> result{0, size};
    std::uniform_real_distribution<float> position(0.5f, size - 0.5f);
    for (int i = 0; i < count; ++i) {
        const float p = position(random);
        // Even draws are rounded to a multiple of 1/256 and odd draws are kept as drawn, so both
        // kinds of position occur in each grid.
        result.push_back(i % 2 == 0 ? std::round(p * 256) / 256 : p);
    }
    std::sort(result.begin(), result.end());
    // Lines at least a pixel apart, so that jittered cells stay convex.
    std::vector<float> spaced{result.front()};
    for (const float p : result) {
        // A point is kept only if it lies at least 1 past the last kept line and at least 1 before
        // size. For example, with size 61 and sorted cuts {0, 0.7, 3.2, 60.4, 61}, the result is
        // {0, 3.2, 61}: 0.7 is too close to 0 and 60.4 is too close to 61. The leading 0 fails its
        // own test, and size is appended afterwards.
        if (p - spaced.back() >= 1.0f && size - p >= 1.0f) {
            spaced.push_back(p);
        }
    }
    spaced.push_back(size);
    return spaced;
}

// The cells of a grid as quads, each split along a random diagonal with a random winding; with
// `jitter` the inner grid points move, so the cells are no longer rectangles.
std::vector<Vertex> gridMesh(std::mt19937& random, bool jitter)
{
    // 9 and 7 random cuts give at most 11 x-lines and 9 y-lines once the outer lines are added.
    const std::vector<float> xs = cuts(random, kWidth, 9);
    const std::vector<float> ys = cuts(random, kHeight, 7);
    std::uniform_real_distribution<float> offset(-0.3f, 0.3f);
    std::vector<std::vector<Vertex>> points(ys.size(), std::vector<Vertex>(xs.size()));
    for (size_t j = 0; j < ys.size(); ++j) {
        for (size_t i = 0; i < xs.size(); ++i) {
            // Only inner points move. Border points stay exactly on 0 and the target size, so the
            // mesh still covers every pixel. An offset of ±0.3 against a spacing of at least 1
            // keeps cells convex.
            const bool inner = i > 0 && j > 0 && i + 1 < xs.size() && j + 1 < ys.size();
            // offset is called only for jittered inner points, so grids without jitter draw no
            // extra random numbers.
            const float dx = jitter && inner ? offset(random) : 0;
            const float dy = jitter && inner ? offset(random) : 0;
            points[j][i] = Vertex{xs[i] + dx, ys[j] + dy};
        }
    }
    std::vector<Vertex> vertices;
    std::bernoulli_distribution coin;
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            // a, b, c and d are the top-left, top-right, bottom-right and bottom-left corners.
            const Vertex a = points[j][i], b = points[j][i + 1], c = points[j + 1][i + 1],
                         d = points[j + 1][i];
            std::vector<Vertex> cell =
                coin(random) ? std::vector<Vertex>{a, b, c, a, c, d} : std::vector<Vertex>{a, b, d, b, c, d};
            if (coin(random)) {
                // Swapping the last two vertices of each triangle reverses its winding, so both
                // orientations must cover each pixel once.
                std::swap(cell[1], cell[2]);
                std::swap(cell[4], cell[5]);
            }
            vertices.insert(vertices.end(), cell.begin(), cell.end());
        }
    }
    return vertices;
}

class RasterCoverageGrid : public testing::TestWithParam<std::tuple<bool, bool>>
{};

TEST_P(RasterCoverageGrid, CoversEveryPixelOnce)
{
    const auto [jitter, fastPath] = GetParam();
    // Fixed seeds make any failure reproducible. The 20 rounds advance one generator, so each
    // round draws a different grid.
    std::mt19937 random(jitter ? 11 : 7);
    for (int round = 0; round < 20; ++round) {
        // Depth width 0 means Target::pass attaches no depth plane, and only the stencil counts.
        Target target(kWidth, kHeight, 0, 0, kWidth, kHeight);
        const Mesh mesh{gridMesh(random, jitter), {kWidth, kHeight}};
        RenderPass pass = target.pass();
        pass.draws.push_back(countingDraw(mesh));
        executeRenderPass(pass, {1, true, fastPath});
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // ASSERT stops at the first miscounted pixel and reports it with the round.
                ASSERT_EQ(target.stencilAt(x, y), 1) << "pixel (" << x << ", " << y << "), round " << round;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, RasterCoverageGrid, testing::Combine(testing::Bool(), testing::Bool()));

struct TriangleRow
{
    const char* name;
    std::array<Vertex, 3> vertices;
};

const TriangleRow kDegenerate[] = {
    {"onePoint", {Vertex{10, 10}, Vertex{10, 10}, Vertex{10, 10}}},
    {"collinear", {Vertex{2, 2}, Vertex{20, 20}, Vertex{40, 40}}},
    {"horizontalLine", {Vertex{2, 10.5f}, Vertex{30, 10.5f}, Vertex{50, 10.5f}}},
    {"snapsToOnePoint", {Vertex{10.5f, 10.5f}, Vertex{10.501f, 10.5f}, Vertex{10.5f, 10.501f}}},
    {"sliverBetweenCentres", {Vertex{10.6f, 2}, Vertex{10.9f, 2}, Vertex{10.9f, 40}}},
};

class RasterDegenerate : public testing::TestWithParam<TriangleRow>
{};

TEST_P(RasterDegenerate, CoversNothing)
{
    Target target(kWidth, kHeight, 0, 0, kWidth, kHeight);
    const auto& v = GetParam().vertices;
    const Mesh mesh{{v[0], v[1], v[2]}, {kWidth, kHeight}};
    RenderPass pass = target.pass();
    pass.draws.push_back(countingDraw(mesh));
    executeRenderPass(pass, {});
    EXPECT_EQ(std::count(target.stencil().begin(), target.stencil().end(), 0), kWidth * kHeight);
}

INSTANTIATE_TEST_SUITE_P(Triangles, RasterDegenerate, testing::ValuesIn(kDegenerate),
                         [](const testing::TestParamInfo<TriangleRow>& info) {
                             return std::string(info.param.name);
                         });

// Clip positions drawn into the viewport (8, 6, 40, 30) of a larger target.
class RasterExtremePositions : public testing::Test
{
protected:
    // Origin (8, 6) and size 40×30 give pixels x 8 to 47 and y 6 to 35. insideViewport must match
    // these numbers.
    static constexpr Viewport kViewport{8, 6, 40, 30, 0, 1};

    void draw(const std::vector<Vertex>& vertices)
    {
        Mesh mesh{vertices, {kWidth, kHeight}};
        RenderPass pass = target.pass();
        pass.draws.push_back(countingDraw(mesh));
        // clipVertexFunction passes x, y, z and w straight through as the clip position, so the
        // test values reach the rasteriser unchanged.
        pass.draws.back().pipeline.vertexFunction = clipVertexFunction();
        pass.draws.back().viewport = kViewport;
        executeRenderPass(pass, {});
    }

    bool insideViewport(uint32_t x, uint32_t y) const { return x >= 8 && x < 48 && y >= 6 && y < 36; }

    Target target{kWidth, kHeight, 0, 0, kWidth, kHeight};
};

TEST_F(RasterExtremePositions, TouchNothingOutsideTheViewport)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Mixes finite, huge, tiny, infinite and NaN coordinates with ws of every sign and size. The
    // 3000 vertices make 1000 triangles.
    const float values[] = {1e30f, -1e30f, inf, -inf, nan, 0.5f, -0.75f, 1e-30f, 3.0f, -2.0f};
    const float ws[] = {1, 0, -1, 1e-30f, 1e30f, nan, inf};
    std::mt19937 random(3);
    std::uniform_int_distribution<size_t> value(0, std::size(values) - 1);
    std::uniform_int_distribution<size_t> w(0, std::size(ws) - 1);
    std::vector<Vertex> vertices;
    for (int i = 0; i < 3000; ++i) {
        vertices.push_back(
            Vertex{values[value(random)], values[value(random)], values[value(random)], ws[w(random)]});
    }
    draw(vertices);
    size_t touched = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (!insideViewport(x, y)) {
                ASSERT_EQ(target.stencilAt(x, y), 0) << "pixel (" << x << ", " << y << ")";
            }
            touched += target.stencilAt(x, y) != 0;
        }
    }
    // At least one random triangle must land inside, so the test cannot pass by drawing nothing.
    EXPECT_GT(touched, 0u);
}

TEST_F(RasterExtremePositions, HugeFiniteTriangleIsClippedToCoverTheViewportOnce)
{
    // The far corners lie at 1e30, so the triangle contains the whole clip square. Every viewport
    // pixel must then be counted exactly once, and no pixel outside it at all.
    draw({Vertex{-1, -1}, Vertex{1e30f, -1}, Vertex{-1, 1e30f}});
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(target.stencilAt(x, y), insideViewport(x, y) ? 1 : 0)
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(RasterExtremePositions, NonFiniteVertexDropsItsTriangle)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two triangles, one with a NaN y and one with an infinite x. Each must be dropped whole, even
    // though its other vertices are finite.
    draw({Vertex{-1, -1}, Vertex{1, -1}, Vertex{-1, nan}, Vertex{-1, -1}, Vertex{inf, -1}, Vertex{-1, 1}});
    EXPECT_EQ(std::count(target.stencil().begin(), target.stencil().end(), 0), kWidth * kHeight);
}

} // namespace
