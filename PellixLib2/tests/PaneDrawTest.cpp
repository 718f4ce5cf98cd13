// Drawing a pane and its children on the CPU: what is drawn for which region, in which order, with
// which alpha, where the pixels land, rotation, and the cached render's base behaviour.

#include "DrawingCanvas.h"
#include "PaneTestPanes.h"
#include "view/ViewWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace PaneTests;
using namespace DrawingTests;
using Pellix::Region;

namespace {

// A region far larger than any pane in these tests, so it never cuts a clip.
Region everywhere()
{
    return Region(Rect{{-1000, -1000}, 3000, 3000});
}

// Byte equality of two canvases of the same size.
bool samePixels(const Canvas& a, const Canvas& b)
{
    // Compares row stride and height first, so memcmp runs only over equal-sized buffers of
    // bytesPerRow × height bytes.
    return a.buffer()->getBytesPerRow() == b.buffer()->getBytesPerRow() && a.height() == b.height() &&
           std::memcmp(a.buffer()->getPixels(), b.buffer()->getPixels(),
                       a.buffer()->getBytesPerRow() * size_t(a.height())) == 0;
}

// A 100×100 parent with two children that do not overlap; all three write to one shared log, so
// the order of DoDraw calls across the tree can be read.
struct DrawScene
{
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<RecordingPane> parent = makePane("parent", log, {{0, 0}, 100, 100});
    std::shared_ptr<RecordingPane> first = makePane("first", log, {{10, 10}, 20, 20});
    std::shared_ptr<RecordingPane> second = makePane("second", log, {{40, 40}, 30, 30});

    DrawScene() { parent->addPanes(first, second); }
};

TEST(PaneDraw, WhatIsDrawn)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawScene&)> setup;
        Region region;
        Log calls;
    };
    // Each log entry gives alpha and the clip in the drawing pane's own coordinates. For example,
    // the second child spans 40 to 70, so a region ending at 50 leaves it a 10×10 clip at 0 0.
    const Case cases[] = {
        {"children in vector order",
         [](DrawScene&) {},
         everywhere(),
         {"parent DoDraw alpha 1 clip 0 0 100 100", "first DoDraw alpha 1 clip 0 0 20 20",
          "second DoDraw alpha 1 clip 0 0 30 30"}},
        {"width 0 draws nothing", [](DrawScene& s) { s.parent->SetDimensions(0, 100); }, everywhere(), {}},
        {"a region missing the pane draws nothing", [](DrawScene&) {}, Region(Rect{{200, 200}, 5, 5}), {}},
        {"a hidden pane draws nothing", [](DrawScene& s) { s.parent->ShowHide(false); }, everywhere(), {}},
        {"a child with a texture layer is not drawn",
         [](DrawScene& s) { s.first->setWantsTextureLayer(true); },
         everywhere(),
         {"parent DoDraw alpha 1 clip 0 0 100 100", "second DoDraw alpha 1 clip 0 0 30 30"}},
        {"a child gets the clip in its own coordinates",
         [](DrawScene&) {},
         Region(Rect{{0, 0}, 50, 50}),
         {"parent DoDraw alpha 1 clip 0 0 50 50", "first DoDraw alpha 1 clip 0 0 20 20",
          "second DoDraw alpha 1 clip 0 0 10 10"}},
        {"alpha multiplies within one backing target",
         [](DrawScene& s) {
             // Alpha multiplies down the tree: the first child inherits 0.5, while the second gets
             // 0.5 × 0.5 = 0.25.
             s.parent->SetAlpha(0.5);
             s.second->SetAlpha(0.5);
         },
         everywhere(),
         {"parent DoDraw alpha 0.5 clip 0 0 100 100", "first DoDraw alpha 0.5 clip 0 0 20 20",
          "second DoDraw alpha 0.25 clip 0 0 30 30"}},
    };
    for (const Case& test : cases) {
        DrawScene scene;
        test.setup(scene);
        // Cleared after setup, so only the Draw call's entries are compared.
        scene.log->clear();
        Canvas canvas(100, 100, 1);
        scene.parent->Draw(canvas.context(), test.region);
        EXPECT_EQ(*scene.log, test.calls) << test.name;
    }
}

