// The compositor's frames, drawn through the host's renderer on the software GPU: plain layer trees
// give the bytes pixman composes from the same backing and layer textures, flipped or not, at scales
// 1 and 2; every scene gives the same bytes whatever the GPU tier, memory, completion timing and
// executor threads.

#include "CompositorScenes.h"
#include "GoldenScenes.h"
#include "MetalDrawing.h"
#include "PixmanFrame.h"
#include "SceneTable.h"

#include <GoldenImages/Golden.h>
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

// Every scene at scales 1 and 2, flipped and, where `unflipped` takes it, unflipped.
std::vector<Case> casesOf(const std::vector<SceneSpec>& scenes, bool (*unflipped)(const SceneSpec&))
{
    std::vector<Case> cases;
    for (const SceneSpec& scene : scenes) {
        for (const int scale : {1, 2}) {
            cases.push_back({&scene, scale, true});
            if (unflipped(scene)) {
                cases.push_back({&scene, scale, false});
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
    const Rendering rendering = render(scene(), GetParam().scale, GetParam().flipped, smallestTier());
    ASSERT_FALSE(rendering.layers.empty());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    // The layers show: the frame is not the backing alone.
    EXPECT_NE(rendering.frame.bytes, rendering.backing.bytes);
    EXPECT_TRUE(sameWithin(composeWithPixman(rendering.backing, rendering.layers), rendering.frame,
                           scene().tolerance));
}

// An unflipped layer runs only where its scene shows as pixman composes it (see `unflippedFault`).
bool unflippedShowsTheScene(const SceneSpec& scene)
{
    return scene.unflippedFault == nullptr;
}

INSTANTIATE_TEST_SUITE_P(Table, CompositorPixmanTest,
                         testing::ValuesIn(casesOf(pixmanScenes(), unflippedShowsTheScene)), nameOf);

// Every environment after the first changes one thing of the default device or timing.
std::vector<Environment> environments()
{
    std::vector<Environment> all{{"default"}};
    struct Tier
    {
        const char* name;
        long family;
    };
    for (const Tier& tier : {Tier{"Apple1", 1001}, Tier{"Apple5", 1005}, Tier{"Apple6", 1006}}) {
        Environment environment{tier.name};
        environment.device.families = {tier.family};
        all.push_back(environment);
    }
    Environment unified{"unified memory"};
    unified.device.unifiedMemory = true;
    Environment shared{"shared storage"};
    shared.device.managedStorage = false;
    Environment manual{"manual GPU clock"};
    manual.manualClock = true;
    Environment threads{"four executor threads"};
    threads.executorThreads = 4;
    all.insert(all.end(), {unified, shared, manual, threads});
    return all;
}

using CompositorGoldenTest = SceneTest;

TEST_P(CompositorGoldenTest, IsTheSameOnEveryDeviceAndTiming)
{
    const std::vector<Environment> all = environments();
    const Rendering first = render(scene(), GetParam().scale, GetParam().flipped, all.front());
    ASSERT_FALSE(first.frame.bytes.empty());
    for (auto environment = all.begin() + 1; environment != all.end(); ++environment) {
        const Rendering other = render(scene(), GetParam().scale, GetParam().flipped, *environment);
        EXPECT_TRUE(sameWithin(first.frame, other.frame, 0)) << environment->name;
    }
}

TEST_P(CompositorGoldenTest, MatchesItsGolden)
{
    const Rendering rendering = render(scene(), GetParam().scale, GetParam().flipped, smallestTier());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    EXPECT_TRUE(GoldenImages::matchesGolden(GOLDEN_FOLDER, "compositor-" + scene().name, GetParam().scale,
                                            rendering.frame.view()));
}

// Every scene stands on an opaque backing, which nothing may leave uncovered: a layer's translucent
// pixel over a part culled as hidden would show through to nothing.
TEST_P(CompositorGoldenTest, LeavesNoPixelTranslucent)
{
    const Rendering rendering = render(scene(), GetParam().scale, GetParam().flipped, smallestTier());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    size_t translucent = 0;
    for (size_t alpha = 3; alpha < rendering.frame.bytes.size(); alpha += 4) {
        translucent += rendering.frame.bytes[alpha] != 255;
    }
    EXPECT_EQ(translucent, 0u);
}

// Flipped layers only: an unflipped store is drawn from its bottom row and sampled from its top row,
// and where it is taller than the drawable (unified memory doubles the store) the frame shows nothing
// of the view.
bool neverUnflipped(const SceneSpec&)
{
    return false;
}

INSTANTIATE_TEST_SUITE_P(Scenes, CompositorGoldenTest,
                         testing::ValuesIn(casesOf(everyScene(), neverUnflipped)), nameOf);

} // namespace GoldenTests
} // namespace CompositorTests
