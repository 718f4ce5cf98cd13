// The fast path, tiling over worker threads and the vector forms change no byte.

#include "Raster/FastPath.h"

#include "RasterFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace RasterFixtures;

constexpr uint32_t kWidth = 83;
constexpr uint32_t kHeight = 71;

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
        std::mt19937 random(23);
        std::uniform_real_distribution<float> position(-10, 80);
        std::uniform_int_distribution<uint32_t> side(3, 30);
        for (int i = 0; i < 16; ++i) {
            fTextures.push_back(randomTexture(random, side(random), side(random)));
            const float x = i % 2 == 0 ? std::round(position(random)) : position(random);
            const float y = i % 3 == 0 ? std::round(position(random)) : position(random);
            const Texture& t = fTextures.back();
            fMeshes.push_back(
                {quad(x, y, x + t.width, y + t.height, {0.2f, 0.4f, 0.6f, 0.8f}, row.alpha), size()});
        }
        fMarker = {{Vertex{0, 0}, Vertex{80, 10}, Vertex{20, 70}}, size()};
    }

    std::vector<uint8_t> render(const Options& options) const
    {
        Target target(kWidth, kHeight, 0, 0, kWidth, kHeight);
        std::fill(target.color().begin(), target.color().end(), 0x40);
        RenderPass pass = target.pass();
        if (fRow.stencil) {
            Draw marker = fMarker.draw();
            marker.pipeline.blend.writeMask = 0;
            marker.depthStencil.front = marker.depthStencil.back = stencilFace(kAlways, kReplace);
            marker.stencilReference = 1;
            pass.draws.push_back(marker);
        }
        for (size_t i = 0; i < fMeshes.size(); ++i) {
            Draw draw = i % 4 == 3 ? fMeshes[i].draw() : fMeshes[i].draw(textureFragmentFunction());
            draw.fragment.textures[0] = fTextures[i].view();
            if (fRow.blending) {
                draw.pipeline.blend = overBlend();
            }
            if (fRow.stencil) {
                draw.depthStencil.front = draw.depthStencil.back = stencilFace(kEqual, kKeep);
                draw.stencilReference = 1;
            }
            pass.draws.push_back(draw);
        }
        executeRenderPass(pass, options);
        std::vector<uint8_t> bytes = target.color();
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
    const auto rectangle = both(a, b, c, a, c, d);
    ASSERT_TRUE(rectangle);
    EXPECT_EQ(rectangle->pixels.x0, 1);
    EXPECT_EQ(rectangle->pixels.x1, 9);
    EXPECT_EQ(rectangle->pixels.y0, 1);
    EXPECT_EQ(rectangle->pixels.y1, 4);
    EXPECT_TRUE(both(b, d, a, c, d, b)) << "the other diagonal, either winding";
    EXPECT_FALSE(both(a, b, skewed, a, skewed, d)) << "not a rectangle";
    EXPECT_FALSE(both(a, b, c, a, b, d)) << "overlapping halves";
}

} // namespace
