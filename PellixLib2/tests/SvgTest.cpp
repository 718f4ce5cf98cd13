// Vector images: looked up by name in the main bundle's images, fitted into a box, and rasterised
// once through a drawing context, also when drawing threads ask at the same time (as they do the
// PNG cache). Each case that looks images up runs in a child process with a main bundle of its own.

#include "UI/Svg.h"
#include "BoundContext.h"
#include "ChildProcess.h"
#include "LoggedLines.h"
#include "TempFolder.h"
#include "UI/DrawingContext.h"
#include "UI/PngImage.h"

#include <AppKitTesting/SvgConverter.h>
#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>
#include <CoreGraphics/CoreGraphics.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <iostream>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

using DrawingTests::BoundContext;
using Pellix::PngImage;
using Pellix::Svg;

namespace {

// 20 x 10 CSS pixels with antialiased edges and a translucent colour.
const char kBoxSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
  <rect x="1.5" y="1" width="11" height="6.5" fill="#3080c0"/>
  <circle cx="15" cy="5" r="3.3" fill="#e04010" fill-opacity="0.6"/>
</svg>)";

// The fixed start of the one OS log line that GetPngFromSvg writes when it gets a null Svg or one
// emptied by a move. The rest of that line carries a line number and ends in ") failed", which the
// test checks for on its own.
const char kLineLogged[] = "ERROR: svg and svg->getImpl() (GetPngFromSvg line ";

// Reads width × height × 4 bytes from the pixel pointer, so it treats the image as four bytes a
// pixel with rows packed end to end. For the 80 × 40 raster that is 12800 bytes, the same count
// the converter's buffer is indexed with.
std::vector<uint8_t> PixelsOf(CGImageRef image)
{
    const uint8_t* bytes = CGPlatform::imagePixels(image);
    return std::vector<uint8_t>(bytes, bytes + CGImageGetWidth(image) * CGImageGetHeight(image) * 4);
}

// Compares exactly, with no tolerance, so any rounding in the fitting shows as a failure. A fitted
// rect must also start at the origin.
bool SameRect(const Pellix::Rect& rect, double width, double height)
{
    return rect.origin.x == 0 && rect.origin.y == 0 && rect.width == width && rect.height == height;
}

// Lets a failing case print a rect as {x, y, width, height}. It lives in the same anonymous
// namespace as the tests, so ordinary lookup finds it from them.
std::ostream& operator<<(std::ostream& out, const Pellix::Rect& rect)
{
    return out << "{" << rect.origin.x << ", " << rect.origin.y << ", " << rect.width << ", " << rect.height
               << "}";
}

// A main bundle whose image resources the test writes.
class SvgTest : public testing::Test
{
protected:
    // Makes the bundle's Resources folder up front, because writeSvg writes straight into it and
    // std::ofstream makes no missing folders.
    SvgTest() { std::filesystem::create_directories(resources()); }

    // Must name the same folder as the relative path in writeSvg, or convertedBy would read a file
    // the bundle never sees.
    std::filesystem::path resources() const { return fFolder.path() / "Images.app/Contents/Resources"; }

    void writeSvg(const std::string& name, const std::string& document) const
    {
        // Writes relative to the temporary folder. This path has to stay in step with resources()
        // and with the bundle root given to useBundle.
        fFolder.write("Images.app/Contents/Resources/" + name + ".svg", document);
    }

    // Each child process calls this before it makes any Svg, so name lookups see this test's
    // bundle and the parent's main bundle is left as it was.
    void useBundle() const { CoreFoundationTesting::setMainBundle((fFolder.path() / "Images.app").string()); }

    // rsvg-convert's raster of the named image at width x height pixels.
    std::optional<std::vector<uint8_t>> convertedBy(const std::string& name, int width, int height) const
    {
        // The converter's PNG goes into the same temporary folder and is removed with it. An empty
        // optional means the conversion failed.
        return AppKitTesting::convertedSvg((resources() / (name + ".svg")).string(), width, height,
                                           fFolder.path() / "converted.png");
    }

    TempFolder fFolder;
};

