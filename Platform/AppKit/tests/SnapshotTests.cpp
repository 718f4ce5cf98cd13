#include <AppKit/NSTextField.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Snapshots.h>
#include <CAPlatform/Layers.h>

#include <gtest/gtest.h>

#include "PilReader.h"

#include <cstdio>
#include <string>

namespace {

// A view backed by a Metal layer.
class MetalBackedView : public NS::View
{
public:
    static MetalBackedView* make(NS::Rect frame)
    {
        auto* view = new MetalBackedView(frame);
        view->setWantsLayer(true);
        return view;
    }
    CA::Layer* makeBackingLayer() override { return new CA::MetalLayer; }

    // Every pixel the same premultiplied B, G, R, A.
    void present(size_t width, size_t height, std::vector<uint8_t> bgra, double scale)
    {
        CAPlatform::PresentedFrame frame;
        for (size_t i = 0; i < width * height; ++i) {
            frame.pixels.insert(frame.pixels.end(), bgra.begin(), bgra.end());
        }
        frame.width = width;
        frame.height = height;
        frame.scale = scale;
        CAPlatform::present(static_cast<CA::MetalLayer*>(layer()), std::move(frame));
    }

private:
    using NS::View::View;
};

// python3-pil's RGBA at each probe of the PNG, "r,g,b,a" a line.
std::string probeWithPil(const std::string& file, const std::string& probes)
{
    return PilReader::run(
        "print(im.size); [print(','.join(map(str, im.getpixel(p)))) for p in " + probes + "]", file);
}

// A white 100 x 50 content area with an opaque red view on its left and a half-transparent blue one
// overlapping it from the right, 10 points below the top.
class Snapshot : public testing::Test
{
protected:
    Snapshot()
    {
        fWindow->setBackgroundColor(NS::Color::whiteColor());
        fWindow->contentView()->addSubview(fRed);
        fWindow->contentView()->addSubview(fBlue);
    }
    ~Snapshot() override
    {
        fRed->release();
        fBlue->release();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    NS::Window* fWindow = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 100, 50), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
    MetalBackedView* fRed = MetalBackedView::make(NS::MakeRect(0, 0, 60, 50));
    MetalBackedView* fBlue = MetalBackedView::make(NS::MakeRect(40, 10, 60, 30));
};

TEST_F(Snapshot, OverlappingLayersBlendOverTheBackgroundAsPilReadsThem)
{
    fRed->present(60, 50, {0, 0, 255, 255}, 1);
    fBlue->present(60, 30, {128, 0, 0, 128}, 1);
    const std::string file = PilReader::temporaryPath("snapshot.png");
    ASSERT_TRUE(AppKitTesting::writePNG(file, AppKitTesting::snapshot(fWindow)));
    // Red alone, blue over red, blue over white, white above the blue view.
    EXPECT_EQ(probeWithPil(file, "[(10, 10), (50, 25), (80, 25), (90, 5)]"),
              "(100, 50)\n255,0,0,255\n127,0,128,255\n127,127,255,255\n255,255,255,255\n");
    std::remove(file.c_str());
}

TEST_F(Snapshot, OnTheDoubleScaleScreenTheSnapshotHasTwicePixelsPerPoint)
{
    fWindow->setFrame(NS::MakeRect(2200, 400, 100, 78));
    ASSERT_EQ(fWindow->backingScaleFactor(), 2.0);
    fRed->present(120, 100, {0, 0, 255, 255}, 2);
    const GoldenImages::Pixels pixels = AppKitTesting::snapshot(fWindow);
    EXPECT_EQ(pixels.width, 200u);
    EXPECT_EQ(pixels.height, 100u);
    EXPECT_EQ(std::vector<uint8_t>(pixels.view().pixel(119, 99), pixels.view().pixel(119, 99) + 4),
              (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pixels.view().pixel(120, 0), pixels.view().pixel(120, 0) + 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
}

// Dark pixels (every colour channel below half) inside the pixel rectangle.
size_t darkPixels(const GoldenImages::Pixels& pixels, size_t left, size_t top, size_t right, size_t bottom)
{
    size_t count = 0;
    for (size_t y = top; y < bottom; ++y) {
        for (size_t x = left; x < right; ++x) {
            const uint8_t* pixel = pixels.view().pixel(x, y);
            count += pixel[0] < 128 && pixel[1] < 128 && pixel[2] < 128;
        }
    }
    return count;
}

// A view without a layer shows what it draws: a text field its background and its text, a label
// only its text, a hidden field nothing; the text follows the editor while the field is edited.
TEST(SnapshotOfTextFields, ShowTheirBackgroundAndTextAndNothingWhenHidden)
{
    NS::Window* window = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 200, 100), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
    window->setBackgroundColor(NS::Color::whiteColor());
    NS::TextField* field = NS::TextField::create(NS::MakeRect(10, 60, 180, 30));
    field->setBackgroundColor(NS::Color::colorWithRed(0, 1, 0, 1));
    NS::TextField* label = NS::TextField::labelWithString(CFSTR("Label"));
    label->setFrame(NS::MakeRect(10, 10, 80, 30));
    NS::TextField* hidden = NS::TextField::labelWithString(CFSTR("Hidden"));
    hidden->setFrame(NS::MakeRect(100, 10, 90, 30));
    hidden->setHidden(true);
    for (NS::View* view :
         {static_cast<NS::View*>(field), static_cast<NS::View*>(label), static_cast<NS::View*>(hidden)}) {
        window->contentView()->addSubview(view);
    }
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(window->makeFirstResponder(field));
    AppKitTesting::typeText(window, "Typed");

    const GoldenImages::Pixels pixels = AppKitTesting::snapshot(window);
    // The field runs from pixel row 10 to 40 (window base y 60 to 90), the labels from 60 to 90.
    EXPECT_EQ(std::vector<uint8_t>(pixels.view().pixel(11, 11), pixels.view().pixel(11, 11) + 4),
              (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_GT(darkPixels(pixels, 10, 10, 190, 40), 20u);
    EXPECT_GT(darkPixels(pixels, 10, 60, 90, 90), 20u);
    EXPECT_EQ(darkPixels(pixels, 100, 60, 190, 90), 0u);
    EXPECT_EQ(darkPixels(pixels, 0, 40, 200, 60), 0u);

    field->release();
    label->release();
    hidden->release();
    window->release();
    AppKitTesting::resetApplication();
}

} // namespace
