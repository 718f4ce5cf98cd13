// The layer walk over real panes in a view with the real collector: front-to-back order, occlusion
// culling, clipping, stencil and filter scopes, what a failure leaves, and the redraw before an
// animation.

#include "PaneLayerScenes.h"

#include "UI/Metal/LayerCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

// Named, so that none of its names meets another file's in a unity build.
namespace PaneLayerTests {
namespace CollectionTests {

// The fixture adds nothing to LayerTest; it only gives these tests their suite name.
class LayerCollectionTest : public LayerTest
{};

using Pellix::LayerCollector;
using Passes = LayerCollector::RenderPasses;

// The budget the renderer gives its collectors on the largest devices.
constexpr unsigned long kBudget = 1023;

// Collects the root pane, as a frame does, over the view's local rect; `remaining` is what is left.
Passes collect(Scene& scene, Region* remaining = nullptr)
{
    // Each call builds a fresh collector with the same budget. The region starts as the whole
    // view, and the dispatch removes from it whatever opaque panes cover. finalize is called only
    // after the dispatch has returned.
    LayerCollector collector(kBudget);
    Region region(scene.view.GetLocalRect());
    scene.view.getRootPane()->dispatchCollectLayers(collector, region, {0, 0}, 1.0);
    if (remaining) {
        *remaining = region;
    }
    return collector.finalize();
}

// Every layer entry in drawing order.
std::vector<LayerCollector::LayerData> layersOf(const Passes& passes)
{
    // The passes are joined in their own order, so index 0 is the first layer drawn.
    std::vector<LayerCollector::LayerData> layers;
    for (const LayerCollector::RenderPass& pass : passes) {
        layers.insert(layers.end(), pass.getLayers().begin(), pass.getLayers().end());
    }
    return layers;
}

std::shared_ptr<Pellix::MetalRenderLayer> layerOf(const std::shared_ptr<LayeredPane>& pane)
{
    return textureOf(pane);
}

// The passes as "kind op ID layers", kind C or F, op the stencil or filter op.
std::vector<std::string> shapeOf(const Passes& passes)
{
    std::vector<std::string> shape;
    for (const LayerCollector::RenderPass& pass : passes) {
        // A composite pass shows its stencil op and a filter pass its filter op. For example, "C 1
        // 1 1" is a composite pass with stencil op 1, stencil pass ID 1 and one layer.
        shape.push_back(std::string(pass.isCompositePass() ? "C " : "F ") +
                        std::to_string(pass.isCompositePass() ? pass.getStencilOp() : pass.getFilterOp()) +
                        ' ' + std::to_string(pass.getStencilPassID()) + ' ' +
                        std::to_string(pass.getLayers().size()));
    }
    return shape;
}

TEST_F(LayerCollectionTest, TheFrontSiblingIsCollectedFirstAndCoversTheOneBehind)
{
    Scene scene;
    auto back = scene.add("back", {{0, 0}, 100, 100}, true);
    auto front = scene.add("front", {{50, 0}, 100, 100}, true);
    back->setIsOpaque(true);
    front->setIsOpaque(true);
    Region remaining;
    // The back pane spans x 0 to 100 and the front pane x 50 to 150. The front pane keeps its
    // whole 100 by 100 region in its own coordinates. The back pane's region shrinks to the
    // 50-wide strip that the front pane leaves uncovered.
    const std::vector<LayerCollector::LayerData> layers = layersOf(collect(scene, &remaining));
    ASSERT_EQ(layers.size(), 2u);
    // Drawing order: the back one first.
    EXPECT_EQ(layers[0].layer, layerOf(back));
    EXPECT_EQ(layers[1].layer, layerOf(front));
    EXPECT_TRUE(layers[1].region->IsEqual(Region(Rect{{0, 0}, 100, 100})));
    EXPECT_TRUE(layers[0].region->IsEqual(Region(Rect{{0, 0}, 50, 100})));
    // The back one's vertices cover only its uncovered part, in the view's coordinates.
    float right = 0;
    // The back layer's vertices are in view coordinates, and none reaches past x 50, where the
    // front pane begins.
    for (const auto& triangle : layers[0].vertices) {
        for (const PerfVertex& vertex : triangle) {
            right = std::max(right, vertex.position.x);
        }
    }
    EXPECT_EQ(right, 50.0f);
    Region expected(scene.view.GetLocalRect());
    expected.Diff(Region(Rect{{0, 0}, 150, 100}));
    // Both panes are opaque, so the union of their rects is removed from what is left to draw.
    EXPECT_TRUE(remaining.IsEqual(expected));
}

TEST_F(LayerCollectionTest, APaneWhollyUnderAnOpaqueSiblingIsNeitherVisitedNorRedrawn)
{
    Scene scene;
    auto hidden = scene.add("hidden", {{20, 20}, 30, 30}, true);
    auto front = scene.add("front", {{0, 0}, 100, 100}, true);
    front->setIsOpaque(true);
    // The log is cleared so that only calls made during this collection count. No entry starts
    // with "hidden", so the covered pane was never visited.
    scene.log->clear();
    const std::vector<LayerCollector::LayerData> layers = layersOf(collect(scene));
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].layer, layerOf(front));
    EXPECT_EQ(std::count_if(scene.log->begin(), scene.log->end(),
                            [](const std::string& call) { return call.rfind("hidden", 0) == 0; }),
              0);
    // Skipped panes are not drawn, so their textures stay dirty for a later frame. The front
    // texture was drawn and is clean.
    EXPECT_TRUE(textureOf(hidden)->isDirty(everywhereIn(*hidden)));
    EXPECT_FALSE(textureOf(front)->isDirty(everywhereIn(*front)));
}