TEST(PaneDraw, ALayeredPaneStartsANewAlphaProductAndTheViewsAlphaCounts)
{
    DrawScene scene;
    scene.parent->SetAlpha(0.5);
    scene.second->SetAlpha(0.5);
    // The layered pane's children are added below, so they draw into its layer.
    scene.second->setWantsTextureLayer(true);
    auto plain = makePane("plain", scene.log, {{5, 5}, 10, 10});
    auto translucent = makePane("translucent", scene.log, {{15, 15}, 10, 10});
    translucent->SetAlpha(0.5);
    scene.second->addPanes(plain, translucent);
    Canvas canvas(100, 100, 1);
    scene.log->clear();
    scene.second->Draw(canvas.context(), everywhere());
    // Its own alpha only; the compositor applies it to the layer, so neither its drawing nor its
    // children's take it again.
    EXPECT_FLOAT_EQ(scene.second->GetRealAlpha(), 0.5f);
    // The layered pane draws at alpha 1, and its children start from 1 again, so the translucent
    // child shows only its own 0.5.
    EXPECT_EQ(*scene.log, (Log{"second DoDraw alpha 1 clip 0 0 30 30", "plain DoDraw alpha 1 clip 0 0 10 10",
                               "translucent DoDraw alpha 0.5 clip 0 0 10 10"}));

    Pellix::View view;
    ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(100, 100));
    // The view's 0.5 reaches a pane drawn through the root pane even though no pane sets an alpha.
    view.SetAlpha(0.5);
    auto pane = makePane("pane", scene.log, {{0, 0}, 10, 10});
    view.getRootPane()->addPane(pane);
    scene.log->clear();
    view.getRootPane()->Draw(canvas.context(), everywhere());
    EXPECT_EQ(*scene.log, Log{"pane DoDraw alpha 0.5 clip 0 0 10 10"});
}

TEST(PaneDraw, LaterChildrenPaintOverEarlierOnes)
{
    auto parent = makeSilentPane("parent", nullptr, {{0, 0}, 20, 20});
    auto red = makePane("red", nullptr, {{0, 0}, 6, 6});
    auto blue = makePane("blue", nullptr, {{3, 3}, 6, 6});
    red->fFill = kOpaqueRed;
    blue->fFill = kOpaqueBlue;
    parent->addPanes(red, blue);
    Canvas canvas(20, 20, 1);
    parent->Draw(canvas.context(), everywhere());
    // (1, 1) is covered only by red; (4, 4) is covered by both, and blue wins because it is drawn
    // later; (8, 8) is covered only by blue.
    EXPECT_EQ(canvas.at(1, 1), kRed);
    EXPECT_EQ(canvas.at(4, 4), kBlue);
    EXPECT_EQ(canvas.at(8, 8), kBlue);
}

TEST(PaneDraw, PixelsLandAtTheRootViewPositionCutAtEachFrame)
{
    for (double scale : {1.0, 2.0}) {
        auto outer = makeSilentPane("outer", nullptr, {{3, 3}, 10, 10});
        auto middle = makeSilentPane("middle", nullptr, {{2, 2}, 6, 6});
        auto leaf = makePane("leaf", nullptr, {{1, 1}, 20, 2});
        leaf->fFill = kOpaqueRed;
        outer->addPane(middle);
        middle->addPane(leaf);
        Canvas canvas(30, 30, scale);
        // The translation places the outer pane at its frame origin, so the leaf's corner sums to
        // 3 + 2 + 1 = 6 on each axis.
        canvas.context().TranslateCTM(3, 3);
        outer->Draw(canvas.context(), everywhere());
        // The leaf lies at (6, 6) in the view and is cut at its parent's right edge, x = 11.
        const int s = int(scale);
        // The leaf's bottom, 6 + 2 = 8, lies inside the middle pane, so only x is cut. Every bound
        // scales by s, giving (12, 12, 22, 16) at scale 2.
        EXPECT_EQ(canvas.ink(), (PixelBox{6 * s, 6 * s, 11 * s, 8 * s})) << scale;
    }
}

TEST(PaneDraw, RotationTurnsAboutTheCentre)
{
    const auto render = [](Canvas& canvas, bool rotated, double angle) {
        auto pane = makePane("pane", nullptr, {{0, 0}, 8, 8});
        // Unrotated, the mark inks the 2×2 box at the pane's origin, as checked below.
        pane->fMark = kOpaqueRed;
        if (rotated) {
            pane->setRotation(angle);
        }
        pane->Draw(canvas.context(), everywhere());
    };
    Canvas plain(8, 8, 1);
    Canvas zero(8, 8, 1);
    render(plain, false, 0);
    // A rotation of 0 must leave the bytes identical to never setting one.
    render(zero, true, 0);
    EXPECT_TRUE(samePixels(plain, zero));
    EXPECT_EQ(plain.ink(), (PixelBox{0, 0, 2, 2}));

    Canvas turned(8, 8, 1);
    render(turned, true, M_PI);
    // A half turn about the 8×8 pane's centre (4, 4) moves the 0..2 box to 8 − 2 .. 8 − 0, which
    // is 6..8 on each axis.
    EXPECT_EQ(turned.ink(128), (PixelBox{6, 6, 8, 8}));
}

TEST(PaneDraw, CachedRenderIsInertInTheBase)
{
    DrawScene scene;
    scene.parent->setRenderIsCachable(true);
    // The base class keeps reporting false after setRenderIsCachable(true), so each Draw calls
    // DoDraw again: two draws, two entries.
    EXPECT_FALSE(scene.parent->renderIsCachable());
    Canvas canvas(100, 100, 1);
    scene.log->clear();
    scene.parent->Draw(canvas.context(), everywhere());
    scene.parent->Draw(canvas.context(), everywhere());
    EXPECT_EQ(std::count(scene.log->begin(), scene.log->end(), "parent DoDraw alpha 1 clip 0 0 100 100"), 2);
}

} // namespace
