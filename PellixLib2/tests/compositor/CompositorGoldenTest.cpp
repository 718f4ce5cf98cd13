// The compositor's frames, drawn through the host's renderer on the software GPU: plain layer trees
// give the bytes pixman composes from the same backing and layer textures, flipped or not, at scales
// 1 and 2.

#include "CompositorScenes.h"
#include "MetalDrawing.h"
#include "PixmanFrame.h"
#include "SceneTable.h"

#include <gtest/gtest.h>

#include <string>

// Named, so that none of its names meets another file's in a unity build.
namespace CompositorTests {
namespace GoldenTests {

struct Case
{
    const SceneSpec* scene;
    int scale;
    bool flipped;
};

std::vector<Case> casesOf(const std::vector<SceneSpec>& scenes)
{
    std::vector<Case> cases;
    for (const SceneSpec& scene : scenes) {
        for (const int scale : {1, 2}) {
            for (const bool flipped : {true, false}) {
                cases.push_back({&scene, scale, flipped});
            }
        }
    }
    return cases;
}

std::string nameOf(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.scene->name + "_" + std::to_string(info.param.scale) + "x" +
                       (info.param.flipped ? "_flipped" : "_unflipped");
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

class SceneTest : public MetalDrawing::ValidatedMetalTest, public testing::WithParamInterface<Case>
{
protected:
    const SceneSpec& scene() const { return *GetParam().scene; }
};

using CompositorPixmanTest = SceneTest;

TEST_P(CompositorPixmanTest, GivesTheFramePixmanComposes)
{
    if (!GetParam().flipped && scene().unflippedFault) {
        GTEST_SKIP() << scene().unflippedFault;
    }
    const Rendering rendering = render(scene(), GetParam().scale, GetParam().flipped, smallestTier());
    ASSERT_FALSE(rendering.layers.empty());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    // The layers show: the frame is not the backing alone.
    EXPECT_NE(rendering.frame.bytes, rendering.backing.bytes);
    EXPECT_TRUE(sameWithin(composeWithPixman(rendering.backing, rendering.layers), rendering.frame,
                           scene().tolerance));
}

INSTANTIATE_TEST_SUITE_P(Table, CompositorPixmanTest, testing::ValuesIn(casesOf(pixmanScenes())), nameOf);

} // namespace GoldenTests
} // namespace CompositorTests
