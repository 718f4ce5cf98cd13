// The fast path, tiling over worker threads, the vector forms and interpolating only the varyings a
// triangle's vertices set change no byte.

#include "Raster/FastPath.h"
#include "Raster/Interpolation.h"

#include "RasterFixtures.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

using namespace RasterFixtures;

// Both sizes are prime, so no tile or lane width above 1 divides either one, and every split of
// the target into blocks ends in partial blocks at its right and bottom edges.
constexpr uint32_t kWidth = 83;
constexpr uint32_t kHeight = 71;

// One parameter set of the scene: the alpha every quad's vertices carry, whether quads use the
// over blend, and whether the stencil marker limits them.
struct SceneRow
{
    float alpha;
    bool blending;
    bool stencil;
};

// Textured and colour quads at whole and fractional positions, some overlapping the edges, over a
// background; with `stencil` a triangle marks the stencil and the quads draw where it is 1.
class Scene
{
public:
    explicit Scene(const SceneRow& row) : fRow(row)
    {
        // The fixed seed makes each Scene, and so each run of the test, lay out the same textures
        // and positions; all renders of one Scene reuse what the constructor built.
        std::mt19937 random(23);
        std::uniform_real_distribution<float> position(-10, 80);
        std::uniform_int_distribution<uint32_t> side(3, 30);
        for (int i = 0; i < 16; ++i) {
            fTextures.push_back(randomTexture(random, side(random), side(random)));
            // x is rounded for even i and y for every third i, so some quads have whole corners on
            // both axes (i divisible by 6), some on one, and some on neither; the range from -10
            // to 80 puts some quads partly outside the 83 × 71 target.
            const float x = i % 2 == 0 ? std::round(position(random)) : position(random);
            const float y = i % 3 == 0 ? std::round(position(random)) : position(random);
            const Texture& t = fTextures.back();
            // Each quad is as large as its texture, so at whole positions texels map 1:1 onto
            // pixels; the colour only shows in the quads drawn with the colour fragment function.
            fMeshes.push_back(
                {quad(x, y, x + t.width, y + t.height, {0.2f, 0.4f, 0.6f, 0.8f}, row.alpha), size()});
        }
        // Vertices in pixels, with default colour and alpha; only the stencil writes of this
        // triangle matter.
        fMarker = {{Vertex{0, 0}, Vertex{80, 10}, Vertex{20, 70}}, size()};
    }

    std::vector<uint8_t> render(const Options& options) const
    {
        // A stencil plane of the colour plane's size and no depth plane.
        Target target(kWidth, kHeight, 0, 0, kWidth, kHeight);
        // A non-zero background, so translucent and blended quads produce bytes that differ from
        // the plain source.
        std::fill(target.color().begin(), target.color().end(), 0x40);
        RenderPass pass = target.pass();
        if (fRow.stencil) {
            // The marker leaves the colour alone (write mask 0) and, with compare always and
            // replace, writes the reference 1 wherever the triangle covers a pixel.
            Draw marker = fMarker.draw();
            marker.pipeline.blend.writeMask = 0;
            marker.depthStencil.front = marker.depthStencil.back = stencilFace(kAlways, kReplace);
            marker.stencilReference = 1;
            pass.draws.push_back(marker);
        }
        for (size_t i = 0; i < fMeshes.size(); ++i) {
            // Every fourth quad (i = 3, 7, 11, 15) uses the colour fragment function; the texture
            // is still bound to it.
            Draw draw = i % 4 == 3 ? fMeshes[i].draw() : fMeshes[i].draw(textureFragmentFunction());
            draw.fragment.textures[0] = fTextures[i].view();
            if (fRow.blending) {
                draw.pipeline.blend = overBlend();
            }
            if (fRow.stencil) {
                // Compare equal with reference 1 and keep: the quads draw only where the marker
                // wrote 1 and leave the stencil unchanged.
                draw.depthStencil.front = draw.depthStencil.back = stencilFace(kEqual, kKeep);
                draw.stencilReference = 1;
            }
            pass.draws.push_back(draw);
        }
        executeRenderPass(pass, options);
        std::vector<uint8_t> bytes = target.color();
        // The stencil bytes are appended after the colour, so one comparison also checks the
        // stencil writes.
        bytes.insert(bytes.end(), target.stencil().begin(), target.stencil().end());
        return bytes;
    }

private:
    static std::array<float, 2> size() { return {kWidth, kHeight}; }

    SceneRow fRow;
    std::vector<Texture> fTextures;
    std::vector<Mesh> fMeshes;
    Mesh fMarker;
};

class RasterPaths : public testing::TestWithParam<SceneRow>
{};

// The failure messages give the Options order as threads, vector forms, fast path; the reference
// is one thread with neither of the others.
TEST_P(RasterPaths, FastPathThreadsAndVectorFormsGiveTheSameBytes)
{
    const Scene scene(GetParam());
    const std::vector<uint8_t> reference = scene.render({1, false, false});
    EXPECT_EQ(scene.render({1, false, true}), reference) << "fast path";
    EXPECT_EQ(scene.render({4, false, false}), reference) << "4 threads";
    EXPECT_EQ(scene.render({1, true, false}), reference) << "vector forms";
    EXPECT_EQ(scene.render({4, true, true}), reference) << "all of them";
}

