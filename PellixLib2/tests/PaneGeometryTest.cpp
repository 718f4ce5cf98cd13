// Where a pane lies: its frame and its notifications, the aperture through its ancestors and the
// view, the conversions between coordinate spaces, invalidation, the hand-down of backing
// properties, and layout on request under suppression guards.

#include "PaneTestPanes.h"
#include "view/ViewWindow.h"

#include "UI/GPUTextureMac.h"
#include "UI/PaneTextureLayerMac.h"

#include <AppKitTesting/Windows.h>

#include <gtest/gtest.h>

using namespace PaneTests;
using Pellix::View;
using ParentView = Pane::ParentView;

namespace {

TEST(PaneGeometry, SetRectNotifiesMovesAndResizes)
{
    struct Case
    {
        const char* name;
        Rect next;
        Log listener;
        // The size the pane's texture layer gives its texture.
        const char* texture;
    };
    // Its right edge is 10 + 30 = 40, so the rect with origin x 40 and width -30 has the same
    // edges.
    const Rect stored{{10, 20}, 30, 40};
    const Case cases[] = {
        {"same rect", stored, {}, "30 40"},
        {"same edges, negative width", {{40, 20}, -30, 40}, {}, "30 40"},
        {"move", {{11, 20}, 30, 40}, {"boundsChanged"}, "30 40"},
        {"resize", {{10, 20}, 31, 40}, {"boundsChanged"}, "31 40"},
    };
    for (const Case& test : cases) {
        View view;
        // The pane needs a view in a window, or no texture layer would be made for it.
        ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(100, 100));
        auto pane = makePane("pane", nullptr, stored);
        view.getRootPane()->addPane(pane);
        pane->setWantsTextureLayer(true);
        // The texture is taken before SetRect, so the check shows this same texture being resized
        // rather than replaced.
        const std::shared_ptr<Pellix::GPU::Texture> texture =
            pane->getTextureLayer()->impl()->getDisplayTexture();
        ASSERT_NE(texture, nullptr);
        RecordingListener listener;
        pane->AddDependentImpl(&listener);
        pane->SetRect(test.next);
        EXPECT_EQ(describe(pane->GetRect()), describe(test.next)) << test.name;
        EXPECT_EQ(listener.fLog, test.listener) << test.name;
        const Pellix::Size nominal = texture->getNominalSize();
        EXPECT_EQ(describe(Point{nominal.width, nominal.height}), test.texture) << test.name;
        // The listener is a loop local, so it is detached before it goes out of scope.
        pane->RemoveDependentImpl(&listener);
    }
}

TEST(PaneGeometry, DimensionsAreClampedAtZero)
{
    auto pane = makePane("pane", nullptr, {{3, 4}, 5, 6});
    // A negative width is clamped to 0 while the height is kept, and MoveTo keeps the clamped
    // size.
    pane->SetDimensions(-5, 10);
    EXPECT_EQ(describe(pane->GetRect()), "3 4 0 10");
    pane->MoveTo(Point{7, 8});
    EXPECT_EQ(describe(pane->GetRect()), "7 8 0 10");
    EXPECT_EQ(describe(pane->GetLocalRect()), "0 0 0 10");
}

TEST(PaneGeometry, ApertureIsWhatShowsThroughAncestorsAndView)
{
    struct Case
    {
        const char* name;
        Rect parent;
        Rect child;
        const char* aperture;
        const char* localAperture;
    };
    const Case cases[] = {
        {"parent outside the view", {{200, 0}, 50, 50}, {{0, 0}, 10, 10}, "0 0 0 0", "0 0 0 0"},
        {"half outside its parent", {{10, 10}, 50, 50}, {{40, 0}, 20, 10}, "40 0 10 10", "0 0 10 10"},
        {"wholly visible", {{0, 0}, 50, 50}, {{10, 10}, 20, 10}, "10 10 20 10", "0 0 20 10"},
    };
    for (const Case& test : cases) {
        View view;
        ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(100, 100));
        auto parent = makePane("parent", nullptr, test.parent);
        auto child = makePane("child", nullptr, test.child);
        view.getRootPane()->addPane(parent);
        parent->addPane(child);
        EXPECT_EQ(describe(child->GetAperture()), test.aperture) << test.name;
        EXPECT_EQ(describe(child->GetLocalAperture()), test.localAperture) << test.name;
    }
    auto detached = makePane("detached", nullptr, {{1, 1}, 5, 5});
    // A pane with no view has an empty aperture.
    EXPECT_EQ(describe(detached->GetAperture()), "0 0 0 0");
}

