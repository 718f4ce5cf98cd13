/*
 * Shapes a line's text once when the line is built, and measures its trailing white space.
 */
#include "Line.h"

#include "TextBoundaries.h"

namespace CTPlatform {

CFTypeID Line::staticTypeID()
{
    static const CFTypeID type = CFPlatform::registerType("CTLine");
    return type;
}

Line::Line(std::u16string text, const TextStyle& style)
    : fText(std::move(text)), fStyle(style),
      fRun(style.font() ? std::make_unique<ShapedRun>(*style.font(), fText) : nullptr)
{}

// The full width minus the width up to the last non-blank character; 0 when the style has no font.
CGFloat Line::trailingWhitespaceWidth() const
{
    return fRun ? width() - fRun->widthBefore(withoutTrailingWhitespace(fText, fText.size())) : 0;
}

} // namespace CTPlatform
