// HSBAColor against the reference conversions of python3's colorsys.

#include "UI/HSBAColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Pellix::HSBAColor;
using Pellix::RGBAColor;

namespace {

// Checks HSBAColor conversions to and from RGBAColor: exact values for pure red and for greys,
// agreement within kTolerance with python3's colorsys on random colours, and that a huge or
// infinite hue still returns. ReferenceRows runs python3 through popen and parses its output. Each
// row holds twelve numbers: an RGB triple and its HSV, then an HSV triple and its RGB.
constexpr double kTolerance = 1e-4;
// The test requires exactly this many rows back.
constexpr int kRandomColours = 10000;

// python3 draws the random colours (seeded, so every run checks the same ones) and prints, per
// line, an RGB triple with its HSV from colorsys and an HSV triple with its RGB from colorsys.
const char* const kReferenceScript = R"(
import colorsys, random
random.seed(20261212)
for _ in range(%d):
    rgb = [random.random() for _ in range(3)]
    hsv = [random.random() for _ in range(3)]
    print(' '.join(repr(v) for v in rgb + list(colorsys.rgb_to_hsv(*rgb)) + hsv + list(colorsys.hsv_to_rgb(*hsv))))
)";

std::vector<std::vector<double>> ReferenceRows()
{
    char script[512];
    // Fills the script's %d with kRandomColours.
    std::snprintf(script, sizeof script, kReferenceScript, kRandomColours);
    // The script is wrapped in double quotes for the shell, so it must use only single quotes
    // itself, as it does.
    const std::string command = "python3 -c \"" + std::string(script) + "\"";
    // pclose is the deleter, so the child process is waited for on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::vector<double>> rows;
    // If popen fails, or python3 prints nothing, the result is empty and the size assertion
    // reports it.
    if (!pipe) {
        return rows;
    }
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, which happens at end of output or on error.
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, read);
    }
    std::istringstream lines(output);
    // Each line becomes one row of its whitespace-separated numbers; a short row is caught by the
    // 12-column assertion.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double value; values >> value;) {
            row.push_back(value);
        }
        rows.push_back(row);
    }
    return rows;
}

// Hue is an angle: 0 and 1 are the same hue.
double HueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    // For hues in 0..1, 0.98 and 0.01 are 0.97 apart directly but only 0.03 around the circle.
    return std::min(d, 1.0 - d);
}

TEST(HSBAColorTest, PureRedIsHueZeroFullySaturatedAndBright)
{
    const HSBAColor red(RGBAColor{1.0, 0.0, 0.0, 0.5});
    EXPECT_EQ(red.hue, 0.0);
    EXPECT_EQ(red.saturation, 1.0);
    EXPECT_EQ(red.brightness, 1.0);
    EXPECT_EQ(red.alpha, 0.5);
    // Alpha 0.5 must pass through unchanged in both directions.
    const RGBAColor back = red;
    EXPECT_EQ(back.red, 1.0);
    EXPECT_EQ(back.green, 0.0);
    EXPECT_EQ(back.blue, 0.0);
    EXPECT_EQ(back.alpha, 0.5);
}

TEST(HSBAColorTest, GreysAndBlackHaveNoHueOrSaturation)
{
    // Includes black and white; hue and saturation must be exactly 0, and brightness must equal
    // the level.
    for (double level : {0.0, 0.25, 1.0}) {
        const HSBAColor grey(RGBAColor{level, level, level, 1.0});
        EXPECT_EQ(grey.hue, 0.0) << level;
        EXPECT_EQ(grey.saturation, 0.0) << level;
        EXPECT_EQ(grey.brightness, level) << level;
    }
}

TEST(HSBAColorTest, AgreesWithColorsysForRandomColours)
{
    const std::vector<std::vector<double>> rows = ReferenceRows();
    ASSERT_EQ(rows.size(), size_t(kRandomColours)) << "python3 did not give the reference";
    for (const std::vector<double>& row : rows) {
        ASSERT_EQ(row.size(), 12u);
        const HSBAColor hsb(RGBAColor{row[0], row[1], row[2], 1.0});
        // Hue is compared around the circle, so 0 and 1 count as the same hue.
        EXPECT_LT(HueDistance(hsb.hue, row[3]), kTolerance) << row[0] << " " << row[1] << " " << row[2];
        EXPECT_NEAR(hsb.saturation, row[4], kTolerance);
        EXPECT_NEAR(hsb.brightness, row[5], kTolerance);

        // The second half of the row: HSV in, compared with colorsys' RGB.
        const RGBAColor rgb = HSBAColor(row[6], row[7], row[8], 1.0);
        EXPECT_NEAR(rgb.red, row[9], kTolerance) << row[6] << " " << row[7] << " " << row[8];
        EXPECT_NEAR(rgb.green, row[10], kTolerance);
        EXPECT_NEAR(rgb.blue, row[11], kTolerance);
    }
}

// A hue far outside 0..1 must not keep the conversion reducing it forever.
TEST(HSBAColorTest, AHugeOrInfiniteHueConvertsWithoutHanging)
{
    // Only the range of red is checked; no particular colour is expected.
    const RGBAColor huge = HSBAColor(1e300, 1.0, 1.0, 1.0);
    EXPECT_GE(huge.red, 0.0);
    EXPECT_LE(huge.red, 1.0);
    const RGBAColor infinite = HSBAColor(INFINITY, 1.0, 1.0, 1.0);
    EXPECT_EQ(infinite.alpha, 1.0);
}

} // namespace
