// Golden scenes: 240 x 160 point drawings on flipped scratch contexts at scales 1 and 2, DejaVu
// pinned, each equal pixel for pixel to its reviewed PNG in tests/golden. Every run also leaves the
// renderings in the build folder's PellixLib2/scenes. The images scene loads its PNG and SVG
// resources from a main bundle of its own, so it runs in a child process.

#include "ChildProcess.h"
#include "DrawingCanvas.h"
#include "TempFolder.h"
#include "TestText.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/Region.h"
#include "UI/Svg.h"
#include "UI/TextLayout.h"

#include <CoreFoundationTesting/MainBundle.h>
#include <GoldenImages/Golden.h>
#include <GoldenImages/PngFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

using namespace DrawingTests;
using Pellix::DrawingContext;
using Pellix::Point;
using Pellix::Rect;
using Pellix::RGBAColor;

namespace {

constexpr double kSceneWidth = 240;
constexpr double kSceneHeight = 160;

const RGBAColor kPaleGrey{0.8, 0.8, 0.8, 1};
const RGBAColor kYellow{1, 0.8, 0.1, 1};
const RGBAColor kMagenta{0.8, 0.1, 0.6, 1};

// Shapes: fills, frames and clears with positive and negative sizes, a star, a clip to a
// two-rectangle region, a rotated square and, last, alpha 0.5 under a base alpha of 0.8.
void DrawShapes(Canvas& canvas)
{
    DrawingContext& context = canvas.context();
    context.FillRect({{10, 10}, 40, 30}, kOpaqueRed);
    context.FillRect({{100, 40}, -40, -30}, kOpaqueBlue); // [60, 100) x [10, 40)
    context.ClearRect({{30, 30}, -12, -12});              // a hole in the red rectangle
    context.FrameRect({{10, 50}, 40, 30}, 2, kOpaqueGreen);
    context.FrameRect({{100, 80}, -40, -30}, 3, kOpaqueBlack); // [60, 100) x [50, 80)

    Pellix::Path star;
    for (int corner = 0; corner < 10; ++corner) {
        const double radius = corner % 2 ? 12 : 28;
        const double angle = -std::numbers::pi / 2 + corner * std::numbers::pi / 5;
        const Point point{160 + radius * std::cos(angle), 42 + radius * std::sin(angle)};
        corner ? star.AddLine(point) : star.CreateSubpath(point);
    }
    star.CloseSubpath();
    context.FillPath(star, kYellow);
    context.StrokePath(star, 2, kOpaqueBlack, DrawingContext::kAntiAliasOn);

    context.SaveGState();
    Pellix::Region twoRectangles;
    twoRectangles.Set({{{10, 95}, 30, 25}, {{30, 125}, 50, 25}});
    context.Clip(twoRectangles);
    context.FillRect({{0, 90}, 120, 70}, kMagenta);
    context.RestoreGState();

    context.SaveGState();
    context.TranslateCTM(210, 45);
    context.RotateCTM(std::numbers::pi / 6);
    context.FillRect({{-15, -15}, 30, 30}, kOpaqueGreen);
    context.RestoreGState();

    context.FillRect({{130, 95}, 100, 55}, kOpaqueBlack);
    context.SetDrawEventContextInfo(canvas.buffer(), context.GetDrawEventContextInfo(), 0.8f);
    context.SetAlpha(0.5f); // 0.4 in all: the black shows through the white
    context.FillRect({{150, 105}, 60, 35}, kOpaqueWhite);
}

// Gradients from red to blue: horizontal, vertical and of negative height, red at the bottom.
void DrawGradients(Canvas& canvas)
{
    DrawingContext& context = canvas.context();
    context.FillGradient({{10, 10}, 220, 40}, 0, kOpaqueRed, 1, kOpaqueBlue, true);
    context.FillGradient({{10, 60}, 100, 90}, 0, kOpaqueRed, 1, kOpaqueBlue, false);
    context.FillGradient({{130, 150}, 100, -90}, 0, kOpaqueRed, 0.5, kOpaqueGreen, 1, kOpaqueBlue, false);
}

// A text layout of one font at one size, owned by the caller.
std::unique_ptr<Pellix::TextLayout> Layout(const char16_t* text, Pellix::FontID font, unsigned int size)
{
    std::unique_ptr<Pellix::TextLayout> layout(Pellix::TextLayout::Create());
    layout->SetText(U(text));
    layout->SetFont(font, size);
    layout->SetColor(kOpaqueBlack);
    return layout;
}

// A one-point pale line around the box, just outside it.
void FrameOutside(DrawingContext& context, const Rect& box)
{
    context.FrameRect({{box.origin.x - 0.5, box.origin.y - 0.5}, box.width + 1, box.height + 1}, 1,
                      kPaleGrey);
}

// Text: DrawString left, centred and right in framed rectangles 12, 20 and 40 high (FontIDs 4, 5
// and 6), a wrapped paragraph, head, middle and tail truncation, and a word in each of FontIDs 4-7.
void DrawText(Canvas& canvas)
{
    DrawingContext& context = canvas.context();
    struct Row
    {
        double top;
        double height;
        unsigned int size;
    };
    const Row rows[] = {{4, 12, 10}, {20, 20, 12}, {44, 40, 20}};
    // The oblique face leans right, past its advance, so it goes left.
    struct Column
    {
        const char16_t* text;
        Pellix::TextAlignment alignment;
        Pellix::FontID font;
    };
    const Column columns[] = {{u"Left", Pellix::kTextAlignLeft, Pellix::kFontBoldItalic},
                              {u"Centre", Pellix::kTextAlignCenter, Pellix::kFontBoldCondensed},
                              {u"Right", Pellix::kTextAlignRight, Pellix::kFontBold}};
    for (const Row& row : rows) {
        for (int column = 0; column < 3; ++column) {
            const Rect box{{4 + column * 78.0, row.top}, 76, row.height};
            FrameOutside(context, box);
            context.SetupFont(columns[column].font, row.size, kOpaqueBlack);
            context.DrawString(U(columns[column].text), box, columns[column].alignment);
        }
    }

    FrameOutside(context, {{4, 88}, 116, 50});
    const auto paragraph =
        Layout(u"A paragraph wrapped at its line length breaks at spaces, line after line.",
               Pellix::kFontRegular, 9);
    paragraph->SetWrap(Pellix::kTextWrapWord);
    paragraph->SetLineLength(116);
    context.DrawTextLayout(paragraph.get(), {4, 88});

    const Pellix::TextTruncate truncations[] = {Pellix::kTextTruncateHead, Pellix::kTextTruncateMiddle,
                                                Pellix::kTextTruncateTail};
    for (int line = 0; line < 3; ++line) {
        const double top = 88 + line * 16.0;
        FrameOutside(context, {{124, top}, 100, 14});
        const auto truncated = Layout(u"Truncated to a hundred points wide", Pellix::kFontRegular, 10);
        truncated->SetLineLength(100);
        truncated->SetTruncate(truncations[line]);
        context.DrawTextLayout(truncated.get(), {124, top});
    }

    const char16_t* faces[] = {u"Bold", u"Condensed", u"Oblique", u"Regular"};
    double left = 4;
    for (int face = 0; face < 4; ++face) {
        const auto sample = Layout(faces[face], static_cast<Pellix::FontID>(Pellix::kFontBold + face), 11);
        context.DrawTextLayout(sample.get(), {left, 142});
        left += sample->Width() + 12;
    }
}

// The images scene's resources: "badge.png", 16 x 12 pixels, red over green with a blue top-left
// corner; "arrow.svg", an upward arrow of 20 x 30 CSS pixels. False when they cannot be written.
bool WriteImageResources(const std::filesystem::path& resources)
{
    GoldenImages::Pixels badge{16, 12, std::vector<uint8_t>(16 * 12 * 4)};
    for (size_t row = 0; row < badge.height; ++row) {
        for (size_t x = 0; x < badge.width; ++x) {
            const Pixel& color = x < 4 && row < 4 ? kBlue : row < 6 ? kRed : kGreen;
            std::copy(color.begin(), color.end(), badge.bytes.begin() + (row * badge.width + x) * 4);
        }
    }
    std::filesystem::create_directories(resources);
    std::ofstream svg(resources / "arrow.svg");
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="30">
  <path d="M10 1 L19 12 L13 12 L13 29 L7 29 L7 12 L1 12 Z" fill="#2060d0"/>
  <circle cx="10" cy="22" r="2.5" fill="#ffffff"/>
</svg>)";
    svg.close();
    return svg.good() && GoldenImages::writePng(resources / "badge.png", badge.view());
}

