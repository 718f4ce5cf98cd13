// Stencil clips pushed, used and popped; the depth test with the renderer's near −1 and far 1;
// attachments of different sizes; the load and store actions with their poison.

#include "RasterFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace RasterFixtures;

constexpr uint32_t kSize = 32;

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kBlue{0, 0, 1, 1};
// Byte forms of the colours in the target's BGRA order, fully opaque.
const std::array<uint8_t, 4> kRedBytes{0, 0, 255, 255};
const std::array<uint8_t, 4> kGreenBytes{0, 255, 0, 255};
const std::array<uint8_t, 4> kBlueBytes{255, 0, 0, 255};

std::array<uint8_t, 4> bytesAt(const Target& target, uint32_t x, uint32_t y)
{
    const uint8_t* p = target.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A stencil clip stack as the compositor keeps it: push increments where the stencil equals the
// current depth, use draws where it equals the depth, pop decrements.
class StencilStack
{
public:
    // The pass comes from target.pass(), which loads every plane as it is, so a stack made later
    // on the same target continues from the stencil an earlier run stored.
    explicit StencilStack(Target& target) : fPass(target.pass()) {}

    // The post-increment passes the level before the push as the reference: the first push edits
    // pixels whose stencil is 0 and raises them to 1.
    void push(const Mesh& mesh) { edit(mesh, kIncrementWrap, fLevel++); }
    // The post-decrement passes the level before the pop, so only pixels at the deeper level are
    // lowered.
    void pop(const Mesh& mesh) { edit(mesh, kDecrementWrap, fLevel--); }
    void use(const Mesh& mesh)
    {
        Draw draw = mesh.draw();
        draw.depthStencil.front = draw.depthStencil.back = stencilFace(kEqual, kKeep);
        // A stencil write mask of 0 stops the draw from changing the stencil even if its
        // operations would.
        draw.depthStencil.front.writeMask = draw.depthStencil.back.writeMask = 0;
        draw.stencilReference = fLevel;
        fPass.draws.push_back(draw);
    }
    void run() { executeRenderPass(fPass, {2, true, true}); }
    RenderPass& pass() { return fPass; }

private:
    void edit(const Mesh& mesh, uint32_t operation, uint32_t reference)
    {
        Draw draw = mesh.draw();
        // The colour write mask of 0 leaves the colour untouched; only the stencil changes.
        draw.pipeline.blend.writeMask = 0;
        draw.depthStencil.front = draw.depthStencil.back = stencilFace(kEqual, kKeep);
        // Only the pass operation is replaced, so pixels that fail the equal compare keep their
        // stencil.
        draw.depthStencil.front.depthStencilPass = draw.depthStencil.back.depthStencilPass = operation;
        draw.stencilReference = reference;
        fPass.draws.push_back(draw);
    }

    RenderPass fPass;
    uint32_t fLevel = 0;
};

TEST(RasterStencil, NestedClipsPushUseAndPop)
{
    Target target(kSize, kSize, 0, 0, kSize, kSize);
    const Mesh outer{quad(4, 4, 20, 20), {kSize, kSize}};
    const Mesh inner{quad(12, 12, 28, 28), {kSize, kSize}};
    const Mesh red{quad(0, 0, kSize, kSize, kRed), {kSize, kSize}};
    const Mesh green{quad(0, 0, kSize, kSize, kGreen), {kSize, kSize}};
    StencilStack stack(target);
    // Outer raises 0 to 1 over (4, 4)–(20, 20); green draws at level 1; inner raises 1 to 2 only
    // where it overlaps outer, (12, 12)–(20, 20); red draws at level 2; popping inner lowers that
    // square back to 1.
    stack.push(outer);
    stack.use(green);
    stack.push(inner);
    stack.use(red);
    stack.pop(inner);
    stack.run();
    const std::array<uint8_t, 4> none{0, 0, 0, 0};
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const bool inOuter = x >= 4 && x < 20 && y >= 4 && y < 20;
            const bool inInner = x >= 12 && x < 28 && y >= 12 && y < 28;
            // After the pop the whole outer square is back at 1, including the part inner covered.
            ASSERT_EQ(target.stencilAt(x, y), inOuter ? 1 : 0) << x << ", " << y;
            ASSERT_EQ(bytesAt(target, x, y), inOuter ? (inInner ? kRedBytes : kGreenBytes) : none)
                << x << ", " << y;
        }
    }
}

