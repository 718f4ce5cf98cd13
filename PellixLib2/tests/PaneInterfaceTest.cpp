// The base answers of the pane's virtual interface that the other suites do not cover: doesDraw from
// the derivation template, the default features, the layer accessors and addPanes.

#include "PaneTestPanes.h"

#include "UI/Metal/PaneLayers.h"
#include "UI/View.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PaneTests;

namespace {

TEST(PaneInterface, DoesDrawOnlyForAClassDeclaringItsOwnDoDraw)
{
    EXPECT_TRUE(RecordingPane("declares", nullptr).doesDraw());
    EXPECT_FALSE(SilentPane("inherits", nullptr).doesDraw());
}

TEST(PaneInterface, SupportsClickAndTransparencyOnly)
{
    struct Plain : Pellix::PaneDerivedFrom<Plain, Pane>
    {};
    Plain pane;
    for (int feature = 0; feature <= 5; ++feature) {
        EXPECT_EQ(pane.SupportsFeature(Pellix::ViewFeature(feature)), feature == 0 || feature == 5)
            << feature;
    }
}

TEST(PaneInterface, LayerAccessors)
{
    auto plain = makePane("plain", nullptr);
    EXPECT_EQ(plain->getGradientLayer(), nullptr);
    EXPECT_EQ(plain->getTextureLayer(), nullptr);

    // A wanted gradient layer is made once the pane is attached, opaque black to opaque black,
    // vertical.
    Pellix::View view;
    auto pane = makePane("pane", nullptr);
    pane->setWantsGradientLayer(true);
    EXPECT_EQ(pane->getGradientLayer(), nullptr);
    view.getRootPane()->addPane(pane);
    const auto gradient = pane->getGradientLayer();
    ASSERT_NE(gradient, nullptr);
    ASSERT_NE(gradient->impl(), nullptr);
    const Pane::GradientLayer::Gradient& colors = gradient->getGradient();
    for (const Pellix::RGBAColor& color : {colors.start, colors.end}) {
        EXPECT_EQ((std::vector<double>{color.red, color.green, color.blue, color.alpha}),
                  (std::vector<double>{0, 0, 0, 1}));
    }
    EXPECT_TRUE(colors.vertical);
    view.getRootPane()->removePane(pane);
    view.getRootPane()->addPane(pane);
    EXPECT_EQ(pane->getGradientLayer(), gradient);

    // A wanted texture layer is made on the first call only; turning the wish off keeps it.
    auto first = pane->getTextureLayer();
    EXPECT_EQ(first, nullptr);
    pane->setWantsTextureLayer(true);
    first = pane->getTextureLayer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pane->getTextureLayer(), first);
    pane->setWantsTextureLayer(false);
    EXPECT_EQ(pane->getTextureLayer(), first);
}

TEST(PaneInterface, AddPanesAddsInArgumentOrderAndSkipsNulls)
{
    auto log = std::make_shared<Log>();
    auto parent = makePane("parent", log);
    auto first = makePane("first", log);
    auto second = makeSilentPane("second", log);
    parent->addPanes(first, std::shared_ptr<RecordingPane>(), second);
    EXPECT_EQ(parent->getPaneAtIndex(0), first);
    EXPECT_EQ(parent->getPaneAtIndex(1), second);
    EXPECT_EQ(parent->getPaneAtIndex(2), nullptr);
}

} // namespace
