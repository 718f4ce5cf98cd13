/*
 * Captures the font and foreground colour of an attributed string's first character, each held
 * with its own reference. of() retains whatever it takes from the string, or takes the default
 * font from the shared font cache, and the private constructor adopts those references. Copies
 * retain again and every destructor releases once, so references stay balanced.
 */
#include "TextStyle.h"

#include "FontCache.h"

namespace CTPlatform {

namespace {

// The platform's font for text without one.
constexpr const char* kDefaultFontName = "Helvetica";

} // namespace

TextStyle TextStyle::of(CFAttributedStringRef string)
{
    // A null or empty string has no first character, so its attributes count as absent and the
    // defaults below apply.
    CFDictionaryRef attributes = string && CFAttributedStringGetLength(string) > 0
                                     ? CFAttributedStringGetAttributes(string, 0, nullptr)
                                     : nullptr;
    const void* font = attributes ? CFDictionaryGetValue(attributes, kCTFontAttributeName) : nullptr;
    const void* color =
        attributes ? CFDictionaryGetValue(attributes, kCTForegroundColorAttributeName) : nullptr;
    const Font* chosen = CFPlatform::as<Font>(font);
    // A font taken from the string is retained here because the constructor adopts the reference
    // and the destructor releases it.
    if (chosen) {
        chosen->retain();
    } else {
        // Without a font attribute, the cache's font for kDefaultFontName at kDefaultFontSize is
        // used, with an identity matrix.
        chosen = CFPlatform::as<Font>(
            FontCache::shared().font(kDefaultFontName, kDefaultFontSize, CGAffineTransformIdentity));
    }
    // A missing colour stays null, which callers of color() read as black.
    auto chosenColor = static_cast<CGColorRef>(const_cast<void*>(color));
    if (chosenColor) {
        CFRetain(chosenColor);
    }
    return TextStyle(chosen, chosenColor);
}

TextStyle::TextStyle(const Font* font, CGColorRef color) : fFont(font), fColor(color) {}

// Copies share the same font and colour objects, with each copy taking its own reference.
TextStyle::TextStyle(const TextStyle& other) : fFont(other.fFont), fColor(other.fColor)
{
    if (fFont) {
        fFont->retain();
    }
    if (fColor) {
        CFRetain(fColor);
    }
}

TextStyle::~TextStyle()
{
    if (fFont) {
        fFont->release();
    }
    if (fColor) {
        CFRelease(fColor);
    }
}

} // namespace CTPlatform