// Images: the PNG at a point, stretched into a rectangle (also one of negative sizes) and tiled,
// the SVG's raster, and a gradient clipped to the SVG.
void DrawImages(Canvas& canvas)
{
    DrawingContext& context = canvas.context();
    const std::shared_ptr<Pellix::PngImage> badge = Pellix::PngImage::GetPngImage("badge");
    context.DrawImage(badge, Point{10, 10});
    context.DrawImage(badge, Rect{{40, 10}, 64, 48});
    context.DrawImage(badge, Rect{{58, 150}, -48, -36}); // [10, 58) x [114, 150)
    context.TileImageHorizontal(badge, {{10, 70}, 100, 12});

    const auto arrow = std::make_shared<Pellix::Svg>(U(u"arrow"), Pellix::Size{60, 60});
    const std::shared_ptr<Pellix::PngImage> raster = Pellix::PngImage::GetPngFromSvg(arrow, context);
    context.DrawImage(raster, Point{120, 10});

    context.SaveGState();
    context.TranslateCTM(170, 10);
    context.Clip(arrow);
    context.FillGradient({{0, 0}, 60, 60}, 0, kOpaqueRed, 1, kOpaqueBlue, false);
    context.RestoreGState();
}

struct Scene
{
    const char* name;
    void (*draw)(Canvas&);
    bool usesResources;
};

