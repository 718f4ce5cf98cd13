/*
 * Lets tests look inside the platform's objects. It pins font files in the shared font cache and
 * reads a font's file path and a line's characters.
 */
#include <CoreTextTesting/Fonts.h>

#include "FontCache.h"
#include "Line.h"

namespace CoreTextTesting {

void pinFontFiles(const std::vector<std::string>& files)
{
    CTPlatform::FontCache::shared().pin(files);
}

std::string fontFile(CTFontRef font)
{
    const auto* object = CFPlatform::as<CTPlatform::Font>(font);
    // For a NULL font the path is empty rather than an error.
    return object ? object->file().path : std::string();
}

std::u16string lineText(CTLineRef line)
{
    const auto* object = CFPlatform::as<CTPlatform::Line>(line);
    return object ? object->text() : std::u16string();
}

} // namespace CoreTextTesting