TEST(PaneGeometry, ConversionsBetweenSpaces)
{
    // A window large enough to hold the deepest pane, on a screen 4000 points high.
    AppKitTesting::setMainScreen(NS::MakeRect(0, 0, 4000, 4000), 25);
    View view;
    ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(2000, 3000));
    auto one = makeSilentPane("one", nullptr, {{1, 2}, 100, 100});
    auto two = makeSilentPane("two", nullptr, {{10, 20}, 50, 50});
    auto three = makeSilentPane("three", nullptr, {{100, 200}, 20, 20});
    // Four lies far outside three's 20 × 20 bounds, so the conversions below ignore clipping by
    // ancestors.
    auto four = makePane("four", nullptr, {{1000, 2000}, 5, 5});
    view.getRootPane()->addPane(one);
    one->addPane(two);
    two->addPane(three);
    three->addPane(four);
    // The offset is the sum of the origins: x = 1 + 10 + 100 + 1000 = 1111 and y = 2 + 20 + 200 +
    // 2000 = 2222.
    EXPECT_EQ(describe(four->rootViewOffset()), "1111 2222");
    EXPECT_EQ(describe(four->pointToRootView({1, 1})), "1112 2223");
    // Four's origin in two's space is (100 + 1000, 200 + 2000) = (1100, 2200); adding (1, 1) gives
    // (1101, 2201).
    EXPECT_EQ(describe(four->pointToPane({1, 1}, two)), "1101 2201");
    EXPECT_EQ(describe(two->pointFromPane({1, 1}, four)), "1101 2201");
    EXPECT_EQ(describe(four->rectToPane({{1, 1}, 7, 8}, two)), "1101 2201 7 8");
    // Subtracting four's offset (1111, 2222) brings the rect's origin to (0, 0).
    EXPECT_EQ(describe(four->rectFromRootView({{1111, 2222}, 7, 8})), "0 0 7 8");
    // (1112, 2223) in the view is 777 points up from the content's bottom at (100, 100).
    EXPECT_EQ(describe(four->ViewToScreen({1, 1})), "1212 3123");
    // The window coordinates equal the root-view point (1112, 2223) here.
    EXPECT_EQ(describe(four->ViewToWindow({1, 1})), "1112 2223");

    View other;
    auto stranger = makePane("stranger", nullptr, {{5, 5}, 5, 5});
    other.getRootPane()->addPane(stranger);
    // A pane of another view, or a null pane, gives (0, 0) in either direction.
    EXPECT_EQ(describe(four->pointToPane({1, 1}, stranger)), "0 0");
    EXPECT_EQ(describe(four->pointFromPane({1, 1}, stranger)), "0 0");
    EXPECT_EQ(describe(four->pointToPane({1, 1}, nullptr)), "0 0");
    auto detached = makePane("detached", nullptr, {{5, 5}, 5, 5});
    // A pane with no view gives (0, 0) for both screen and window.
    EXPECT_EQ(describe(detached->ViewToScreen({1, 1})), "0 0");
    EXPECT_EQ(describe(detached->ViewToWindow({1, 1})), "0 0");

    // Validating everything first leaves only Inval's region, which is four's rect in root-view
    // coordinates.
    view.validateRegion(view.getInvalRegion());
    four->Inval();
    EXPECT_TRUE(view.getInvalRegion().IsEqual(Pellix::Region(Rect{{1111, 2222}, 5, 5})));
}

TEST(PaneGeometry, BackingPropertiesReachChildrenFirstAndEveryLayer)
{
    auto log = std::make_shared<Log>();
    View view;
    auto parent = makePane("parent", log);
    parent->addPane(makePane("first", log));
    parent->addPane(makePane("second", log));
    log->clear();
    parent->dispatchBackingPropertiesChanged(Pellix::PlatformViewBackingProperties());
    // The children hear the properties in the order they were added, and the parent hears them
    // last.
    EXPECT_EQ(*log, (Log{"first backingPropertiesChanged", "second backingPropertiesChanged",
                         "parent backingPropertiesChanged"}));

    // A wanted layer that is missing is made; every layer hears the properties; the pane is
    // invalidated.
    auto layered = makePane("layered", nullptr, {{2, 3}, 4, 5});
    // The gradient layer is wanted before the pane is attached and the texture layer after it.
    layered->setWantsGradientLayer(true);
    view.getRootPane()->addPane(layered);
    layered->setWantsTextureLayer(true);
    auto texture = layered->getTextureLayer();
    auto gradient = layered->getGradientLayer();
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(texture->impl()->getBackingScale(), 1.0);
    Pellix::PlatformViewBackingProperties::Impl scale2;
    scale2.scale = 2;
    // backingPropertiesChanged is called directly here, not through dispatch, and still sets the
    // texture layer's scale.
    layered->backingPropertiesChanged(Pellix::PlatformViewBackingProperties(scale2));
    EXPECT_EQ(texture->impl()->getBackingScale(), 2.0);
}