void PrintTo(const Scene& scene, std::ostream* out)
{
    *out << scene.name;
}

const Scene kScenes[] = {
    {"shapes", DrawShapes, false},
    {"gradients", DrawGradients, false},
    {"text", DrawText, false},
    {"images", DrawImages, true},
};

// Draws the scene on white, leaves the rendering in the build folder and compares it with its golden.
testing::AssertionResult RendersAsGolden(const Scene& scene, int scale)
{
    Canvas canvas(kSceneWidth, kSceneHeight, scale);
    canvas.context().FillRect({{0, 0}, kSceneWidth, kSceneHeight}, kOpaqueWhite);
    scene.draw(canvas);

    const ScrollableBuffer& buffer = *canvas.buffer();
    const GoldenImages::PixelsView pixels{static_cast<size_t>(canvas.width()),
                                          static_cast<size_t>(canvas.height()), buffer.getBytesPerRow(),
                                          buffer.getPixels()};
    const std::filesystem::path rendering = std::filesystem::path(SCENE_FOLDER) /
                                            (std::string(scene.name) + "-" + std::to_string(scale) + "x.png");
    std::filesystem::create_directories(rendering.parent_path());
    if (!GoldenImages::writePng(rendering, pixels)) {
        return testing::AssertionFailure() << "cannot write " << rendering;
    }
    return GoldenImages::matchesGolden(GOLDEN_FOLDER, scene.name, scale, pixels);
}

class GoldenScenes : public testing::TestWithParam<std::tuple<Scene, int>>
{
protected:
    void SetUp() override { pinDejaVu(); }
};

TEST_P(GoldenScenes, RenderingEqualsTheGolden)
{
    const auto [scene, scale] = GetParam();
    if (!scene.usesResources) {
        EXPECT_TRUE(RendersAsGolden(scene, scale));
        return;
    }
    RunInChildProcess([scene = scene, scale = scale] {
        const TempFolder folder;
        if (!WriteImageResources(folder.path() / "Images.app/Contents/Resources")) {
            std::cerr << "cannot write the image resources\n";
            return false;
        }
        CoreFoundationTesting::setMainBundle((folder.path() / "Images.app").string());
        const testing::AssertionResult result = RendersAsGolden(scene, scale);
        std::cerr << result.message() << "\n";
        return static_cast<bool>(result);
    });
}

INSTANTIATE_TEST_SUITE_P(ScenesAndScales, GoldenScenes,
                         testing::Combine(testing::ValuesIn(kScenes), testing::Values(1, 2)),
                         [](const testing::TestParamInfo<std::tuple<Scene, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "x";
                         });

} // namespace
