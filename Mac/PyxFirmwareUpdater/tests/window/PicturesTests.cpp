// The window pictures and the pane-tree text that the golden tests and the demo compare: what they
// show follows the panes as they are when the picture is taken.

#include "UpdaterWindowFixture.h"

#include <InfoRow.h>
#include <PaneTreeText.h>
#include <SolidColorPane.h>
#include <WindowPicture.h>

#include <AppKit/NSApplication.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

// Only zero units change; non-ASCII UTF-8 passes through unchanged. The `std::string(ptr, n)`
// forms keep the embedded zeros, which a plain C string would cut off.
TEST(PaneTreeText, ShowsZeroUnitsAsBackslashZero)
{
    const struct
    {
        std::string bytes;
        std::string visible;
    } rows[] = {
        {"", ""},
        {std::string("1.0.0+rc1\0\0", 11), "1.0.0+rc1\\0\\0"},
        {std::string("\0a\0", 3), "\\0a\\0"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& row : rows) {
        // The bytes are read as UTF-8 and compared after escaping. The visible form is also
        // printed on failure.
        EXPECT_EQ(UpdaterPictures::visibleText(UString(row.bytes, UString::kUTF8)), row.visible)
            << row.visible;
    }
}

// Shows the tree text: one line per pane, with each child indented two spaces. Each line gives the
// rect as set, visibility, enabled state, pane alpha, text with zeros escaped, and colours. The
// pane's alpha of 0.5 prints apart from its colour's own alpha.
TEST(PaneTreeText, OneLineAPaneWithItsStateTextAndColours)
{
    auto back = std::make_shared<SolidColorPane>(Pellix::RGBAColor{1, 0, 0, 1});
    back->SetRect({{10, 20}, 100, 40});
    // The 8-bit label keeps its trailing zero unit, which the text shows as `\0`.
    auto label = makeUpdaterTextPane(UString(std::string("1.0\0", 4), UString::k8Bit));
    label->SetRect({{5, 6}, 50.5, 20});
    auto dimmed = std::make_shared<SolidColorPane>(Pellix::RGBAColor{0, 0.25, 1, 0.5});
    dimmed->SetRect({{0, 30}, 100, 10});
    dimmed->ShowHide(false);
    dimmed->Enable(false);
    dimmed->SetAlpha(0.5f);
    back->addPanes(label, dimmed);

    EXPECT_EQ(UpdaterPictures::paneTreeText(*back),
              "SolidColorPane {10, 20, 100, 40} shown enabled alpha 1 colour (1, 0, 0, 1)\n"
              "  TextPane {5, 6, 50.5, 20} shown enabled alpha 1 text \"1.0\\0\" colour (0.752941, 0.752941, "
              "0.752941, 1) background (0, 0, 0, 0)\n"
              "  SolidColorPane {0, 30, 100, 10} hidden disabled alpha 0.5 colour (0, 0.25, 1, 0.5)\n");
}

class WindowPictures : public UpdaterWindowTest
{
protected:
    // The red pane covers (100, 50) to (180, 90) of the root view, so its centre is (140, 70).
    WindowPictures()
    {
        fPane->SetRect({{100, 50}, 80, 40});
        fPane->PlaceInView(&rootView(), 100, 50);
    }

    NS::Window* nsWindow() const { return NS::Application::sharedApplication().windows().front(); }

    // The picture's pixel at the centre of the pane, B, G, R, A.
    static std::array<uint8_t, 4> centreOf(const GoldenImages::Pixels& picture, double scale)
    {
        // The pixel is copied as four bytes in blue, green, red, alpha order, at the centre scaled
        // by the backing factor.
        std::array<uint8_t, 4> pixel{};
        std::memcpy(pixel.data(), picture.view().pixel(size_t(140 * scale), size_t(70 * scale)), 4);
        return pixel;
    }

    std::shared_ptr<SolidColorPane> fPane = std::make_shared<SolidColorPane>(Pellix::RGBAColor{1, 0, 0, 1});
};

TEST_F(WindowPictures, OnTheManualClockThePictureShowsThePanesAsTheyAreNow)
{
    const double scale = nsWindow()->backingScaleFactor();
    const GoldenImages::Pixels red = UpdaterPictures::pictureOnManualClock(rootView(), nsWindow());
    // The picture is the 550 x 325 point window in backing pixels.
    EXPECT_EQ(red.width, size_t(550 * scale));
    EXPECT_EQ(red.height, size_t(325 * scale));
    EXPECT_EQ(centreOf(red, scale), (std::array<uint8_t, 4>{0, 0, 255, 255}));

    // Nothing ticks between the colour change and the second picture, yet that picture already
    // shows blue (255, 0, 0, 255 in BGRA).
    fPane->setColor({0, 0, 1, 1});
    const GoldenImages::Pixels blue = UpdaterPictures::pictureOnManualClock(rootView(), nsWindow());
    EXPECT_EQ(centreOf(blue, scale), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(WindowPictures, OnRealTimeThePictureWaitsForItsFrame)
{
    const double scale = nsWindow()->backingScaleFactor();
    fPane->setColor({0, 1, 0, 1});
    // An empty result would mean no frame arrived within the 10 seconds.
    const std::optional<GoldenImages::Pixels> green =
        UpdaterPictures::pictureOnRealTime(rootView(), nsWindow(), 10s);
    ASSERT_TRUE(green.has_value());
    EXPECT_EQ(green->width, size_t(550 * scale));
    EXPECT_EQ(centreOf(*green, scale), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

} // namespace