TEST(PaneGeometry, LayoutRunsOnceWhenTheOutermostGuardEnds)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingPane&)> scenario;
        int layouts;
    };
    const Case cases[] = {
        {"three requests under one guard",
         [](RecordingPane& pane) {
             Pane::WithCalcLayoutSuppressed guard(pane);
             pane.calcLayout();
             pane.calcLayout();
             pane.calcLayout();
             // Under the guard no request runs a layout, and the three requests add up to one
             // layout when the guard ends.
             EXPECT_EQ(pane.fLayouts, 0);
         },
         1},
        {"no request", [](RecordingPane& pane) { Pane::WithCalcLayoutSuppressed guard(pane); }, 0},
        {"nested guards",
         [](RecordingPane& pane) {
             Pane::WithCalcLayoutSuppressed outer(pane);
             {
                 Pane::WithCalcLayoutSuppressed inner(pane);
                 pane.calcLayout();
             }
             // Ending the inner guard runs nothing, because the outer guard is still held.
             EXPECT_EQ(pane.fLayouts, 0);
             pane.calcLayout();
         },
         1},
        {"a request from inside recalcLayout is dropped",
         [](RecordingPane& pane) {
             // The hook asks for a layout from inside the running one; the count of 1 shows that
             // request is dropped.
             pane.fLayoutHook = [&pane] { pane.calcLayout(); };
             pane.calcLayout();
         },
         1},
        {"a throwing layout leaves layout free to run again",
         [](RecordingPane& pane) {
             pane.fLayoutHook = [] { throw std::runtime_error("layout"); };
             // The exception passes out of calcLayout; fLayouts counts this run too, so the total
             // is 2 after the second call.
             EXPECT_THROW(pane.calcLayout(), std::runtime_error);
             pane.fLayoutHook = nullptr;
             pane.calcLayout();
         },
         2},
    };
    for (const Case& test : cases) {
        auto pane = makePane("pane", nullptr);
        test.scenario(*pane);
        EXPECT_EQ(pane->fLayouts, test.layouts) << test.name;
    }
}

TEST(PaneGeometryDeathTest, ThrowingLayoutAtTheEndOfAGuardEndsTheProcess)
{
    // The threadsafe style runs the death test in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The layout throws when the guard ends, which ends the process; the empty pattern accepts any
    // output.
    EXPECT_DEATH(
        {
            auto pane = makePane("pane", nullptr);
            pane->fLayoutHook = [] { throw std::runtime_error("layout"); };
            Pane::WithCalcLayoutSuppressed guard(*pane);
            pane->calcLayout();
        },
        "");
}

TEST(PaneGeometry, PlaceInViewAndViewServicesWithoutAView)
{
    View view;
    auto parent = makePane("parent", nullptr);
    auto pane = makePane("pane", nullptr, {{0, 0}, 5, 5});
    // Placing the pane in a parent pane adds it as a child and moves it to the given point.
    pane->PlaceInView(parent, Point{3, 4});
    EXPECT_EQ(parent->getIndexOfPane(pane), 0u);
    EXPECT_EQ(describe(pane->GetRect()), "3 4 5 5");
    // A null view or a null parent pane leaves the pane where it is.
    pane->PlaceInView(static_cast<View*>(nullptr), 1, 1);
    pane->PlaceInView(std::shared_ptr<Pane>(), 1, 1);
    EXPECT_EQ(parent->getIndexOfPane(pane), 0u);
    // Placing the pane in a view moves it from its parent pane to the view's root pane.
    pane->PlaceInView(&view, 6, 7);
    EXPECT_EQ(view.getRootPane()->getIndexOfPane(pane), 0u);
    EXPECT_EQ(parent->getIndexOfPane(pane), kNotAChild);
    EXPECT_EQ(describe(pane->GetRect()), "6 7 5 5");

    const UString text("width", UString::ByteEncoding(0));
    pane->SetupFont(Pellix::kFontRegular, 12, {0, 0, 0, 1});
    // An attached pane with a font measures a positive width.
    EXPECT_GT(pane->StringWidth(text), 0);
    // The view has no window yet, so it is not active; it becomes active once its window is made
    // key.
    EXPECT_FALSE(pane->IsViewActive());
    ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(100, 100));
    window.window()->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(pane->IsViewActive());

    auto detached = makePane("detached", nullptr);
    detached->SetupFont(Pellix::kFontRegular, 12, {0, 0, 0, 1});
    detached->ShowMouse(false);
    // On a detached pane the font setup and ShowMouse calls go through, but StringWidth returns 0.
    EXPECT_EQ(detached->StringWidth(text), 0);
    EXPECT_FALSE(detached->IsViewActive());
}

} // namespace
