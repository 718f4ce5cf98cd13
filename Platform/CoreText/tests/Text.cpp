#include "Text.h"

#include <CFPlatform/String.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace CoreTextTests {

namespace {

// DejaVu's units per em.
constexpr double kUnitsPerEm = 2048;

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
    const std::string command =
        "hb-shape --output-format=json --no-glyph-names --unicodes=" + unicodesArgument(codePoints) + " " +
        fontFile;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
    const std::regex advance("\"ax\":(-?[0-9]+)");
    long long units = 0;
    int glyphs = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), advance), end; it != end; ++it) {
        units += std::stoll((*it)[1]);
        ++glyphs;
    }
    EXPECT_GT(glyphs, 0) << command << " gave " << output;
    return static_cast<double>(units) * size / kUnitsPerEm;
}

} // namespace CoreTextTests
