// Text sizes come from CoreText: the width is the shaped advances of the text in the font, the
// height the font's ascent, descent and line gap, unrounded. DejaVu Sans is pinned, so the font is
// the same file hb-shape reads.

#include <AppKit/NSAttributedString.h>
#include <CoreTextTesting/Fonts.h>
#include <CoreTextTesting/ShapingTool.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kUnitsPerEm = 2048;
// The hhea ascender, descender and line gap of DejaVu Sans, in font units.
constexpr double kLineHeightUnits = 1901 + 483 + 0;

// The sum of the advances hb-shape gives the text (without single quotes) in DejaVu Sans, in
// points at `size`.
double ShapedWidth(const std::string& text, double size)
{
    const auto shaped = CoreTextTesting::shapeWithTool(kSansFile, "'" + text + "'");
    EXPECT_TRUE(shaped) << "hb-shape failed on " << text;
    return shaped ? double(shaped->advanceUnits) * size / kUnitsPerEm : 0.0;
}

TEST(TextWidth, SizeIsTheShapedWidthAndTheUnroundedLineHeight)
{
    CoreTextTesting::pinFontFiles({kSansFile});
    struct Case
    {
        const char* text;
        double size;
    };
    for (const Case c : {Case{"Installing", 13}, Case{"AVATAR", 13}, Case{"To wrap", 26}, Case{"", 11}}) {
        const CFStringRef string = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8);
        const NS::Size size = NS::AttributedString(string, NS::Font::systemFontOfSize(c.size)).size();
        CFRelease(string);
        EXPECT_NEAR(size.width, ShapedWidth(c.text, c.size), 1e-9 * size.width) << c.text;
        EXPECT_EQ(size.height, kLineHeightUnits * c.size / kUnitsPerEm) << c.text;
    }
}

} // namespace
