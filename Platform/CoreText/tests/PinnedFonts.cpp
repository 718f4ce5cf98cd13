/*
 * Helpers that tie the CoreText tests to a fixed set of DejaVu font files. pinDejaVu registers the
 * files, createFont asks for a font by display name and size through a descriptor, and fileNameOf
 * reports which file a font was made from, so a test can check which face was picked.
 */
#include "PinnedFonts.h"

#include <CoreTextTesting/Fonts.h>

namespace CoreTextTests {

namespace {

// Where Debian's fonts-dejavu-core and fonts-dejavu-extra put the faces.
const std::string kFolder = "/usr/share/fonts/truetype/dejavu/";

} // namespace

void pinDejaVu()
{
    CoreTextTesting::pinFontFiles({kFolder + "DejaVuSans.ttf", kFolder + "DejaVuSans-Bold.ttf",
                                   kFolder + "DejaVuSans-BoldOblique.ttf",
                                   kFolder + "DejaVuSansCondensed-Bold.ttf", kFolder + "DejaVuSansMono.ttf"});
}

// Each Create here is balanced by a CFRelease, and only the font is returned, owned by the caller.
// The size travels in the descriptor's kCTFontSizeAttribute, and 0 is passed as the explicit size.
CTFontRef createFont(const std::string& displayName, CGFloat size, const CGAffineTransform* matrix)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, displayName.c_str(), kCFStringEncodingUTF8);
    CFNumberRef sizeNumber = CFNumberCreate(nullptr, kCFNumberCGFloatType, &size);
    const void* keys[] = {kCTFontDisplayNameAttribute, kCTFontSizeAttribute};
    const void* values[] = {name, sizeNumber};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    CTFontDescriptorRef descriptor = CTFontDescriptorCreateWithAttributes(attributes);
    CTFontRef font = CTFontCreateWithFontDescriptor(descriptor, 0, matrix);
    CFRelease(descriptor);
    CFRelease(attributes);
    CFRelease(sizeNumber);
    CFRelease(name);
    return font;
}

std::string fileNameOf(CTFontRef font)
{
    std::string path = CoreTextTesting::fontFile(font);
    // find_last_of gives npos for a path with no '/', and npos + 1 wraps to 0, so such a path
    // comes back whole; "/a/DejaVuSans.ttf" gives "DejaVuSans.ttf".
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace CoreTextTests
