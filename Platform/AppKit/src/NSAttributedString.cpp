/*
 * AttributedString holds a retained CFString, a Font and one foreground color slot per UTF-16 unit
 * of the string. Copies share the string by retaining it, and the destructor releases it. size
 * lays the whole string out as one CoreText line in the matched font.
 */
#include <AppKit/NSAttributedString.h>

#include "FontMatching.h"

#include <CoreText/CoreText.h>

#include <algorithm>

namespace NS {

namespace {

String copyOrEmpty(String string)
{
    // A null string becomes an empty one, so fString is never null.
    return string != nullptr ? static_cast<String>(CFRetain(string)) : CFSTR("");
}

} // namespace

AttributedString::AttributedString(String string, Font font)
    : fString(copyOrEmpty(string)), fFont(std::move(font)), fColors(size_t(CFStringGetLength(fString)))
{}

AttributedString::AttributedString(const AttributedString& other)
    : fString(static_cast<String>(CFRetain(other.fString))), fFont(other.fFont), fColors(other.fColors)
{}

AttributedString& AttributedString::operator=(const AttributedString& other)
{
    if (this != &other) {
        // Retaining before releasing keeps the string alive when both objects already share it.
        CFRetain(other.fString);
        CFRelease(fString);
        fString = other.fString;
        fFont = other.fFont;
        fColors = other.fColors;
    }
    return *this;
}

AttributedString::~AttributedString()
{
    CFRelease(fString);
}

long AttributedString::length() const
{
    return long(fColors.size());
}

void AttributedString::addForegroundColor(Color color, Range range)
{
    // Both ends are clamped to the length. With length 5, range {3, 10} colors 3 and 4; location 7
    // colors nothing.
    const long begin = long(std::min<unsigned long>(range.location, length()));
    const long end = long(std::min<unsigned long>(range.location + range.length, length()));
    std::fill(fColors.begin() + begin, fColors.begin() + end, color);
}

std::optional<Color> AttributedString::foregroundColorAtIndex(long index) const
{
    // Indices outside 0 ..< length give nullopt.
    return index >= 0 && index < length() ? fColors[size_t(index)] : std::nullopt;
}

Size AttributedString::size() const
{
    const CTFontRef font = AppKitPlatform::createFont(fFont);
    const void* keys[] = {kCTFontAttributeName};
    const void* values[] = {font};
    const CFDictionaryRef attributes = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const CFAttributedStringRef text = CFAttributedStringCreate(nullptr, fString, attributes);
    const CTLineRef line = CTLineCreateWithAttributedString(text);
    const double width = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
    // The height is the font's line height, ascent plus descent plus leading; line breaks in the
    // string are not laid out.
    const double lineHeight = CTFontGetAscent(font) + CTFontGetDescent(font) + CTFontGetLeading(font);
    CFRelease(line);
    CFRelease(text);
    CFRelease(attributes);
    CFRelease(font);
    return {width, lineHeight};
}

} // namespace NS
