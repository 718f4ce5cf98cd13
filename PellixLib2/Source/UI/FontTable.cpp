/*
 * Gives each FontID a font family and face and turns them into Core Text font-descriptor
 * attributes. Localisable IDs read their names from a numbered section of the localised strings;
 * fixed IDs pair Helvetica Neue with a face. Each entry is resolved once, on first use, and
 * CreateFontDescriptorAttributes joins family and face into a display name together with a point
 * size.
 */
#include "TextLayout.h"

#include "UString/UStringConvertMac.h"
#include "XML/XMLResourceListReader.h"

#include <CoreText/CTFontDescriptor.h>

namespace Pellix {

namespace {

struct FontEntry
{
    UString family;
    UString face;
};

// The family and face a localisation names in one section of its strings.
FontEntry LocalizedEntry(const char* section)
{
    const std::vector<std::string> path = {section};
    return {LookupString(path, "FontFamilyName"), LookupString(path, "FontFace")};
}

FontEntry FixedEntry(const char* face)
{
    // Every fixed entry uses the same family and differs only in face.
    return {UString("Helvetica Neue", UString::kUTF8), UString(face, UString::kUTF8)};
}

// Each entry is built on its first use and kept for the life of the process.
const FontEntry& EntryOf(FontID font)
{
    switch (font) {
    case kFontBoldLocalizable: {
        // Function-local statics are initialised once, on first call, and C++ makes that
        // initialisation safe across threads.
        static const FontEntry entry = LocalizedEntry("Font1");
        return entry;
    }
    case kFontBoldItalicLocalizable: {
        static const FontEntry entry = LocalizedEntry("Font3");
        return entry;
    }
    case kFontRegularLocalizable: {
        static const FontEntry entry = LocalizedEntry("Font4");
        return entry;
    }
    case kFontBold: {
        static const FontEntry entry = FixedEntry("Bold");
        return entry;
    }
    case kFontBoldCondensed: {
        static const FontEntry entry = FixedEntry("Condensed Bold");
        return entry;
    }
    case kFontBoldItalic: {
        static const FontEntry entry = FixedEntry("Bold Italic");
        return entry;
    }
    case kFontRegular: {
        static const FontEntry entry = FixedEntry("");
        return entry;
    }
    // Any ID without its own case shares the Font2 entry with kFontBoldCondensedLocalizable.
    case kFontBoldCondensedLocalizable:
    default: {
        static const FontEntry entry = LocalizedEntry("Font2");
        return entry;
    }
    }
}

} // namespace

CFDictionaryRef CreateFontDescriptorAttributes(FontID font, float size)
{
    const FontEntry& entry = EntryOf(font);
    UString displayName = entry.family;
    displayName.append(' ');
    // For example, family "Helvetica Neue" and face "Bold" give "Helvetica Neue Bold".
    displayName.append(entry.face);
    const auto_cfref<CFStringRef> name = UStringToCF(displayName);
    // Converted so the stored bytes match the kCFNumberCGFloatType given to CFNumberCreate.
    const CGFloat points = size;
    const auto_cfref<CFNumberRef> sizeNumber(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberCGFloatType, &points));
    const void* keys[] = {kCTFontDisplayNameAttribute, kCTFontSizeAttribute};
    const void* values[] = {name.get(), sizeNumber.get()};
    // The caller owns the returned dictionary. The CFType callbacks retain the name and number, so
    // releasing the auto_cfref holders on return leaves them alive.
    return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

} // namespace Pellix
