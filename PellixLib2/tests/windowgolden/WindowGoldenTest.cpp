// The gallery's window after each step of its script, on the main screen (1x) and on the 2x screen,
// equals its reviewed golden in tests/golden pixel for pixel (TIDE_UPDATE_GOLDENS=1 rewrites them,
// never in CI). Every run also leaves the pictures in the build folder's PellixLib2/scenes.

#include "GalleryResources.h"
#include "GalleryScript.h"
#include "GalleryWindow.h"

#include <AppKitTesting/Application.h>
#include <AppKitTesting/Snapshots.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>
#include <GoldenImages/Golden.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Gallery::GalleryWindow;

class WindowGoldenTest : public testing::TestWithParam<int>
{
protected:
    WindowGoldenTest() { AppKitTesting::resetApplication(); }
    ~WindowGoldenTest() override
    {
        // What the closed window left on the main loop goes before the next test.
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }
    void SetUp() override { ASSERT_TRUE(Gallery::installResources()); }

    // The screen showing the window at the parameter's scale.
    size_t screen() const { return size_t(GetParam() - 1); }

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
};

TEST_P(WindowGoldenTest, EveryStepOfTheScriptShowsItsGolden)
{
    const int scale = GetParam();
    GalleryWindow window(screen());
    ASSERT_EQ(window.nativeWindow()->backingScaleFactor(), double(scale));
    std::vector<std::string> shown;
    Gallery::playScript(window, fClock, [&](const std::string& step, const GoldenImages::Pixels& pixels) {
        shown.push_back(step);
        EXPECT_EQ(pixels.width, Gallery::kWindowWidth * size_t(scale));
        EXPECT_EQ(pixels.height, Gallery::kWindowHeight * size_t(scale));
        const std::filesystem::path picture =
            std::filesystem::path(SCENE_FOLDER) / (step + "-" + std::to_string(scale) + "x.png");
        std::filesystem::create_directories(picture.parent_path());
        EXPECT_TRUE(AppKitTesting::writePNG(picture, pixels)) << picture;
        EXPECT_TRUE(GoldenImages::matchesGolden(GOLDEN_FOLDER, step, scale, pixels.view()));
    });
    EXPECT_EQ(shown.size(), Gallery::script().size());
}

// What a picture cannot tell: the text typed went into the field, and each element took its input.
TEST_P(WindowGoldenTest, EveryStepReachesItsElement)
{
    GalleryWindow window(screen());
    Gallery::playScript(window, fClock, [](const std::string&, const GoldenImages::Pixels&) {});
    EXPECT_TRUE(window.box()->isSelected());
    EXPECT_LT(window.scrollPane()->getScrollPosition().y, -90);
    EXPECT_EQ(window.popup()->getSelectedItem(), 3);
    EXPECT_EQ(window.textEdit().GetText().utf8_str(), "Main mix");
    EXPECT_EQ(window.rootView().getMouseDownPane(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowGoldenTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "x";
                         });

} // namespace
