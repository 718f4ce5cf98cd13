// The pane layers on real panes in a view on the software Metal device: the texture layer's dirty
// region, invalidation, sizing, redraw and geometry; the gradient layer's colours; the stencil
// layer's mask; the filter layer's filter and geometry.

#include "DrawingCanvas.h"
#include "PaneLayerScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

// Named, so that none of its names meets another file's in a unity build.
namespace PaneLayerTests {
namespace LayerTests {

using PaneTests::describe;

class PaneLayerTest : public LayerTest
{};
using Triangles = Pellix::PaneLayerGeometry::Triangles;

const Pixel kRedPixel{0, 0, 255, 255};
const Pixel kSentinel{17, 34, 51, 68};

// Concatenates each triangle's vertices in order, so a quad of two triangles gives six vertices
// whose indices 0 to 5 follow the compositor's order; the tests below index into that order.
std::vector<PerfVertex> flatten(const Triangles& triangles)
{
    std::vector<PerfVertex> vertices;
    for (const auto& triangle : triangles) {
        vertices.insert(vertices.end(), triangle.begin(), triangle.end());
    }
    return vertices;
}

// Goes through Point so that float coordinates print as "x y" in the same shortest form the Rect
// and Point describes use; overload resolution picks this one for Float2 and the PaneTests one for
// Point and Rect.
std::string describe(const PerfVertex::Float2& p)
{
    return PaneTests::describe(Point{p.x, p.y});
}

// Positions only, one string per vertex, so a whole quad can be compared against a six-entry
// vector in one expectation.
std::vector<std::string> positionsOf(const Triangles& triangles)
{
    std::vector<std::string> positions;
    for (const PerfVertex& vertex : flatten(triangles)) {
        positions.push_back(describe(vertex.position));
    }
    return positions;
}

// Texture layer.

TEST_F(PaneLayerTest, ANewLayerIsDirtyUntilDrawnAndThenOnlyOutsideThePane)
{
    // A fresh layer counts as dirty before its first draw, and drawing everywhere in the pane
    // clears only the pane's part of the dirty region.
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 100, 100}, true);
    const auto layer = textureOf(pane);
    EXPECT_TRUE(layer->isDirty(Region(Rect{{10, 10}, 1, 1})));
    layer->drawLayer(everywhereIn(*pane));
    EXPECT_FALSE(layer->isDirty(everywhereIn(*pane)));
    EXPECT_FALSE(layer->isDirty(Region(Rect{{50, 50}, 10, 10})));
    // The region keeps what lies outside the pane.
    EXPECT_TRUE(layer->isDirty(Region(Rect{{150, 0}, 10, 10})));
    // An empty region never reports dirty, even while parts outside the pane are still dirty.
    EXPECT_FALSE(layer->isDirty(Region()));
}

TEST_F(PaneLayerTest, InvalidationsTakeRootViewCoordinatesAndAlwaysAskForAFrame)
{
    // Each case invalidates in root view coordinates and names the part of the pane that must
    // become dirty.
    struct Case
    {
        const char* name;
        std::function<void(Pane::TextureLayer&)> invalidate;
        // The dirty part in the pane's coordinates; empty when nothing.
        Rect dirty;
    };
    // The pane sits at (100, 50), 50 by 50: (100, 50) maps to local (0, 0); (140, 90) maps to (40,
    // 40), and its 20 by 20 is cut to 10 by 10 by the pane's edge at 150; (10, 10, 20, 20) lies
    // wholly left of x 100; (151, 50) lies past the right edge.
    const Case cases[] = {
        {"rect",
         [](Pane::TextureLayer& l) {
             l.InvalRect({{100, 50}, 10, 10});
         },
         {{0, 0}, 10, 10}},
        {"region",
         [](Pane::TextureLayer& l) {
             l.InvalRegion(Region(Rect{{140, 90}, 20, 20}));
         },
         {{40, 40}, 10, 10}},
        {"rect outside",
         [](Pane::TextureLayer& l) {
             l.InvalRect({{10, 10}, 20, 20});
         },
         {}},
        {"region outside",
         [](Pane::TextureLayer& l) {
             l.InvalRegion(Region(Rect{{151, 50}, 9, 9}));
         },
         {}},
    };
    for (const Case& test : cases) {
        Scene scene;
        auto pane = scene.add("pane", {{100, 50}, 50, 50}, true);
        const auto layer = textureOf(pane);
        // Running the frames draws the layer, so every case starts with nothing dirty and any dirt
        // that follows comes from the invalidation alone.
        ViewTesting::runFrames();
        ASSERT_FALSE(layer->isDirty(everywhereIn(*pane))) << test.name;
        // Counted before invalidating, so the check after the next run sees only the frame this
        // invalidation asked for.
        const std::size_t frames = ViewTesting::framesOf(scene.view);
        test.invalidate(*pane->getTextureLayer());
        // The pane minus the expected dirty part; for the outside cases the empty rect removes
        // nothing, so the whole pane must stay clean.
        Region clean = everywhereIn(*pane);
        clean.Diff(Region(test.dirty));
        EXPECT_FALSE(layer->isDirty(clean)) << test.name;
        // A default Rect has zero width, which marks the cases where nothing may be dirty; an
        // empty region never reports dirty anyway.
        EXPECT_EQ(layer->isDirty(Region(test.dirty)), test.dirty.width > 0) << test.name;
        ViewTesting::runFrames();
        // Exactly one more frame, even when the invalidation missed the pane entirely.
        EXPECT_EQ(ViewTesting::framesOf(scene.view), frames + 1) << test.name;
    }
}

