/*
 * fontWithName checks the name by creating and releasing a CoreText match. It returns the font
 * only when one is found.
 */
#include <AppKit/NSFont.h>
#include <Foundation/NSString.h>

#include "FontMatching.h"

namespace NS {

std::optional<Font> Font::fontWithName(String name, double pointSize)
{
    Font font(UTF8String(name), pointSize);
    CTFontRef matched = AppKitPlatform::createFont(font);
    if (matched == nullptr) {
        return std::nullopt;
    }
    CFRelease(matched);
    return font;
}

} // namespace NS