TEST(RasterStencil, PushAndPopWrapAroundEightBits)
{
    Target target(kSize, kSize, 0, 0, kSize, kSize);
    const Mesh area{quad(0, 0, 8, 8), {kSize, kSize}};
    StencilStack stack(target);
    stack.pass().stencil.loadAction = LoadAction::clear;
    // Only the low eight bits of 0x1FF reach the plane: the stencil clears to 0xFF, as the
    // untouched pixel (9, 9) shows.
    stack.pass().stencil.clearStencil = 0x1FF;
    // These pushes use references 0 to 254, none equal to 0xFF, so no pixel is edited and (0, 0)
    // stays 0xFF.
    for (int i = 0; i < 255; ++i) {
        stack.push(area);
    }
    stack.run();
    EXPECT_EQ(target.stencilAt(0, 0), 0xFF);
    EXPECT_EQ(target.stencilAt(9, 9), 0xFF);

    // A new stack on the same target loads the stencil the first run stored.
    StencilStack wrap(target);
    Draw up = area.draw();
    up.pipeline.blend.writeMask = 0;
    up.depthStencil.front = up.depthStencil.back = stencilFace(kEqual, kIncrementWrap);
    // The reference 0xFF now matches, and increment-wrap turns 0xFF into 0.
    up.stencilReference = 0xFF;
    wrap.pass().draws.push_back(up);
    wrap.run();
    EXPECT_EQ(target.stencilAt(0, 0), 0);

    StencilStack back(target);
    Draw down = area.draw();
    down.pipeline.blend.writeMask = 0;
    down.depthStencil.front = down.depthStencil.back = stencilFace(kEqual, kDecrementWrap);
    // The reference is left as the draw sets it; the expectation shows it matches 0, and
    // decrement-wrap turns 0 into 0xFF.
    back.pass().draws.push_back(down);
    back.run();
    EXPECT_EQ(target.stencilAt(0, 0), 0xFF);
}

TEST(RasterDepth, LessEqualWithNearMinusOneAndFarOne)
{
    // Colour and depth planes of the same size, no stencil.
    Target target(kSize, kSize, kSize, kSize);
    const auto at = [](float z, const Color& color, float x0) {
        std::vector<Vertex> vertices = quad(x0, 0, x0 + 16, 16, color);
        for (Vertex& v : vertices) {
            v.z = z;
        }
        return Mesh{vertices, {kSize, kSize}};
    };
    // Window depth = −1 + z × 2: 0, 0.5 and 0.
    const Mesh first = at(0.5f, kRed, 0);
    // Quads span x 0–16, 8–24 and 12–28: at x = 10 green at depth 0.5 fails less-equal against
    // red's 0, while at x = 14 blue at depth 0 passes against it.
    const Mesh behind = at(0.75f, kGreen, 8);
    const Mesh level = at(0.5f, kBlue, 12);
    RenderPass pass = target.pass();
    pass.depth.loadAction = LoadAction::clear;
    // The depth clears to 1, the far value, so every first quad passes and the uncovered row y =
    // 20 keeps 1.
    pass.depth.clearDepth = 1.0;
    for (const Mesh* mesh : {&first, &behind, &level}) {
        Draw draw = mesh->draw();
        draw.viewport.znear = -1.0;
        draw.viewport.zfar = 1.0;
        // Less-equal lets a fragment at the same depth as the stored one pass, as blue over red
        // shows.
        draw.depthStencil.depthCompare = kLessEqual;
        draw.depthStencil.depthWrite = true;
        pass.draws.push_back(draw);
    }
    executeRenderPass(pass, {});
    EXPECT_EQ(bytesAt(target, 4, 4), kRedBytes);
    EXPECT_EQ(bytesAt(target, 10, 4), kRedBytes) << "behind the first quad";
    EXPECT_EQ(bytesAt(target, 14, 4), kBlueBytes) << "level with it";
    EXPECT_EQ(bytesAt(target, 26, 4), kBlueBytes);
    EXPECT_EQ(bytesAt(target, 10, 20), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(target.depth()[4 * kSize + 4], 0.0f);
    // Rows from y = 16 down are covered by no quad.
    EXPECT_EQ(target.depth()[20 * kSize + 4], 1.0f);
}

TEST(RasterAttachments, DifferentSizesDrawOnlyTheSmallestArea)
{
    // Colour 40 × 30, depth 30 × 20, stencil 25 × 35: the smallest width is 25 and the smallest
    // height 20.
    Target target(40, 30, 30, 20, 25, 35);
    const Mesh all{quad(0, 0, 40, 40, kRed), {40, 40}};
    RenderPass pass = target.pass();
    Draw draw = all.draw();
    // Always with increment-wrap adds 1 to every pixel the draw reaches, so the stencil shows
    // exactly which pixels were rasterised.
    draw.depthStencil.front = draw.depthStencil.back = stencilFace(kAlways, kIncrementWrap);
    draw.depthStencil.depthWrite = true;
    pass.draws.push_back(draw);
    executeRenderPass(pass, {});
    for (uint32_t y = 0; y < 30; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const bool inside = x < 25 && y < 20;
            // Only the red byte, index 2 in BGRA, is checked inside and outside the 25 × 20 area.
            ASSERT_EQ(bytesAt(target, x, y)[2], inside ? 255 : 0) << x << ", " << y;
        }
    }
    for (uint32_t y = 0; y < 35; ++y) {
        for (uint32_t x = 0; x < 25; ++x) {
            // Stencil rows from 20 to 34 are beyond the depth plane's height and stay 0.
            ASSERT_EQ(target.stencilAt(x, y), y < 20 ? 1 : 0) << x << ", " << y;
        }
    }
}