TEST_F(PaneLayerTest, GrowingDirtiesOnlyWhatItExposesAndShrinkingNothing)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 100, 100}, true);
    const auto layer = textureOf(pane);
    // Drawn over 200 by 200, far more than the 100 by 100 pane.
    layer->drawLayer(Region(Rect{{0, 0}, 200, 200}));
    pane->SetDimensions(150, 100);
    EXPECT_FALSE(layer->isDirty(Region(Rect{{0, 0}, 100, 100})));
    // The strip from x 100 to 150 that growth exposes is dirty although the earlier draw covered
    // it; its corners at (100, 0) and (149, 99) are both checked.
    EXPECT_TRUE(layer->isDirty(Region(Rect{{100, 0}, 1, 1})));
    EXPECT_TRUE(layer->isDirty(Region(Rect{{149, 99}, 1, 1})));
    layer->drawLayer(everywhereIn(*pane));
    // Shrinking from 150 to 120 after a full draw exposes nothing, so not even a 200 by 200 query
    // finds dirt.
    pane->SetDimensions(120, 100);
    EXPECT_FALSE(layer->isDirty(Region(Rect{{0, 0}, 200, 200})));
}

TEST_F(PaneLayerTest, ANewFormatRepaintsTheWholePaneAndTheSameOneNothing)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 60, 40}, true);
    const auto layer = textureOf(pane);
    const Pellix::PlatformViewBackingProperties properties = scene.properties();
    const Pellix::PlatformViewBackingProperties::Impl& values = *properties.impl();
    layer->drawLayer(everywhereIn(*pane));
    // The same device, scale, colour space and flip the layer already has leave the drawn pane
    // clean.
    layer->updateBackingProperties(values.device, values.scale, values.colorSpace, values.isFlipped);
    EXPECT_FALSE(layer->isDirty(everywhereIn(*pane)));

    // Created with one reference that the test owns, and released only after its last use below.
    CGColorSpaceRef other = CGColorSpaceCreateDeviceRGB();
    layer->updateBackingProperties(values.device, values.scale, other, values.isFlipped);
    // A different colour space dirties the whole pane; the first and last pixels of the 60 by 40
    // pane are checked.
    EXPECT_TRUE(layer->isDirty(Region(Rect{{0, 0}, 1, 1})));
    EXPECT_TRUE(layer->isDirty(Region(Rect{{59, 39}, 1, 1})));
    CGColorSpaceRelease(other);
}

TEST_F(PaneLayerTest, AProxyTextureIsShownAndTheLayerNeverDraws)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 60, 40}, true);
    const auto layer = textureOf(pane);
    // Kept so the test can see that the layer's own texture comes back once the proxy is removed.
    const auto own = layer->getDisplayTexture();
    auto proxy = std::make_shared<Pellix::GPU::Texture>(scene.properties());
    pane->getTextureLayer()->setSharedProxyTexture(proxy);
    EXPECT_EQ(layer->getDisplayTexture(), proxy);
    EXPECT_EQ(pane->getTextureLayer()->getSharedProxyTexture(), proxy);
    // While a proxy is shown the pane counts as clean, and a draw calls none of the pane's hooks,
    // so the shared log stays empty.
    EXPECT_FALSE(layer->isDirty(everywhereIn(*pane)));
    scene.log->clear();
    layer->drawLayer(everywhereIn(*pane));
    EXPECT_TRUE(scene.log->empty());
    // Taking the proxy away shows the layer's own texture again and dirties the whole pane, since
    // nothing was drawn into it meanwhile.
    pane->getTextureLayer()->setSharedProxyTexture(nullptr);
    EXPECT_EQ(layer->getDisplayTexture(), own);
    EXPECT_TRUE(layer->isDirty(everywhereIn(*pane)));
}

