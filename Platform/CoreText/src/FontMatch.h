#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>

namespace CTPlatform {

struct FontFile
{
    std::string path;
    int index = 0;
};

// The font of `fonts` a display name ("family face") names: the font with that full name; else
// the family with the trailing style words as weight, slant and width, DejaVu Sans standing in for
// a family that is not there. Surrounding blanks are ignored. Nothing when `fonts` is empty.
std::optional<FontFile> matchDisplayName(FcConfig* config, FcFontSet* fonts, const std::string& displayName);

} // namespace CTPlatform