class RasterLoadStore : public testing::TestWithParam<bool>
{};

// A don't-care store, then a load (or a don't-care load, then a store): the planes hold the poison.
TEST_P(RasterLoadStore, DontCareLeavesThePoison)
{
    // True: a cleared pass with don't-care stores; false: a don't-care load, then a store.
    const bool dontCareStore = GetParam();
    Target target(4, 3, 4, 3, 4, 3);
    RenderPass first = target.pass();
    for (Plane* plane : {static_cast<Plane*>(&first.color), static_cast<Plane*>(&first.depth),
                         static_cast<Plane*>(&first.stencil)}) {
        plane->loadAction = dontCareStore ? LoadAction::clear : LoadAction::dontCare;
        plane->storeAction = dontCareStore ? StoreAction::dontCare : StoreAction::store;
    }
    executeRenderPass(first, {});
    // target.pass() loads every plane as it is and stores it, so the planes end with what the
    // first pass left.
    executeRenderPass(target.pass(), {});
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // The poison bytes of the colour plane, the same four RenderEncoderTests reads back
            // from Metal.
            EXPECT_EQ(bytesAt(target, x, y), (std::array<uint8_t, 4>{255, 0, 255, 255}));
            EXPECT_EQ(target.stencilAt(x, y), 0xA5);
            EXPECT_TRUE(std::isnan(target.depth()[y * 4 + x]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, RasterLoadStore, testing::Bool());

TEST(RasterLoadStore, ClearWritesTheClearValues)
{
    Target target(3, 2, 3, 2, 3, 2);
    RenderPass pass = target.pass();
    pass.color.loadAction = pass.depth.loadAction = pass.stencil.loadAction = LoadAction::clear;
    // RGBA (1, 0.5, 0.25, 0.5) lands as BGRA bytes: 0.25 × 255 = 63.75 rounds to 64, 0.5 × 255 =
    // 127.5 to 128, so (64, 128, 255, 128).
    pass.color.clearColor = {1.0, 0.5, 0.25, 0.5};
    pass.depth.clearDepth = -0.5;
    pass.stencil.clearStencil = 0x17;
    executeRenderPass(pass, {});
    EXPECT_EQ(bytesAt(target, 2, 1), (std::array<uint8_t, 4>{64, 128, 255, 128}));
    // Index 5 is row 1, column 2 of the 3-wide depth plane: 1 × 3 + 2.
    EXPECT_EQ(target.depth()[5], -0.5f);
    EXPECT_EQ(target.stencilAt(2, 1), 0x17);
}

} // namespace
