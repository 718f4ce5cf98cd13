/*
 * Matches a font by family name: the name goes into a descriptor as the display-name attribute,
 * and CoreText creates the font from it at the font's point size. The string, dictionary and
 * descriptor are released once the font exists.
 */
#include "FontMatching.h"

#include <CoreText/CoreText.h>

namespace AppKitPlatform {

CTFontRef createFont(const NS::Font& font)
{
    const CFStringRef name =
        CFStringCreateWithCString(nullptr, font.familyName().c_str(), kCFStringEncodingUTF8);
    const void* keys[] = {kCTFontDisplayNameAttribute};
    const void* values[] = {name};
    const CFDictionaryRef attributes = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const CTFontDescriptorRef descriptor = CTFontDescriptorCreateWithAttributes(attributes);
    const CTFontRef made = CTFontCreateWithFontDescriptor(descriptor, font.pointSize(), nullptr);
    CFRelease(descriptor);
    CFRelease(attributes);
    CFRelease(name);
    return made;
}

} // namespace AppKitPlatform
