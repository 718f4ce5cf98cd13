// Text sizes come from CoreText: the width is the shaped advances of the text in the font, the
// height the font's ascent, descent and line gap, unrounded. DejaVu Sans is pinned, so the font is
// the same file hb-shape reads.

#include <AppKit/NSAttributedString.h>
#include <CoreTextTesting/Fonts.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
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
    const std::string command =
        "hb-shape --output-format=json --no-glyph-names " + kSansFile + " '" + text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
    const std::regex advance("\"ax\":(-?[0-9]+)");
    long long units = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), advance), end; it != end; ++it) {
        units += std::stoll((*it)[1]);
    }
    return double(units) * size / kUnitsPerEm;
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