TEST_F(PaneLayerTest, WhatChangesWhileAProxyIsShownIsRepaintedOnceItGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(LayeredPane&, Pane::TextureLayer::Impl&,
                           const Pellix::PlatformViewBackingProperties&)>
            change;
        // What must be dirty once the proxy is removed, in pane coordinates.
        Rect dirty;
    };
    const Case cases[] = {
        {"growth",
         [](LayeredPane& pane, auto&, const auto&) { pane.SetDimensions(150, 100); },
         {{100, 0}, 50, 100}},
        // The proxy is at scale 2 already: the layer's own texture is not.
        {"new scale",
         [](LayeredPane&, Pane::TextureLayer::Impl& layer, const Pellix::PlatformViewBackingProperties& p) {
             // Scale 2 matches the proxy but not the layer's own texture, so the whole 100 by 100
             // pane must be repainted.
             layer.updateBackingProperties(p.impl()->device, 2.0, p.impl()->colorSpace, p.impl()->isFlipped);
         },
         {{0, 0}, 100, 100}},
    };
    for (const Case& test : cases) {
        Scene scene;
        auto pane = scene.add("pane", {{0, 0}, 100, 100}, true);
        const auto layer = textureOf(pane);
        layer->drawLayer(everywhereIn(*pane));
        ASSERT_FALSE(layer->isDirty(everywhereIn(*pane))) << test.name;
        const Pellix::PlatformViewBackingProperties properties = scene.properties();
        const Pellix::PlatformViewBackingProperties::Impl& values = *properties.impl();
        auto proxy = std::make_shared<Pellix::GPU::Texture>(
            Pellix::PlatformViewBackingProperties({values.device, 2.0, values.colorSpace, values.isFlipped}));
        // Given the pane's own 100 by 100 size, so the only difference from the layer is whatever
        // the case changes.
        proxy->setNominalSize({100, 100});
        pane->getTextureLayer()->setSharedProxyTexture(proxy);
        // The change happens while the proxy is shown; the dirt it causes must survive until the
        // proxy is removed.
        test.change(*pane, *layer, properties);
        pane->getTextureLayer()->setSharedProxyTexture(nullptr);
        EXPECT_TRUE(layer->isDirty(Region(test.dirty))) << test.name;
    }
}

TEST_F(PaneLayerTest, TextureCoordinatesStayWithinTheNominalPixels)
{
    for (const double scale : {1.0, 2.0}) {
        Scene scene(scale);
        // A fractional width, so the device pixel count must be floored: 100.3 gives 100 pixels at
        // scale 1 and floor(200.6) = 200 at scale 2.
        auto pane = scene.add("pane", {{0, 0}, 100.3, 50}, true);
        const auto layer = textureOf(pane);
        // The first pass on the store makes it.
        const Rect all = layer->getNormalizedTextureCoords({{-50, -50}, 400, 400});
        // Read only after the first call, since that call makes the store; the store may be larger
        // than the pane's pixels, hence the division below.
        const Size store = layer->getDisplayTexture()->getSizeInDevicePixels();
        ASSERT_GT(store.width, 0) << scale;
        EXPECT_EQ(all.origin.x, 0) << scale;
        EXPECT_EQ(all.origin.y, 0) << scale;
        // At scale 1 the width is 100 / store width, not 100.3 / store width, so sampling never
        // reaches past the last whole pixel.
        EXPECT_DOUBLE_EQ(all.width, std::floor(100.3 * scale) / store.width) << scale;
        EXPECT_DOUBLE_EQ(all.height, std::floor(50 * scale) / store.height) << scale;
        // The left half of the pane maps onto the left half of its part of the texture.
        const Rect half = layer->getNormalizedTextureCoords({{0, 0}, 50.15, 50});
        // Half of 100.3 points is 50.15, which stays within the pane and is not floored, so the
        // result is half of the unfloored width.
        EXPECT_FLOAT_EQ(static_cast<float>(half.width),
                        static_cast<float>(100.3 * scale / store.width) / 2.0f)
            << scale;
    }
}

// The memory rows a quad samples just inside its top edge and just inside its bottom edge, from the
// texture coordinates of its top left (vertex 2) and bottom right (vertex 0) corners.
std::pair<int, int> rowsSampledInside(const Triangles& quad, int storeHeight)
{
    // Vertex 2 of the first triangle is the top left corner and vertex 0 the bottom right.
    const double top = quad[0][2].textureCoordinate.y * storeHeight;
    const double bottom = quad[0][0].textureCoordinate.y * storeHeight;
    // Texture y grows downward in memory here; with a store 64 rows high, a top of 0 and a bottom
    // of 10 / 64 give rows 0 and ceil(10) - 1 = 9, the last row inside the edge.
    if (top < bottom) {
        return {static_cast<int>(std::floor(top)), static_cast<int>(std::ceil(bottom)) - 1};
    }
    // Flipped: with top 64 / 64 and bottom 54 / 64 on a 64-row store, the rows are ceil(64) - 1 =
    // 63 and floor(54) = 54.
    return {static_cast<int>(std::ceil(top)) - 1, static_cast<int>(std::floor(bottom))};
}

