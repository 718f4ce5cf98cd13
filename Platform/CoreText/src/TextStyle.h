#pragma once

#include <CoreText/CTStringAttributes.h>

#include "Font.h"

#include <CoreFoundation/CFAttributedString.h>
#include <CoreGraphics/CGColor.h>

namespace CTPlatform {

// The font and foreground colour of a piece of single-style text, retained.
class TextStyle
{
public:
    // Those of the string's first character; a string without a font attribute is set in the
    // platform's default font, without a colour in black.
    static TextStyle of(CFAttributedStringRef string);

    TextStyle(const TextStyle& other);
    TextStyle& operator=(const TextStyle&) = delete;
    ~TextStyle();

    // nullptr only when no font at all can be made.
    const Font* font() const { return fFont; }
    // nullptr for black.
    CGColorRef color() const { return fColor; }

private:
    TextStyle(const Font* font, CGColorRef color);

    const Font* fFont;
    CGColorRef fColor;
};

} // namespace CTPlatform