TEST_F(SvgTest, ImagesAreFittedIntoTheBoxKeepingTheirAspect)
{
    // file is the resource written to disk, name is what the Svg is asked for, box is the area to
    // fit into, and width × height is the rect expected back.
    struct Case
    {
        const char* file;
        const char* name; // UTF-8
        const char* document;
        Pellix::Size box;
        double width;
        double height;
    };
    // Worked fits: kBoxSvg is 20 × 10, so a 40 × 40 box scales it by 2 to 40 × 20, and a 10 × 100
    // box scales it by 0.5 to 10 × 5. The 30 × 60 viewBox in a 300 × 30 box is limited by height,
    // giving 15 × 30. 15pt × 7.5pt is 2:1 like the wide image, so it also fits as 40 × 20. A
    // missing size, a document that does not parse, or a name with no file each give a zero rect.
    const Case cases[] = {
        {"wide", "wide", kBoxSvg, {40, 40}, 40, 20},
        {"wide", "wide", kBoxSvg, {10, 100}, 10, 5},
        {"points",
         "points",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="15pt" height="7.5pt"/>)",
         {40, 40},
         40,
         20},
        {"tall",
         "tall",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 60"/>)",
         {40, 40},
         20,
         40},
        {"tall",
         "tall",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 60"/>)",
         {300, 30},
         15,
         30},
        // Units above 127 are looked up as blanks.
        {"caf ", "caf\u00e9", kBoxSvg, {20, 20}, 20, 10},
        {"sizeless", "sizeless", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", {40, 40}, 0, 0},
        {"broken", "broken", "<svg xmlns=", {40, 40}, 0, 0},
        {"present", "absent", kBoxSvg, {40, 40}, 0, 0},
    };
    // Every resource is written in the parent before the child starts, so the child's bundle holds
    // them all.
    for (const Case& c : cases) {
        writeSvg(c.file, c.document);
    }
    // The child hands back only one bool, so each failing case names itself on standard error.
    RunInChildProcess([&] {
        useBundle();
        bool passed = true;
        for (const Case& c : cases) {
            // The Svg is made after useBundle, so its name is looked up in this test's bundle.
            // getRect answers the fitted rect.
            const Pellix::Rect rect = Svg(UString(c.name, UString::kUTF8), c.box).getRect();
            if (!SameRect(rect, c.width, c.height)) {
                std::cerr << c.name << " in " << c.box.width << " x " << c.box.height << ": " << rect << "\n";
                passed = false;
            }
        }
        return passed;
    });
}

TEST_F(SvgTest, RasterIsMadeOnceAtTheFittedSizeAndKept)
{
    writeSvg("box", kBoxSvg);
    RunInChildProcess([this] {
        useBundle();
        // The same Svg object is passed to all three calls, because the test checks that the
        // raster stays tied to it.
        const auto svg = std::make_shared<Svg>(UString("box", UString::kUTF8), Pellix::Size{40, 40});
        // The two contexts are built with 2 and 1, and the pixel sizes below follow the first of
        // them.
        BoundContext twice(2);
        BoundContext once(1);
        const std::shared_ptr<PngImage> raster = PngImage::GetPngFromSvg(svg, twice.context());
        // The call on the second context must return the raster already made, so making it again
        // at the other context's value never happens.
        const bool same = raster && PngImage::GetPngFromSvg(svg, twice.context()) == raster &&
                          PngImage::GetPngFromSvg(svg, once.context()) == raster;
        // The frame and GetWidth/GetHeight are the fitted 40 × 20, not the pixel size.
        const bool framed = raster && SameRect(raster->GetFrameRect(), 40, 20) &&
                            raster->GetWidth() == 40.0f && raster->GetHeight() == 20.0f;
        CGImageRef pixels = Pellix::GetCGImage(raster);
        // 80 × 40 pixels is the fitted 40 × 20 doubled, matching the 2 of the first context used.
        const bool sized = pixels && CGImageGetWidth(pixels) == 80 && CGImageGetHeight(pixels) == 40;
        std::cerr << "same " << same << " framed " << framed << " sized " << sized << "\n";
        return same && framed && sized;
    });
}

TEST_F(SvgTest, RasterAtScaleTwoEqualsTheConverter)
{
    writeSvg("box", kBoxSvg);
    // Converts in the parent at the 80 × 40 pixels the scale-2 context must produce, so both
    // buffers can be compared byte by byte.
    const std::optional<std::vector<uint8_t>> expected = convertedBy("box", 80, 40);
    ASSERT_TRUE(expected) << "rsvg-convert failed";
    RunInChildProcess([&] {
        useBundle();
        const auto svg = std::make_shared<Svg>(UString("box", UString::kUTF8), Pellix::Size{40, 40});
        BoundContext context(2);
        CGImageRef pixels = Pellix::GetCGImage(PngImage::GetPngFromSvg(svg, context.context()));
        // The size is checked first, so the loop below indexes both buffers only within 12800
        // bytes.
        if (!pixels || CGImageGetWidth(pixels) != 80 || CGImageGetHeight(pixels) != 40) {
            std::cerr << "no 80 x 40 raster\n";
            return false;
        }
        const std::vector<uint8_t> actual = PixelsOf(pixels);
        size_t painted = 0;
        // Every byte must be equal. Counting the nonzero bytes keeps two blank buffers from
        // passing as a match.
        for (size_t i = 0; i < actual.size(); ++i) {
            if (actual[i] != (*expected)[i]) {
                std::cerr << "byte " << i << ": " << int(actual[i]) << ", converted " << int((*expected)[i])
                          << "\n";
                return false;
            }
            painted += actual[i] != 0;
        }
        std::cerr << "painted " << painted << "\n";
        return painted > 0;
    });
}