INSTANTIATE_TEST_SUITE_P(Scenes, RasterPaths,
                         testing::Values(SceneRow{1.0f, false, false}, SceneRow{1.0f, true, false},
                                         SceneRow{0.5f, false, false}, SceneRow{0.5f, true, false},
                                         SceneRow{1.0f, true, true}, SceneRow{0.5f, true, true},
                                         SceneRow{0.5f, false, true}));

// Converts pixel positions to the rasteriser's fixed-point subpixel units by rounding to the
// nearest unit; only the positions are carried over, the varyings stay at their defaults.
std::optional<TriangleSetup> setUp(const Vertex& a, const Vertex& b, const Vertex& c)
{
    const auto at = [](const Vertex& v) {
        return RasterVertex{std::llround(v.x * kSubpixelOne), std::llround(v.y * kSubpixelOne)};
    };
    return setUpTriangle({{at(a), at(b), at(c)}});
}

TEST(RasterFastPath, TakesRectanglesOnly)
{
    const Vertex a{1, 1}, b{9.5f, 1}, c{9.5f, 4}, d{1, 4}, skewed{9.5f, 5};
    const auto both = [&](const Vertex& p, const Vertex& q, const Vertex& r, const Vertex& s, const Vertex& t,
                          const Vertex& u) { return matchQuad(*setUp(p, q, r), *setUp(s, t, u)); };
    // Triangles abc and acd split the rectangle from (1, 1) to (9.5, 4) along its a–c diagonal.
    const auto rectangle = both(a, b, c, a, c, d);
    ASSERT_TRUE(rectangle);
    EXPECT_EQ(rectangle->pixels.x0, 1);
    // The bounds are one past the last covered pixel: column centres 1.5 to 8.5 lie inside x from
    // 1 to 9.5, giving x1 = 9, and row centres 1.5 to 3.5 give y0 = 1, y1 = 4.
    EXPECT_EQ(rectangle->pixels.x1, 9);
    EXPECT_EQ(rectangle->pixels.y0, 1);
    EXPECT_EQ(rectangle->pixels.y1, 4);
    EXPECT_TRUE(both(b, d, a, c, d, b)) << "the other diagonal, either winding";
    // Moving c down to (9.5, 5) gives a quadrilateral whose right edge is not vertical.
    EXPECT_FALSE(both(a, b, skewed, a, skewed, d)) << "not a rectangle";
    // abc and abd share the edge ab and cover the same strip twice, so together they are not the
    // rectangle's halves.
    EXPECT_FALSE(both(a, b, c, a, b, d)) << "overlapping halves";
}

// Whichever slot the vertices set, the last one included, every slot comes out of interpolation as
// a0 + (a1 - a0) x b1 + (a2 - a0) x b2 gives it, bit for bit: a slot of -0 at every vertex, taken
// at a point beyond vertex 0, comes out -0.
TEST(RasterInterpolation, EverySlotComesOutAsTheFormulaGivesIt)
{
    // Positions already in subpixel units, passed straight to setUpTriangle without setUp's
    // conversion.
    const std::array<RasterVertex, 3> corners{RasterVertex{256, 256}, RasterVertex{2560, 512},
                                              RasterVertex{768, 2304}};
    for (size_t slot = 0; slot < kVaryingCount; ++slot) {
        SCOPED_TRACE(slot);
        auto vertices = corners;
        vertices[1].varyings[slot] = 0.75f;
        vertices[2].varyings[slot] = -2.5f;
        // The mirrored slot holds -0 at all three vertices; for an odd kVaryingCount the middle
        // slot mirrors itself, and the check keeps it from overwriting the slot under test.
        const size_t negativeZero = kVaryingCount - 1 - slot;
        if (negativeZero != slot) {
            for (RasterVertex& vertex : vertices) {
                vertex.varyings[negativeZero] = -0.0f;
            }
        }
        const auto setup = setUpTriangle({vertices});
        ASSERT_TRUE(setup);
        // Both edge values at the origin must be negative, so the point lies outside the triangle
        // and its b1 and b2 are negative.
        const int64_t e1 = setup->edges[1].at(0, 0);
        const int64_t e2 = setup->edges[2].at(0, 0);
        ASSERT_LT(e1, 0);
        ASSERT_LT(e2, 0);
        const Interpolants values = interpolate(*setup, e1, e2);
        // The weights are computed in float, each edge value divided by the setup's area, so that
        // the expected value uses the same rounding steps the comparison requires bit for bit.
        const float b1 = static_cast<float>(e1) / static_cast<float>(setup->area);
        const float b2 = static_cast<float>(e2) / static_cast<float>(setup->area);
        const auto& v = setup->vertices;
        for (size_t i = 0; i < kVaryingCount; ++i) {
            const float a0 = v[0].varyings[i];
            const float expected = a0 + (v[1].varyings[i] - a0) * b1 + (v[2].varyings[i] - a0) * b2;
            EXPECT_EQ(std::bit_cast<uint32_t>(values.varyings[i]), std::bit_cast<uint32_t>(expected))
                << "slot " << i;
        }
    }
}

} // namespace
