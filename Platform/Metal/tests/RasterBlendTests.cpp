// Blending of one fragment over one stored pixel, bytes worked out by hand from the blend rule:
// source × source factor + destination × destination factor per channel group, destination =
// byte / 255, stored byte = floor(clamp(x, 0, 1) × 255 + 0.5), then the write mask.

#include "RasterFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace RasterFixtures;

// Checks that blending one fragment over one stored pixel gives hand-computed bytes. Each row
// gives a source colour, destination bytes, blend values and expected bytes. The test draws a 1×1
// quad over a 1×1 target with both rasteriser paths and compares the stored pixel. Source colours
// are R, G, B, A, while bytes are B, G, R, A. For example, "over" stores red as 0.5 + 0 × 0.5 =
// 0.5, giving 128, and blue as 200/255 × 0.5 × 255 = 100.
struct BlendRow
{
    const char* name;
    Color source;
    std::array<uint8_t, 4> destination;
    BlendValues blend;
    std::array<uint8_t, 4> expected;
};

// Turns blending on and uses the one operation for both operation slots. The rows' bytes match
// operation 1 as source minus destination, 2 as destination minus source, and 4 as the per-channel
// maximum, which ignores the factors. In the write mask, bit 8 keeps red and bit 1 keeps alpha.
BlendValues blendOf(uint32_t sourceRGB, uint32_t sourceAlpha, uint32_t destinationRGB,
                    uint32_t destinationAlpha, uint32_t operation = 0, uint32_t writeMask = 0xF)
{
    return {true, operation, operation, sourceRGB, sourceAlpha, destinationRGB, destinationAlpha, writeMask};
}

// A NaN source channel is stored as 0. In "offClampsAndNaN", red is NaN and its byte 2 comes out
// 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bytes are B, G, R, A.
const BlendRow kRows[] = {
    {"off", {1, 0.5f, 0.25f, 0.5f}, {10, 20, 30, 40}, BlendValues{}, {64, 128, 255, 128}},
    {"offClampsAndNaN", {kNaN, -1, 2, 0.5f}, {10, 20, 30, 40}, BlendValues{}, {255, 0, 0, 128}},
    {"over", {0.5f, 0, 0, 0.5f}, {200, 100, 0, 255}, overBlend(), {100, 50, 128, 255}},
    {"straightAlpha",
     {1, 1, 1, 0.25f},
     {0, 0, 0, 0},
     blendOf(kSourceAlpha, kSourceAlpha, kOneMinusSourceAlpha, kOneMinusSourceAlpha),
     {64, 64, 64, 16}},
    {"stencilFillerKeepsDestination",
     {0, 0, 0, 0},
     {10, 20, 30, 40},
     blendOf(kOne, kSourceAlpha, kOneMinusSourceAlpha, kOneMinusSourceAlpha),
     {10, 20, 30, 40}},
    {"oneSourceAlpha",
     {0.5f, 0.25f, 0, 0.5f},
     {0, 0, 0, 255},
     blendOf(kOne, kSourceAlpha, kOneMinusSourceAlpha, kOneMinusSourceAlpha),
     {0, 64, 128, 191}},
    {"addSaturates",
     {0.8f, 0.8f, 0.8f, 0.8f},
     {200, 200, 200, 200},
     blendOf(kOne, kOne, kOne, kOne),
     {255, 255, 255, 255}},
    {"subtractClampsAtZero",
     {0.5f, 0.5f, 0.5f, 0.5f},
     {255, 255, 255, 255},
     blendOf(kOne, kOne, kOne, kOne, 1),
     {0, 0, 0, 0}},
    {"reverseSubtract",
     {0.25f, 0.25f, 0.25f, 0.25f},
     {255, 255, 255, 255},
     blendOf(kOne, kOne, kOne, kOne, 2),
     {191, 191, 191, 191}},
    {"max",
     {0.5f, 0.5f, 0.5f, 0.5f},
     {0, 255, 100, 200},
     blendOf(kZero, kZero, kZero, kZero, 4),
     {128, 255, 128, 200}},
    {"writeMaskRedAlpha",
     {1, 1, 1, 1},
     {10, 20, 30, 40},
     blendOf(kOne, kOne, kOneMinusSourceAlpha, kOneMinusSourceAlpha, 0, 8 | 1),
     {10, 20, 255, 255}},
};

class RasterBlend : public testing::TestWithParam<BlendRow>
{};

TEST_P(RasterBlend, StoresTheBytesOfTheRule)
{
    const BlendRow& row = GetParam();
    // Both paths must store the same bytes for every row.
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector" : "portable");
        Target target(1, 1);
        // Seeds the only pixel with the row's destination bytes, so that blending has something to
        // read.
        std::copy(row.destination.begin(), row.destination.end(), target.color().begin());
        const Mesh mesh{quad(0, 0, 1, 1, row.source), {1, 1}};
        RenderPass pass = target.pass();
        pass.draws.push_back(mesh.draw());
        // Replaces the blend state after mesh.draw(). The default BlendValues{} leaves blending
        // off, so those rows only clamp, round and store.
        pass.draws.back().pipeline.blend = row.blend;
        executeRenderPass(pass, {1, vector, true});
        // Compares the whole array, so a failure prints all four bytes at once.
        const std::array<uint8_t, 4> actual{target.pixel(0, 0)[0], target.pixel(0, 0)[1],
                                            target.pixel(0, 0)[2], target.pixel(0, 0)[3]};
        EXPECT_EQ(actual, row.expected);
    }
}

// Row names become the test names, so each one must be unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, RasterBlend, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<BlendRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
