// Textured quads: a 1:1 mapping reproduces the texture, and premultiplied quads composited with
// the over blend give pixman's bytes for PIXMAN_OP_OVER on a8r8g8b8.

#include "RasterFixtures.h"

#include <gtest/gtest.h>
#include <pixman.h>

namespace {

using namespace RasterFixtures;

constexpr uint32_t kSize = 64;

// A quad at (x, y) mapping the texture's texels 1:1.
Mesh texturedQuad(const Texture& texture, float x, float y, float alpha = 1)
{
    // Whole positions make every pixel centre fall on a texel centre, so the bilinear sampler
    // returns the texels unchanged.
    return {quad(x, y, x + texture.width, y + texture.height, {1, 1, 1, 1}, alpha), {kSize, kSize}};
}

Draw textureDraw(const Mesh& mesh, const Texture& texture)
{
    Draw draw = mesh.draw(textureFragmentFunction());
    draw.fragment.textures[0] = texture.view();
    return draw;
}

TEST(RasterTexture, OneToOneQuadReproducesItsTexture)
{
    std::mt19937 random(5);
    const Texture texture = randomTexture(random, 37, 23);
    // The same draw with the fast path off and on; each pass gets a fresh target.
    for (const bool fastPath : {false, true}) {
        Target target(kSize, kSize);
        const Mesh mesh = texturedQuad(texture, 5, 7);
        RenderPass pass = target.pass();
        pass.draws.push_back(textureDraw(mesh, texture));
        executeRenderPass(pass, {1, true, fastPath});
        for (uint32_t y = 0; y < texture.height; ++y) {
            for (uint32_t x = 0; x < texture.width; ++x) {
                const uint8_t* expected = &texture.bgra[(y * texture.width + x) * 4];
                // Texel (x, y) must land at pixel (x + 5, y + 7), all four bytes equal.
                ASSERT_TRUE(std::equal(expected, expected + 4, target.pixel(x + 5, y + 7)))
                    << "texel (" << x << ", " << y << "), fast path " << fastPath;
            }
        }
    }
}

TEST(RasterTexture, SamplersFollowTheirRules)
{
    // Two texels, red and blue, opaque.
    const Texture texture{2, 1, {0, 0, 255, 255, 255, 0, 0, 255}};
    const TextureView view = texture.view();
    const Sampler bilinear(Filter::bilinear);
    const Sampler nearest(Filter::nearest);
    // Halfway between the texel centres: the average.
    EXPECT_EQ(bilinear.sample(view, 0.5f, 0.5f), (Color{0.5f, 0, 0.5f, 1}));
    // Within 1/512 texel of a centre the position rounds onto it.
    EXPECT_EQ(bilinear.sample(view, 0.25f + 0.0009f, 0.5f), (Color{1, 0, 0, 1}));
    // Clamped to the edge.
    EXPECT_EQ(bilinear.sample(view, -3, 9), (Color{1, 0, 0, 1}));
    // u = 0.49 is 0.98 texels across the 2-texel row, inside texel 0: red.
    EXPECT_EQ(nearest.sample(view, 0.49f, 0.5f), (Color{1, 0, 0, 1}));
    // u = 0.5 is exactly 1.0 texels across, the start of texel 1: blue.
    EXPECT_EQ(nearest.sample(view, 0.5f, 0.5f), (Color{0, 0, 1, 1}));
    // Outside the texture the nearest sampler clamps; u = 7 clamps to the last texel, blue.
    EXPECT_EQ(nearest.sample(view, 7, -7), (Color{0, 0, 1, 1}));
    // A NaN coordinate gives texel 0.
    EXPECT_EQ(nearest.sample(view, std::numeric_limits<float>::quiet_NaN(), 0), (Color{1, 0, 0, 1}));
    // An empty view samples as transparent black.
    EXPECT_EQ(bilinear.sample(TextureView{}, 0.5f, 0.5f), (Color{0, 0, 0, 0}));
}

pixman_image_t* pixmanImage(std::vector<uint8_t>& bgra, uint32_t width, uint32_t height)
{
    // pixman draws straight into the vector's bytes; on a little-endian machine a8r8g8b8 words are
    // stored as B, G, R, A, the order the textures use, and the vector must outlive the image.
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(width), static_cast<int>(height),
                                    reinterpret_cast<uint32_t*>(bgra.data()), static_cast<int>(width * 4));
}

TEST(RasterTexture, OverQuadsMatchPixman)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<uint32_t> side(1, 40);
    std::uniform_int_distribution<int> position(-20, 60);
    for (int round = 0; round < 10; ++round) {
        Target target(kSize, kSize);
        const Texture background = randomTexture(random, kSize, kSize);
        // The rasteriser's target and pixman's peer start from the same random translucent
        // background.
        target.color() = background.bgra;
        std::vector<uint8_t> peer = background.bgra;
        pixman_image_t* destination = pixmanImage(peer, kSize, kSize);

        std::vector<Texture> textures;
        std::vector<std::pair<int, int>> positions;
        for (int i = 0; i < 12; ++i) {
            textures.push_back(randomTexture(random, side(random), side(random)));
            positions.emplace_back(position(random), position(random));
        }
        std::vector<Mesh> meshes;
        // Meshes are built only once textures is full, and the draws below take their views after
        // that, so no later push_back can move the bytes they point at.
        for (size_t i = 0; i < textures.size(); ++i) {
            meshes.push_back(texturedQuad(textures[i], positions[i].first, positions[i].second));
        }
        RenderPass pass = target.pass();
        for (size_t i = 0; i < textures.size(); ++i) {
            pass.draws.push_back(textureDraw(meshes[i], textures[i]));
            pass.draws.back().pipeline.blend = overBlend();
            pixman_image_t* source = pixmanImage(textures[i].bgra, textures[i].width, textures[i].height);
            // Each texture is composited at the integer position its quad uses, in the same order
            // the draws run.
            pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, destination, 0, 0, 0, 0,
                                     positions[i].first, positions[i].second, textures[i].width,
                                     textures[i].height);
            pixman_image_unref(source);
        }
        // Releasing the image leaves peer, which still owns the bytes and holds pixman's result.
        pixman_image_unref(destination);
        // The default options; the expected bytes come from pixman, not from another rasteriser
        // run.
        executeRenderPass(pass, {});
        ASSERT_EQ(target.color(), peer) << "round " << round;
    }
}

} // namespace
