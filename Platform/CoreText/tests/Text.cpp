/*
 * Builds attributed strings and lines for the tests. It also computes a reference width by shaping
 * the same code points with the hb-shape tool, so a CoreText line width can be checked against it.
 */
#include "Text.h"

#include <CFPlatform/String.h>
#include <CoreTextTesting/ShapingTool.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace CoreTextTests {

namespace {

// DejaVu's units per em.
constexpr double kUnitsPerEm = 2048;

// Joins code points into hb-shape's --unicodes list: {0x61, 0x301} becomes "U+0061,U+0301". A
// comma goes before every entry but the first, and %04X pads each to at least four hex digits.
std::string unicodesArgument(const std::u32string& codePoints)
{
    std::string argument;
    char code[16];
    for (char32_t c : codePoints) {
        std::snprintf(code, sizeof code, "%sU+%04X", argument.empty() ? "" : ",", static_cast<unsigned>(c));
        argument += code;
    }
    return argument;
}

} // namespace

CFAttributedStringRef createText(const std::u16string& text, CTFontRef font, CGColorRef color)
{
    CFStringRef string = CFPlatform::createString(text);
    const void* keys[] = {kCTFontAttributeName, kCTForegroundColorAttributeName};
    const void* values[] = {font, color};
    // With no colour, only the first key and value are read, so a null colour never enters the
    // dictionary.
    CFDictionaryRef attributes =
        CFDictionaryCreate(nullptr, keys, values, color ? 2 : 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFAttributedStringRef attributed = CFAttributedStringCreate(nullptr, string, attributes);
    CFRelease(attributes);
    CFRelease(string);
    return attributed;
}

CTLineRef createLine(const std::u16string& text, CTFontRef font, CGColorRef color)
{
    CFAttributedStringRef attributed = createText(text, font, color);
    CTLineRef line = CTLineCreateWithAttributedString(attributed);
    CFRelease(attributed);
    return line;
}

double hbShapeWidth(const std::string& fontFile, const std::u32string& codePoints, double size)
{
    const auto shaped =
        CoreTextTesting::shapeWithTool(fontFile, "--unicodes=" + unicodesArgument(codePoints));
    EXPECT_TRUE(shaped) << "hb-shape failed";
    EXPECT_TRUE(shaped && shaped->glyphs > 0) << "hb-shape gave no glyphs";
    // Advance units scale by size / 2048, so 2048 units at size 10 give 10 points. A failed shape
    // gives 0 after the expectations above have recorded the failure.
    return shaped ? static_cast<double>(shaped->advanceUnits) * size / kUnitsPerEm : 0.0;
}

} // namespace CoreTextTests