TEST_F(LayerCollectionTest, APaneThatDoesNotClipGetsItsWholeRect)
{
    // With fClipIfOccluded set, the back region is the 40-wide strip to the right of the opaque
    // front pane at x 60. Without it, the back pane gets its whole rect.
    for (const bool clips : {true, false}) {
        Scene scene;
        auto back = scene.add("back", {{0, 0}, 100, 100}, true);
        back->fClipIfOccluded = clips;
        auto front = scene.add("front", {{0, 0}, 60, 100}, true);
        front->setIsOpaque(true);
        const std::vector<LayerCollector::LayerData> layers = layersOf(collect(scene));
        ASSERT_EQ(layers.size(), 2u) << clips;
        const Rect visible = clips ? Rect{{60, 0}, 40, 100} : Rect{{0, 0}, 100, 100};
        EXPECT_TRUE(layers[0].region->IsEqual(Region(visible))) << clips;
    }
}

// The container has no texture layer, so being opaque removes nothing of its own. The opaque child
// removes its 50-wide half. "beside" is not opaque and removes nothing.
TEST_F(LayerCollectionTest, ALayerlessContainerRemovesOnlyWhatItsOpaqueChildrenCover)
{
    Scene scene;
    auto container = scene.add("container", {{0, 0}, 100, 100}, false);
    container->setIsOpaque(true);
    auto child = scene.add("child", {{0, 0}, 50, 100}, true, container);
    child->setIsOpaque(true);
    scene.add("beside", {{50, 0}, 50, 100}, true, container);
    Region remaining;
    collect(scene, &remaining);
    Region expected(scene.view.GetLocalRect());
    expected.Diff(Region(Rect{{0, 0}, 50, 100}));
    EXPECT_TRUE(remaining.IsEqual(expected));
}

TEST_F(LayerCollectionTest, AStencilScopeWrapsThePanesSubtree)
{
    Scene scene;
    auto below = scene.add("below", {{0, 120}, 50, 50}, true);
    auto masked = scene.add("masked", {{10, 10}, 80, 80}, true);
    masked->SetAlpha(0.5);
    auto inner = scene.add("inner", {{5, 5}, 20, 20}, true, masked);
    auto stencil = attachStencilLayer(masked, {{0, 0}, 40, 40});
    const Passes passes = collect(scene);
    // The pane below is drawn first, with stencil op 0. Pass "C 1 1 1" writes the mask with ID 1.
    // "C 0 1 2" draws the masked pane and its sub-pane under that ID. A pass with op 2 and the
    // same ID ends the scope.
    EXPECT_EQ(shapeOf(passes), (std::vector<std::string>{"C 0 0 1", "C 1 1 1", "C 0 1 2", "C 2 1 1"}));
    auto pass = passes.begin();
    EXPECT_EQ(pass->getLayers().front().layer, layerOf(below));
    ++pass;
    const LayerCollector::LayerData& mask = pass->getLayers().front();
    EXPECT_EQ(mask.layer, stencil->impl());
    ASSERT_EQ(mask.vertices.size(), 2u);
    // The mask is two triangles at full alpha, whatever the pane's alpha. It spans x 10 to 50: the
    // 40-point stencil rect moved by the masked pane's origin.
    for (const auto& triangle : mask.vertices) {
        for (const PerfVertex& vertex : triangle) {
            EXPECT_EQ(vertex.alpha, 1.0f);
            EXPECT_GE(vertex.position.x, 10.0f);
            EXPECT_LE(vertex.position.x, 50.0f);
        }
    }
    ++pass;
    // The subtree: the pane's own layer beneath its sub-pane's.
    EXPECT_EQ(pass->getLayers().front().layer, layerOf(masked));
    EXPECT_EQ(pass->getLayers().back().layer, layerOf(inner));
    // The masked pane's alpha of 0.5 is carried on the vertices of its own layer.
    EXPECT_EQ(pass->getLayers().front().vertices.front()[0].alpha, 0.5f);
}