// Only the top band of the pane is drawn: the quad over that band samples it, and the quad over the
// band below samples what was there before, whichever row the store's context draws from.
TEST_F(PaneLayerTest, AQuadSamplesWhatThePaneDrewUnderItFlippedOrNot)
{
    for (const bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        Scene scene;
        auto pane = scene.add("pane", {{0, 0}, 40, 40}, true);
        const auto layer = textureOf(pane);
        const Pellix::PlatformViewBackingProperties properties = scene.properties();
        // Scale 1 with the orientation under test.
        layer->updateBackingProperties(properties.impl()->device, 1.0, properties.impl()->colorSpace,
                                       flipped);
        const auto texture = layer->getDisplayTexture();
        layer->drawLayer(everywhereIn(*pane));
        // Overwrites the whole store after a full draw, so any pixel the next draw leaves alone
        // still holds the sentinel.
        StorePixels(*texture).fill(kSentinel);
        // Needed because the full draw left nothing dirty, and a draw repaints only dirty parts;
        // without it the top band would keep the sentinel.
        layer->invalLocal(Rect{{0, 0}, 40, 10});
        layer->drawLayer(Region(Rect{{0, 0}, 40, 10}));
        // The two arguments after the rects become each vertex's texture index and alpha.
        const Triangles drawn = layer->getVertices({{{0, 0}, 40, 10}}, 0, 1);
        const Triangles below = layer->getVertices({{{0, 10}, 40, 10}}, 0, 1);
        ASSERT_EQ(drawn.size(), 2u);
        ASSERT_EQ(below.size(), 2u);
        const StorePixels pixels(*texture);
        ASSERT_TRUE(pixels.valid());
        const auto [drawnTop, drawnBottom] = rowsSampledInside(drawn, pixels.height());
        // Column 5 lies inside both bands; the rows come from the quads' own texture coordinates,
        // so the check holds for either orientation.
        EXPECT_EQ(pixels.at(5, drawnTop), kRedPixel);
        EXPECT_EQ(pixels.at(5, drawnBottom), kRedPixel);
        const auto [belowTop, belowBottom] = rowsSampledInside(below, pixels.height());
        EXPECT_EQ(pixels.at(5, belowTop), kSentinel);
        EXPECT_EQ(pixels.at(5, belowBottom), kSentinel);
    }
}

TEST_F(PaneLayerTest, OneRectGivesSixVerticesInTheCompositorsOrder)
{
    Scene scene;
    auto pane = scene.add("pane", {{10, 20}, 40, 30}, true);
    // Neither rotation nor scale moves the vertex positions; both are carried in each vertex for
    // the compositor to apply.
    pane->setRotation(0.5);
    pane->setScaleAboutPoint(2, {5, 6});
    const auto layer = textureOf(pane);
    const Triangles triangles = layer->getVertices({{{10, 20}, 40, 30}}, 7, 0.25);
    ASSERT_EQ(triangles.size(), 2u);
    // Right-bottom, left-bottom, left-top, then right-bottom, left-top, right-top: the first
    // triangle takes vertices 0 to 2, the second 3 to 5.
    EXPECT_EQ(positionsOf(triangles),
              (std::vector<std::string>{"50 50", "10 50", "10 20", "50 50", "10 20", "50 20"}));
    const Rect t = layer->getNormalizedTextureCoords({{0, 0}, 40, 30});
    ASSERT_GT(t.width, 0);
    const std::vector<PerfVertex> vertices = flatten(triangles);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const PerfVertex& v = vertices[i];
        // Indices 0, 3 and 5 are right corners and take the full texture width; 0, 1 and 3 are
        // bottom corners and take the full height.
        EXPECT_EQ(describe(v.textureCoordinate),
                  describe(Point{static_cast<float>(i == 0 || i == 3 || i == 5 ? t.width : 0),
                                 static_cast<float>(i == 0 || i == 1 || i == 3 ? t.height : 0)}))
            << i;
        EXPECT_EQ(v.textureIndex, 7u);
        EXPECT_EQ(v.alpha, 0.25f);
        // A texture vertex carries no colour: all four channels are zero.
        EXPECT_EQ(v.color.red + v.color.green + v.color.blue + v.color.alpha, 0.0f);
        EXPECT_EQ(v.rotation, 0.5f);
        // The pane's centre in root view coordinates: 10 + 40 / 2 = 30 and 20 + 30 / 2 = 35.
        EXPECT_EQ(describe(v.rotationCenter), "30 35");
        EXPECT_EQ(v.scale, 2.0f);
        // The scale point (5, 6) moved by the pane's origin (10, 20).
        EXPECT_EQ(describe(v.scaleCenter), "15 26");
    }
}

TEST_F(PaneLayerTest, DrawSetUpPlacesDescendantsInTheOwnersTexture)
{
    Scene scene;
    auto owner = scene.add("owner", {{100, 50}, 80, 80}, true);
    auto child = scene.add("child", {{7, 8}, 40, 40}, false, owner);
    auto grandchild = scene.add("grandchild", {{1, 2}, 10, 10}, false, child);
    auto stranger = scene.add("stranger", {{0, 0}, 10, 10}, false);
    DrawingTests::Canvas canvas(100, 100, 1);
    Pellix::DrawingContext& context = canvas.context();
    // A translation already in place before the calls, so the test can see whether each call keeps
    // it.
    context.TranslateCTM(3, 4);
    const auto layer = owner->getTextureLayer();
    // All calls share one context, so each expected value holds after the calls before it; the
    // owner itself and an unrelated pane both leave the existing 3, 4 origin as it was.
    layer->initDrawContextClipAndTranslationForPane(owner, context);
    EXPECT_EQ(describe(context.getOrigin()), "3 4");
    layer->initDrawContextClipAndTranslationForPane(stranger, context);
    EXPECT_EQ(describe(context.getOrigin()), "3 4");
    layer->initDrawContextClipAndTranslationForPane(grandchild, context);
    EXPECT_EQ(describe(context.getOrigin()), "7 8");
    EXPECT_EQ(describe(context.getClipBoundingBox()), "0 0 40 40");
}

