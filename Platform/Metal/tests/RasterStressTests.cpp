// Worker threads sharing a pass: bands of many small passes run on four threads at once, every
// result equal to the one-thread result (and clean under the thread sanitizer).

#include "RasterFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace RasterFixtures;

constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 100;
// Each pass draws six new random quads.
constexpr int kPasses = 40;

std::vector<uint8_t> render(const std::vector<Mesh>& meshes, const Texture& texture, unsigned threads)
{
    Target target(kWidth, kHeight, 0, 0, kWidth, kHeight);
    RenderPass pass = target.pass();
    for (const Mesh& mesh : meshes) {
        Draw draw = mesh.draw(textureFragmentFunction());
        draw.fragment.textures[0] = texture.view();
        draw.pipeline.blend = overBlend();
        // Always with increment-wrap counts how many quads covered each pixel, so a pixel drawn
        // twice or missed by a thread shows in the stencil bytes.
        draw.depthStencil.front = draw.depthStencil.back = stencilFace(kAlways, kIncrementWrap);
        pass.draws.push_back(draw);
    }
    executeRenderPass(pass, {threads, true, true});
    std::vector<uint8_t> bytes = target.color();
    bytes.insert(bytes.end(), target.stencil().begin(), target.stencil().end());
    return bytes;
}

TEST(RasterTilingStress, FourThreadsGiveTheOneThreadBytes)
{
    std::mt19937 random(31);
    const Texture texture = randomTexture(random, 12, 12);
    std::uniform_real_distribution<float> position(-8, 100);
    for (int i = 0; i < kPasses; ++i) {
        std::vector<Mesh> meshes;
        for (int q = 0; q < 6; ++q) {
            const float x = position(random), y = position(random);
            // Positions from -8 to 100 put many 20 × 30 quads partly outside the 40 × 100 target;
            // alpha 0.75 with the over blend makes the result depend on draw order at each pixel.
            meshes.push_back({quad(x, y, x + 20, y + 30, {1, 1, 1, 1}, 0.75f), {kWidth, kHeight}});
        }
        // The same quads and texture at four threads and at one, with the vector forms and the
        // fast path on both times.
        ASSERT_EQ(render(meshes, texture, 4), render(meshes, texture, 1)) << "pass " << i;
    }
}

} // namespace