TEST_F(LayerCollectionTest, TheFilterScopeFollowsWhatToFilter)
{
    struct Case
    {
        Pane::FilterLayer::WhatToFilter what;
        std::vector<std::string> shape;
    };
    // For contents, filter op 1 opens an empty pass, the pane is drawn in a composite pass, and
    // filter op 2 closes with one layer. The unnamed value 7 gives that same shape. Beneath gives
    // op 3 followed by the composite pass, with no closing filter pass. In every case the filter
    // rect is the pane's frame in view coordinates.
    const Case cases[] = {
        {Pane::FilterLayer::kFilterContents, {"F 1 0 0", "C 0 0 1", "F 2 0 1"}},
        {Pane::FilterLayer::WhatToFilter(7), {"F 1 0 0", "C 0 0 1", "F 2 0 1"}},
        {Pane::FilterLayer::kFilterBeneath, {"F 3 0 0", "C 0 0 1"}},
    };
    for (const Case& test : cases) {
        Scene scene;
        auto pane = scene.add("pane", {{20, 30}, 100, 50}, true);
        auto record = std::make_shared<FilterRecord>();
        auto filter = std::make_shared<RecordingFilter>(record);
        attachFilterLayer(pane)->setFilter(filter, test.what);
        const Passes passes = collect(scene);
        EXPECT_EQ(shapeOf(passes), test.shape) << test.what;
        EXPECT_EQ(passes.front().getFilter(), filter);
        EXPECT_EQ(describe(passes.front().getFilterRect()), "20 30 100 50");
    }
}

TEST_F(LayerCollectionTest, AFilterLayerWithoutFilterOrImplementationOpensNoScope)
{
    Scene scene;
    auto bare = scene.add("bare", {{0, 0}, 50, 50}, true);
    // One pane has a filter layer with neither a filter nor an implementation. The other has an
    // attached filter layer but no filter set. Neither opens a scope, so both layers share one
    // composite pass.
    bare->setFilterLayer(std::make_shared<Pane::FilterLayer>());
    auto unset = scene.add("unset", {{60, 0}, 50, 50}, true);
    attachFilterLayer(unset);
    EXPECT_EQ(shapeOf(collect(scene)), (std::vector<std::string>{"C 0 0 2"}));
}

TEST_F(LayerCollectionTest, AHiddenPaneAddsAndRemovesNothing)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 100, 100}, true);
    pane->setIsOpaque(true);
    pane->ShowHide(false);
    Region remaining;
    // A hidden pane yields no passes and leaves the region untouched, even though it is opaque.
    EXPECT_TRUE(collect(scene, &remaining).empty());
    EXPECT_TRUE(remaining.IsEqual(Region(scene.view.GetLocalRect())));
}

TEST_F(LayerCollectionTest, AFailureInsideAStencilScopeStillClosesIt)
{
    Scene scene;
    auto masked = scene.add("masked", {{0, 0}, 100, 100}, false);
    attachStencilLayer(masked, {{0, 0}, 50, 50});
    auto failing = scene.add("failing", {{10, 10}, 20, 20}, true, masked);
    failing->fThrows = true;
    LayerCollector collector(kBudget);
    Region region(scene.view.GetLocalRect());
    // The failing pane's exception leaves the dispatch, yet the collector stays usable.
    EXPECT_THROW(scene.view.getRootPane()->dispatchCollectLayers(collector, region, {0, 0}, 1.0),
                 std::runtime_error);
    // The scope is closed: what comes next is outside it.
    auto after = scene.add("after", {{150, 150}, 20, 20}, true);
    collector.addLayer(textureOf(after)->getVertices({{{150, 150}, 20, 20}}, 0, 1), textureOf(after),
                       Region(Rect{{0, 0}, 20, 20}));
    // finalize still yields three well-formed passes of one layer each. None of them holds the
    // failing pane's layer.
    EXPECT_EQ(shapeOf(collector.finalize()), (std::vector<std::string>{"C 0 0 1", "C 1 1 1", "C 2 1 1"}));
    // The failing texture stays dirty and free for the next frame, which draws it.
    EXPECT_TRUE(textureOf(failing)->isDirty(everywhereIn(*failing)));
    failing->fThrows = false;
    collect(scene);
    EXPECT_FALSE(textureOf(failing)->isDirty(everywhereIn(*failing)));
}