TEST_F(PaneLayerTest, ARedrawCoversExactlyTheDirtyVisiblePart)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 40, 40}, true);
    const auto layer = textureOf(pane);
    const auto texture = layer->getDisplayTexture();
    layer->drawLayer(everywhereIn(*pane));
    StorePixels(*texture).fill(kSentinel);
    // The left half is invalidated but only the top half is drawn, so only their overlap (0, 0,
    // 20, 20) may be repainted.
    layer->invalLocal(Rect{{0, 0}, 20, 40});
    layer->drawLayer(Region(Rect{{0, 0}, 40, 20}));
    const bool flipped = layer->isFlipped();
    const StorePixels pixels(*texture);
    ASSERT_TRUE(pixels.valid());
    // Maps a pane row to the row in memory, which depends on the store's flip.
    const auto row = [&](int y) { return pixels.row(y, flipped); };
    EXPECT_EQ(pixels.at(5, row(5)), kRedPixel);
    EXPECT_EQ(pixels.at(19, row(19)), kRedPixel);
    // Right of the invalidated part, and below it at (5, 20): both must keep the sentinel.
    EXPECT_EQ(pixels.at(20, row(5)), kSentinel);
    EXPECT_EQ(pixels.at(5, row(20)), kSentinel);
    EXPECT_EQ(pixels.at(30, row(30)), kSentinel);
    // What was invalid but not drawn, the lower left quarter, stays dirty; the drawn top half is
    // clean.
    EXPECT_TRUE(layer->isDirty(Region(Rect{{0, 20}, 20, 20})));
    EXPECT_FALSE(layer->isDirty(Region(Rect{{0, 0}, 40, 20})));
}

TEST_F(PaneLayerTest, AFailingDrawEndsTheDrawAndKeepsTheRegionDirty)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 40, 40}, true);
    const auto layer = textureOf(pane);
    // Makes the pane's draw hook throw a runtime_error after logging.
    pane->fThrows = true;
    EXPECT_THROW(layer->drawLayer(everywhereIn(*pane)), std::runtime_error);
    // The throw leaves drawLayer, and the region it was drawing is still dirty.
    EXPECT_TRUE(layer->isDirty(everywhereIn(*pane)));
    // The store is free for the GPU at once.
    const Cocoa::scoped_objc<MetalBackingStore> backing(layer->getBacking());
    ASSERT_TRUE(backing);
    {
        // Obtaining a store for a GPU render pass right away shows the failed draw has ended its
        // own transaction.
        const std::shared_ptr<BackingStore> store = backing->tryGetBackingStoreForGpuRenderPass();
        EXPECT_NE(store, nullptr);
        // Ended only if one was obtained, so a failed expectation does not leave a transaction
        // open for the redraw below.
        if (store) {
            backing->endGpuRenderTransaction();
        }
    }
    pane->fThrows = false;
    // With the hook no longer throwing, the same layer draws normally and is clean afterwards.
    layer->drawLayer(everywhereIn(*pane));
    EXPECT_FALSE(layer->isDirty(everywhereIn(*pane)));
    const StorePixels pixels(*layer->getDisplayTexture());
    EXPECT_EQ(pixels.at(10, pixels.row(10, layer->isFlipped())), kRedPixel);
}

TEST_F(PaneLayerTest, TheLayersRectIsThePanesVisibleAreaUnlessItMustNotShow)
{
    Scene scene;
    auto pane = scene.add("pane", {{150, 20}, 100, 30}, true);
    const auto layer = textureOf(pane);
    // Cut at the view's right edge.
    EXPECT_EQ(describe(layer->getRect()), "150 20 50 30");
    pane->ShowHide(false);
    EXPECT_EQ(describe(layer->getRect()), "0 0 0 0");
    pane->ShowHide(true);
    // Hiding the root hides the layer's rect even though the pane itself is shown again.
    scene.view.getRootPane()->ShowHide(false);
    EXPECT_EQ(describe(layer->getRect()), "0 0 0 0");
}

TEST_F(PaneLayerTest, TheOffsetIsAskedOnceAndThenFollowsWhatIsStored)
{
    Scene scene;
    auto pane = scene.add("pane", {{30, 40}, 10, 10}, true);
    const auto layer = textureOf(pane);
    // The first call takes the pane's position from the pane.
    EXPECT_EQ(describe(layer->getRootViewOffset()), "30 40");
    pane->MoveTo(Point{50, 60});
    // After the pane moves, the layer still answers the stored offset until it is set.
    EXPECT_EQ(describe(layer->getRootViewOffset()), "30 40");
    layer->setRootViewOffset({50, 60});
    // (55, 70) minus the offset (50, 60) gives (5, 10); the size is unchanged.
    EXPECT_EQ(describe(layer->rectFromRootView({{55, 70}, 1, 2})), "5 10 1 2");
    // (1, 1) plus the offset (50, 60) gives (51, 61).
    EXPECT_EQ(describe(layer->pointToRootView({1, 1})), "51 61");
}

