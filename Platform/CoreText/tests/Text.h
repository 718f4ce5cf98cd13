#pragma once

#include <CoreText/CoreText.h>

#include <string>

namespace CoreTextTests {

// The text in the font and, unless NULL, the foreground colour.
CFAttributedStringRef createText(const std::u16string& text, CTFontRef font, CGColorRef color = nullptr);

// A line of the text set in the font and, unless NULL, the foreground colour.
CTLineRef createLine(const std::u16string& text, CTFontRef font, CGColorRef color = nullptr);

// The sum of the advances hb-shape gives the code points in the font file, in points at `size`.
double hbShapeWidth(const std::string& fontFile, const std::u32string& codePoints, double size);

} // namespace CoreTextTests