TEST_F(LayerCollectionTest, AFailureInsideAFilterScopeStillClosesIt)
{
    Scene scene;
    auto filtered = scene.add("filtered", {{0, 0}, 100, 100}, false);
    attachFilterLayer(filtered)->setFilter(
        std::make_shared<RecordingFilter>(std::make_shared<FilterRecord>()),
        Pane::FilterLayer::kFilterContents);
    auto failing = scene.add("failing", {{10, 10}, 20, 20}, true, filtered);
    failing->fThrows = true;
    LayerCollector collector(kBudget);
    Region region(scene.view.GetLocalRect());
    EXPECT_THROW(scene.view.getRootPane()->dispatchCollectLayers(collector, region, {0, 0}, 1.0),
                 std::runtime_error);
    // The filter scope's opening and closing passes are both present after the throw, and there is
    // no composite pass for the failing pane.
    EXPECT_EQ(shapeOf(collector.finalize()), (std::vector<std::string>{"F 1 0 0", "F 2 0 1"}));
    failing->fThrows = false;
}

TEST_F(LayerCollectionTest, AnimationWillBeginRedrawsExactlyTheSubtreesDirtyTextures)
{
    Scene scene;
    auto animated = scene.add("animated", {{0, 0}, 100, 100}, true);
    auto inner = scene.add("inner", {{10, 10}, 30, 30}, true, animated);
    auto other = scene.add("other", {{120, 0}, 50, 50}, true);
    // A newly added pane's texture starts dirty everywhere.
    ASSERT_TRUE(textureOf(animated)->isDirty(everywhereIn(*animated)));
    // animationWillBegin draws the pane's texture and its sub-pane's. The sibling outside the
    // subtree is left dirty.
    animated->getTextureLayer()->animationWillBegin();
    EXPECT_FALSE(textureOf(animated)->isDirty(everywhereIn(*animated)));
    EXPECT_FALSE(textureOf(inner)->isDirty(everywhereIn(*inner)));
    EXPECT_TRUE(textureOf(other)->isDirty(everywhereIn(*other)));
}

TEST_F(LayerCollectionTest, AFailingDrawBeforeAnAnimationLeavesItsTextureDirtyAndFree)
{
    Scene scene;
    auto animated = scene.add("animated", {{0, 0}, 100, 100}, true);
    auto failing = scene.add("failing", {{10, 10}, 30, 30}, true, animated);
    failing->fThrows = true;
    // The failing sub-pane's exception leaves animationWillBegin, and its texture stays dirty.
    EXPECT_THROW(animated->getTextureLayer()->animationWillBegin(), std::runtime_error);
    EXPECT_TRUE(textureOf(failing)->isDirty(everywhereIn(*failing)));
    const Cocoa::scoped_objc<MetalBackingStore> backing(textureOf(failing)->getBacking());
    ASSERT_TRUE(backing);
    const std::shared_ptr<Pellix::GpuRenderTransaction> pass(
        new Pellix::GpuRenderTransaction(backing.get(), Pellix::render_transaction_try));
    EXPECT_NE(pass->getBackingStore(), nullptr);
    failing->fThrows = false;
}

TEST_F(LayerCollectionTest, LayersAreMadeForOwnedPanesInAViewAndTornDownOnRequest)
{
    Scene scene;
    // A pane built with a null log and in no view gets no texture layer, even when it wants one.
    LayeredPane unowned("unowned", nullptr);
    unowned.setWantsTextureLayer(true);
    EXPECT_EQ(unowned.getTextureLayer(), nullptr);

    auto pane = std::make_shared<LayeredPane>("pane", scene.log);
    pane->setDebugName("named");
    pane->setWantsTextureLayer(true);
    pane->setWantsGradientLayer(true);
    auto child = scene.add("child", {{0, 0}, 5, 5}, false, pane);
    scene.view.getRootPane()->addPane(pane);
    // Once the pane is added to the root pane, both wanted layers exist. The pane's debug name
    // reaches each layer and its implementation, and the child draws into the pane's texture
    // layer.
    const auto layer = pane->getTextureLayer();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(pane->getGradientLayer(), nullptr);
    EXPECT_EQ(layer->getDebugName(), "named");
    EXPECT_EQ(layer->impl()->getDebugName(), "named");
    EXPECT_EQ(pane->getGradientLayer()->impl()->getDebugName(), "named");
    EXPECT_EQ(child->getBackingManager(), layer);

    // Only panes in a view tear their layers down.
    scene.view.getRootPane()->removePane(pane);
    pane->tearDownTextureLayer();
    pane->tearDownGradientLayer();
    EXPECT_EQ(child->getBackingManager(), layer);
    EXPECT_NE(pane->getGradientLayer(), nullptr);
    scene.view.getRootPane()->addPane(pane);

    // Back in the view, teardown hands the child to the view's backing manager and drops the
    // gradient layer.
    pane->tearDownTextureLayer();
    pane->tearDownGradientLayer();
    EXPECT_EQ(child->getBackingManager(), scene.view.getBackingManager());
    EXPECT_EQ(pane->getGradientLayer(), nullptr);
    // Still wanted, the texture layer is made anew when asked for.
    EXPECT_NE(pane->getTextureLayer(), layer);
}

} // namespace CollectionTests
} // namespace PaneLayerTests