TEST_F(PaneLayerTest, PreparingTheBackingMakesThePendingStore)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 30, 30}, true);
    const auto layer = textureOf(pane);
    const Cocoa::scoped_objc<MetalBackingStore> backing(layer->getBacking());
    ASSERT_TRUE(backing);
    // No store exists until the backing is prepared.
    EXPECT_EQ(backing->getBackingStoreImmediately(), nullptr);
    pane->getTextureLayer()->prepareBacking();
    EXPECT_NE(backing->getBackingStoreImmediately(), nullptr);
}

// Gradient layer.
// Gradient layer.

using Gradient = Pane::GradientLayer::Gradient;
using GradientImpl = Pane::GradientLayer::Impl;

// A pane without a texture layer whose gradient layer is turned on; the layer is returned and may
// be null, so callers check it.
std::shared_ptr<Pane::GradientLayer> gradientOf(Scene& scene, const Rect& rect)
{
    auto pane = scene.add("gradient", rect, false);
    pane->setWantsGradientLayer(true);
    return pane->getGradientLayer();
}

TEST_F(PaneLayerTest, APlainGradientColoursEveryVertexAlike)
{
    Scene scene;
    const auto layer = gradientOf(scene, {{10, 10}, 50, 50});
    ASSERT_NE(layer, nullptr);
    // Start and end colours are the same, so every point gets that one colour.
    layer->setGradient({{0.2, 0.4, 0.6, 0.5}, {0.2, 0.4, 0.6, 0.5}, true});
    const std::vector<PerfVertex> vertices =
        flatten(layer->impl()->getVertices({{{0, 0}, 100, 100}}, 3, 0.75));
    ASSERT_EQ(vertices.size(), 6u);
    for (const PerfVertex& v : vertices) {
        // The channels come out multiplied by the alpha: 0.2 × 0.5 = 0.1, 0.4 × 0.5 = 0.2, 0.6 ×
        // 0.5 = 0.3.
        EXPECT_EQ(v.color.red, 0.1f);
        EXPECT_EQ(v.color.green, 0.2f);
        EXPECT_EQ(v.color.blue, 0.3f);
        EXPECT_EQ(v.color.alpha, 0.5f);
        // No texture is sampled, and the vertex alpha is the one passed in, 0.75.
        EXPECT_EQ(v.textureIndex, PerfVertex::kNoTexture);
        EXPECT_EQ(describe(v.textureCoordinate), "0 0");
        EXPECT_EQ(v.alpha, 0.75f);
    }
}

TEST_F(PaneLayerTest, GradientColoursInterpolateAndExtrapolate)
{
    struct Case
    {
        // Each case gives the gradient's area, its direction, a point and the red value black to
        // white must give there.
        const char* name;
        Rect area;
        bool vertical;
        Point at;
        double red;
    };
    // Over (10, 20), 100 by 50: vertical gives (y - 20) / 50, so 45 gives 0.5 and 120 gives 2;
    // horizontal gives (x - 10) / 100, so 60 gives 0.5 and -90 gives -1. Values are not clamped,
    // and the coordinate across the direction has no effect. A pane 0.05 high still gives 0.05 /
    // 0.1 = 0.5 at y 0.05.
    const Case cases[] = {
        {"start", {{10, 20}, 100, 50}, true, {0, 20}, 0},
        {"middle along y", {{10, 20}, 100, 50}, true, {500, 45}, 0.5},
        {"middle along x", {{10, 20}, 100, 50}, false, {60, 500}, 0.5},
        {"beyond the end", {{10, 20}, 100, 50}, true, {0, 120}, 2},
        {"before the start", {{10, 20}, 100, 50}, false, {-90, 0}, -1},
        {"a low pane divides by 0.1", {{0, 0}, 100, 0.05}, true, {0, 0.05}, 0.5},
    };
    const Gradient blackToWhite{{0, 0, 0, 1}, {1, 1, 1, 1}, true};
    for (const Case& test : cases) {
        Gradient gradient = blackToWhite;
        gradient.vertical = test.vertical;
        const Pellix::RGBAColor color = GradientImpl::GetGradientColorAtPoint(test.area, gradient, test.at);
        EXPECT_DOUBLE_EQ(color.red, test.red) << test.name;
        // Both ends are opaque, so alpha stays 1 even where red runs outside 0 to 1.
        EXPECT_DOUBLE_EQ(color.alpha, 1) << test.name;
    }
    // Premultiplied as with the vertices: 1 × 0.5 in every colour channel, with alpha kept.
    const PerfVertex::Float4 half = GradientImpl::ColorToSimd({1, 1, 1, 0.5});
    EXPECT_EQ((std::vector<float>{half.red, half.green, half.blue, half.alpha}),
              (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(PaneLayerTest, GradientVerticesFollowTheGradientAcrossThePane)
{
    Scene scene;
    const auto layer = gradientOf(scene, {{0, 100}, 100, 50});
    layer->setGradient({{0, 0, 0, 1}, {1, 0, 0, 1}, true});
    // Set by hand so that the area the gradient spans lines up with the vertices' root view
    // positions.
    layer->impl()->setRootViewOffset({0, 100});
    const std::vector<PerfVertex> vertices = flatten(layer->impl()->getVertices({{{0, 100}, 100, 50}}, 0, 1));
    ASSERT_EQ(vertices.size(), 6u);
    for (const PerfVertex& v : vertices) {
        // Vertical black to red over y 100 to 150: the bottom vertices at 150 are fully red, the
        // top ones at 100 black.
        EXPECT_EQ(v.color.red, v.position.y == 150 ? 1.0f : 0.0f) << describe(v.position);
    }
}

TEST_F(PaneLayerTest, AGradientSetBeforeTheLayerIsSetUpShowsOnceItIs)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 10, 10}, false);
    auto layer = std::make_shared<Pane::GradientLayer>();
    // Set before init, on a layer not yet tied to any pane.
    layer->setGradient({{0, 1, 0, 1}, {0, 1, 0, 1}, false});
    // The gradient stored earlier takes effect here without being set again.
    layer->init(pane);
    const std::vector<PerfVertex> vertices = flatten(layer->impl()->getVertices({{{0, 0}, 10, 10}}, 0, 1));
    ASSERT_FALSE(vertices.empty());
    EXPECT_EQ(vertices.front().color.green, 1.0f);
    // On an attached pane the next vertices take the new colours.
    layer->setGradient({{0, 0, 1, 1}, {0, 0, 1, 1}, false});
    EXPECT_EQ(flatten(layer->impl()->getVertices({{{0, 0}, 10, 10}}, 0, 1)).front().color.blue, 1.0f);
}

