/*
 * Builds font descriptors from attribute dictionaries. Only a display name and a size are kept,
 * and font creation later resolves them through the font cache.
 */
#include "FontDescriptor.h"

#include <CFPlatform/String.h>

const CFStringRef kCTFontDisplayNameAttribute = CFSTR("NSFontVisibleNameAttribute");
const CFStringRef kCTFontSizeAttribute = CFSTR("NSFontSizeAttribute");

namespace CTPlatform {

CFTypeID FontDescriptor::staticTypeID()
{
    static const CFTypeID type = CFPlatform::registerType("CTFontDescriptor");
    return type;
}

} // namespace CTPlatform

using CTPlatform::FontDescriptor;

CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attributes)
{
    std::string name;
    CGFloat size = 0;
    if (attributes) {
        auto nameValue =
            static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kCTFontDisplayNameAttribute));
        // A value of the wrong type is skipped and the name stays empty; a name that does not
        // convert to UTF-8 also becomes empty.
        if (nameValue && CFGetTypeID(nameValue) == CFStringGetTypeID()) {
            name = CFPlatform::utf8Of(nameValue).value_or(std::string());
        }
        auto sizeValue = static_cast<CFNumberRef>(CFDictionaryGetValue(attributes, kCTFontSizeAttribute));
        // The size stays 0, meaning none, when it is absent or not a number.
        if (sizeValue && CFGetTypeID(sizeValue) == CFNumberGetTypeID()) {
            CFNumberGetValue(sizeValue, kCFNumberCGFloatType, &size);
        }
    }
    auto* descriptor = new FontDescriptor(std::move(name), size);
    return reinterpret_cast<CTFontDescriptorRef>(static_cast<CFPlatform::Object*>(descriptor));
}