TEST_F(SvgTest, NameNotFoundGivesAnImageWithAZeroFrame)
{
    // No file called absent is ever written, so the lookup fails.
    RunInChildProcess([this] {
        useBundle();
        const auto svg = std::make_shared<Svg>(UString("absent", UString::kUTF8), Pellix::Size{40, 40});
        BoundContext context(2);
        const std::shared_ptr<PngImage> raster = PngImage::GetPngFromSvg(svg, context.context());
        // A missing image still gives a PngImage rather than null, with a zero frame and neither a
        // CGImage nor an NSImage.
        const bool empty = raster && SameRect(raster->GetFrameRect(), 0, 0) && raster->GetWidth() == 0.0f &&
                           !Pellix::GetCGImage(raster) && !Pellix::GetNSImage(raster);
        // A second call returns the same object, so the empty result is kept and not retried.
        const bool kept = raster && PngImage::GetPngFromSvg(svg, context.context()) == raster;
        std::cerr << "empty " << empty << " kept " << kept << "\n";
        return empty && kept;
    });
}

TEST_F(SvgTest, WithoutAnImageOrItsImplTheCheckIsLoggedAndNothingMade)
{
    writeSvg("box", kBoxSvg);
    RunInChildProcess([this] {
        useBundle();
        const auto emptied = std::make_shared<Svg>(UString("box", UString::kUTF8), Pellix::Size{40, 40});
        // After the move, emptied is a moved-from Svg, while taken keeps the fitted 40 × 20 rect
        // checked at the end.
        const Svg taken(std::move(*emptied));
        BoundContext context(2);
        bool passed = true;
        // Runs two inputs: a null shared_ptr, and a non-null pointer to the moved-from Svg. Each
        // must log exactly one line and give no raster.
        for (const std::shared_ptr<Svg>& svg : {std::shared_ptr<Svg>(), emptied}) {
            // A fresh capture for each input, so the count of one line belongs to a single call.
            DarwinTesting::LogCapture log;
            const std::shared_ptr<PngImage> raster = PngImage::GetPngFromSvg(svg, context.context());
            const std::vector<std::string> lines = log.texts(DarwinTesting::LogSource::OSLog);
            const bool logged = lines.size() == 1 && LoggedLineStartingWith(log, kLineLogged) &&
                                lines[0].find(") failed") != std::string::npos;
            std::cerr << (svg ? "moved-from" : "null") << ": logged " << logged << " empty " << !raster
                      << "\n";
            passed = passed && logged && !raster;
        }
        // The moved-from Svg reports a zero rect.
        const bool rects = SameRect(emptied->getRect(), 0, 0) && SameRect(taken.getRect(), 40, 20);
        std::cerr << "rects " << rects << "\n";
        return passed && rects;
    });
}

TEST_F(SvgTest, DrawingThreadsAskingAtOnceShareOneRasterAndOneCachedPng)
{
    constexpr size_t kThreads = 8;
    constexpr int kRounds = 20;
    writeSvg("box", kBoxSvg);
    // One small ARGB32 surface is written under a new name for each round. Its pixels are never
    // checked; the point is only that each round loads a PNG not loaded before.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 6, 4);
    for (int round = 0; round < kRounds; ++round) {
        const std::string file = (resources() / ("dot" + std::to_string(round) + ".png")).string();
        ASSERT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
    }
    cairo_surface_destroy(surface);
    RunInChildProcess([this] {
        useBundle();
        bool same = true;
        // Stops at the first round in which the threads disagree.
        for (int round = 0; round < kRounds && same; ++round) {
            // A new Svg each round, so its raster has not been made yet when the threads start.
            const auto svg = std::make_shared<Svg>(UString("box", UString::kUTF8), Pellix::Size{40, 40});
            // A name of the round's own, so that every round loads its PNG afresh.
            const std::string name = "dot" + std::to_string(round);
            std::vector<std::shared_ptr<PngImage>> rasters(kThreads);
            std::vector<std::shared_ptr<PngImage>> pngs(kThreads);
            // Every thread makes its context first and then waits here, so the two calls start as
            // close together as possible.
            std::latch start(kThreads);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < kThreads; ++i) {
                threads.emplace_back([&, i] {
                    BoundContext context(2);
                    start.arrive_and_wait();
                    rasters[i] = PngImage::GetPngFromSvg(svg, context.context());
                    pngs[i] = PngImage::GetPngImage(name.c_str());
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            for (size_t i = 0; i < kThreads; ++i) {
                // Every thread must hold the same non-null raster and the same PngImage for the
                // round's name.
                same = same && rasters[i] && rasters[i] == rasters[0] && pngs[i] && pngs[i] == pngs[0];
            }
        }
        std::cerr << "same " << same << "\n";
        return same;
    });
}

} // namespace