// Stencil layer.

TEST_F(PaneLayerTest, ANewStencilIsAZeroRect)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 50, 50}, false);
    auto stencil = std::make_shared<Pane::StencilLayer>();
    stencil->init(pane);
    // Before a stencil is set, all six positions collapse to the origin.
    const Triangles triangles = stencil->impl()->getVertices({{{0, 0}, 50, 50}}, 0, 1);
    EXPECT_EQ(positionsOf(triangles), std::vector<std::string>(6, "0 0"));
    EXPECT_FALSE(stencil->impl()->isBackedByTexture());
}

TEST_F(PaneLayerTest, ARectStencilIsWhiteAndOpaqueWhereItOverlaps)
{
    Scene scene;
    auto pane = scene.add("pane", {{100, 0}, 90, 90}, false);
    auto stencil = attachStencilLayer(pane, {{10, 10}, 50, 20});
    const auto impl = stencil->impl();
    // The pane's root view position, so the local stencil rect (10, 10) becomes (110, 10).
    impl->setRootViewOffset({100, 0});
    EXPECT_EQ(PaneTests::describe(impl->getRect()), "110 10 50 20");
    const Triangles triangles = impl->getVertices({{{100, 0}, 90, 90}}, 3, 0.25);
    // The same corner order as the texture layer: 160 = 110 + 50 and 30 = 10 + 20.
    EXPECT_EQ(positionsOf(triangles),
              (std::vector<std::string>{"160 30", "110 30", "110 10", "160 30", "110 10", "160 10"}));
    // Texture index 3 and alpha 0.25 were passed in, but a rect stencil draws with no texture,
    // alpha 1 and opaque white.
    for (const PerfVertex& v : flatten(triangles)) {
        EXPECT_EQ(v.textureIndex, PerfVertex::kNoTexture);
        EXPECT_EQ(v.alpha, 1.0f);
        EXPECT_EQ((std::vector<float>{v.color.red, v.color.green, v.color.blue, v.color.alpha}),
                  (std::vector<float>{1, 1, 1, 1}));
    }
}

