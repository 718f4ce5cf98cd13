// A 64 × 64 scene through the rasteriser, compared with its reviewed golden: textured quads with
// alpha, a quad whose colour is interpolated from its corners, a stencil clip and a rotated quad.

#include "RasterFixtures.h"

#include <GoldenImages/Golden.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace RasterFixtures;

constexpr uint32_t kSize = 64;

// Over-blended textured draw; the draw reads the mesh's and the texture's memory, so both must
// outlive the pass.
Draw textured(const Mesh& mesh, const Texture& texture)
{
    Draw draw = mesh.draw(textureFragmentFunction());
    draw.fragment.textures[0] = texture.view();
    draw.pipeline.blend = overBlend();
    return draw;
}

std::vector<uint8_t> renderScene()
{
    const std::array<float, 2> size{kSize, kSize};
    // Both textures live until renderScene returns, after executeRenderPass, since the draws only
    // hold views of their bytes.
    const Texture checker = checkerTexture();
    const Texture gradient = gradientTexture();
    const Mesh opaqueChecker{quad(4, 4, 20, 20), size};
    // Vertex alpha 0.5 scales the sampled gradient, which the over blend then composites onto the
    // checker it overlaps.
    const Mesh halfGradient{quad(14, 12, 38, 32, {1, 1, 1, 1}, 0.5f), size};
    Mesh corners{quad(38, 4, 60, 28), size};
    const std::array<float, 4> red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
    // Corners top left, top right, bottom left: quad()'s vertex order.
    for (const auto& [index, color] : std::initializer_list<std::pair<size_t, std::array<float, 4>>>{
             {0, red}, {1, green}, {2, blue}, {3, green}, {4, white}, {5, blue}}) {
        corners.vertices[index].color = color;
    }
    // The clip triangle; it writes only the stencil.
    const Mesh clip{{Vertex{10, 34}, Vertex{32, 62}, Vertex{2, 60}}, size};
    const Mesh clipped{quad(0, 32, 32, 64, {0.9f, 0.8f, 0.1f, 1}), size};
    // A 16 × 16 square about (48, 48), turned by 30 degrees.
    const Vertex a{45.0718f, 37.0718f, 0, 1, {}, 0, 0}, b{58.9282f, 45.0718f, 0, 1, {}, 1, 0},
        c{50.9282f, 58.9282f, 0, 1, {}, 1, 1}, d{37.0718f, 50.9282f, 0, 1, {}, 0, 1};
    // Each corner is (48, 48) plus a corner of the 16 × 16 square turned by 30°: (-8, -8) becomes
    // (-8 cos 30° + 8 sin 30°, -8 sin 30° - 8 cos 30°) ≈ (-2.928, -10.928), giving a = (45.0718,
    // 37.0718).
    const Mesh rotated{{a, b, c, a, c, d}, size};

    Target target(kSize, kSize, 0, 0, kSize, kSize);
    RenderPass pass = target.pass();
    // Colour and stencil are cleared; no depth plane is attached.
    pass.color.loadAction = pass.stencil.loadAction = LoadAction::clear;
    pass.color.clearColor = {0.1, 0.12, 0.18, 1};
    pass.draws.push_back(textured(opaqueChecker, checker));
    pass.draws.push_back(textured(halfGradient, gradient));
    pass.draws.push_back(corners.draw());
    Draw mark = clip.draw();
    // The clip draw writes no colour and, with compare always and replace, sets the stencil to 1
    // under the triangle.
    mark.pipeline.blend.writeMask = 0;
    mark.depthStencil.front = mark.depthStencil.back = stencilFace(kAlways, kReplace);
    mark.stencilReference = 1;
    pass.draws.push_back(mark);
    Draw inside = clipped.draw();
    // The yellow quad draws only where the stencil equals 1, leaving the stencil as it is.
    inside.depthStencil.front = inside.depthStencil.back = stencilFace(kEqual, kKeep);
    inside.stencilReference = 1;
    pass.draws.push_back(inside);
    pass.draws.push_back(textured(rotated, checker));
    // Two threads, the vector forms and the fast path, all at once.
    executeRenderPass(pass, {2, true, true});
    return target.color();
}

TEST(RasterScene, MatchesItsGolden)
{
    const std::vector<uint8_t> bytes = renderScene();
    const GoldenImages::PixelsView pixels{kSize, kSize, kSize * 4, bytes.data()};
    // The PNG is written into SCENE_FOLDER for inspection, so the folder is created first.
    std::filesystem::create_directories(SCENE_FOLDER);
    EXPECT_TRUE(GoldenImages::writePng(std::filesystem::path(SCENE_FOLDER) / "raster-scene.png", pixels));
    EXPECT_TRUE(GoldenImages::matchesGolden(GOLDEN_FOLDER, "raster-scene", 1, pixels));
}

} // namespace