TEST_F(PaneLayerTest, ATextureStencilSpansTheTexturesSizeAtItsOffset)
{
    Scene scene;
    auto pane = scene.add("pane", {{0, 0}, 100, 100}, false);
    auto texture = std::make_shared<Pellix::GPU::Texture>(scene.properties());
    texture->setNominalSize({32, 32});
    auto stencil = attachStencilLayer(pane, {{0, 0}, 1, 1});
    stencil->setStencil(texture, {5, 5});
    const auto impl = stencil->impl();
    EXPECT_TRUE(impl->isBackedByTexture());
    EXPECT_EQ(impl->getDisplayTexture(), texture);
    // The texture's 32 by 32 nominal size placed at the offset (5, 5).
    EXPECT_EQ(PaneTests::describe(impl->getStencilData().getPaneLocalRect()), "5 5 32 32");
    Size store;
    {
        // Scoped so the render transaction ends before the layer is asked for vertices.
        const auto pass = texture->impl()->getBackingStore()->newGpuRenderTransaction();
        ASSERT_NE(pass->getBackingStore(), nullptr);
        store = {pass->getBackingStore()->getPixelWidth(), pass->getBackingStore()->getPixelHeight()};
    }
    // The texture's 32 points from the stencil's offset on: a part 8 to 24 points across and 4 to 20
    // points down of it lies at those fractions of the texture's pixels.
    const Triangles part = impl->getVertices({{{13, 9}, 16, 16}}, 4, 0.5);
    ASSERT_EQ(part.size(), 2u);
    const PerfVertex::Float2 topLeft = part[0][2].textureCoordinate;
    const PerfVertex::Float2 bottomRight = part[0][0].textureCoordinate;
    EXPECT_FLOAT_EQ(topLeft.x, static_cast<float>(8 / store.width));
    EXPECT_FLOAT_EQ(bottomRight.x, static_cast<float>(24 / store.width));
    EXPECT_FLOAT_EQ(topLeft.y, static_cast<float>(4 / store.height));
    EXPECT_FLOAT_EQ(bottomRight.y, static_cast<float>(20 / store.height));
    for (const PerfVertex& v : flatten(part)) {
        EXPECT_EQ(v.textureIndex, 4u);
        // The index passed in is kept, but the alpha of 0.5 is replaced by 1.
        EXPECT_EQ(v.alpha, 1.0f);
    }
    // Beyond the texture nothing is sampled but its edge.
    const Rect all = impl->getNormalizedTextureCoords({{0, 0}, 100, 100});
    EXPECT_EQ(all.origin.x, 0);
    EXPECT_EQ(all.origin.y, 0);
    // From the offset at 5, the pane has 95 points left, capped at the texture's whole width; the
    // start before the offset is clamped to 0.
    EXPECT_FLOAT_EQ(static_cast<float>(all.width), static_cast<float>(std::min(1.0, 95 / store.width)));
    EXPECT_FLOAT_EQ(static_cast<float>(all.height), static_cast<float>(std::min(1.0, 95 / store.height)));
    // A rect stencil replaces the texture one.
    stencil->setStencil(Rect{{0, 0}, 10, 10});
    EXPECT_FALSE(impl->isBackedByTexture());
}

// Filter layer.

TEST_F(PaneLayerTest, SettingAFilterSizesItToThePane)
{
    Scene scene;
    auto pane = scene.add("pane", {{10, 10}, 200, 100}, false);
    auto record = std::make_shared<FilterRecord>();
    auto layer = std::make_shared<Pane::FilterLayer>();
    // A new layer filters nothing.
    EXPECT_EQ(layer->getWhatToFilter(), 0u);
    layer->setFilter(std::make_shared<RecordingFilter>(record), Pane::FilterLayer::kFilterBeneath);
    // Set before init, the filter is dropped, and it is never sized: the record below holds only
    // one size.
    EXPECT_EQ(layer->getFilter(), nullptr);
    layer->init(pane);
    layer->setFilter(std::make_shared<RecordingFilter>(record), Pane::FilterLayer::kFilterBeneath);
    // After init, setting a filter sizes it once, to the pane's 200 by 100.
    ASSERT_EQ(record->sizes.size(), 1u);
    EXPECT_EQ(describe(Point{record->sizes[0].width, record->sizes[0].height}), "200 100");
    EXPECT_EQ(layer->getWhatToFilter(), Pane::FilterLayer::kFilterBeneath);
    // The backing properties follow to the filter.
    layer->updateBackingProperties(scene.properties());
    EXPECT_EQ(record->properties.back(), scene.properties());
}

TEST_F(PaneLayerTest, FilterVerticesAreOpaqueUnrotatedAndScaledByTheFiltersScale)
{
    // Made first, so that its target outlives the frames the window runs when it closes.
    MetalDrawing::Renderer renderer;
    Scene scene(2.0);
    auto pane = scene.add("pane", {{0, 50}, 200, 100}, false);
    pane->setRotation(0.7);
    auto record = std::make_shared<FilterRecord>();
    // 800 by 400 pixels, twice the pane's 400 by 200 pixels at scale 2.
    record->target = renderer.target(800, 400);
    auto layer = attachFilterLayer(pane);
    const auto impl = layer->impl();
    // The offset is zero until set, not taken from the pane at (0, 50).
    EXPECT_EQ(describe(impl->getRootViewOffset()), "0 0");
    layer->setFilter(std::make_shared<RecordingFilter>(record), Pane::FilterLayer::kFilterContents);
    layer->updateBackingProperties(scene.properties());
    impl->setRootViewOffset({0, 50});
    const Rect coordinates = impl->getNormalizedTextureCoords({{0, 0}, 200, 100});
    // The pane's 400 by 200 pixels over the 800 by 400 target give 0.5 in both directions.
    EXPECT_EQ(PaneTests::describe(coordinates), "0 0 0.5 0.5");
    // The alpha of 0.3 and the pane's rotation of 0.7 do not reach the vertices.
    for (const PerfVertex& v : flatten(impl->getVertices({{{0, 50}, 200, 100}}, 0, 0.3))) {
        EXPECT_EQ(v.alpha, 1.0f);
        EXPECT_EQ(v.rotation, 0.0f);
        EXPECT_EQ(describe(v.rotationCenter), "0 0");
    }
    EXPECT_TRUE(impl->isBackedByTexture());
    // Setting the filter does not leave the pane dirty.
    EXPECT_FALSE(impl->isDirty(everywhereIn(*pane)));
}

} // namespace LayerTests
} // namespace PaneLayerTests
