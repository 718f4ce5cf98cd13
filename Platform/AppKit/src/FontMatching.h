#pragma once

// Fonts as CoreText matches them.

#include <AppKit/NSFont.h>
#include <CoreText/CTFont.h>

namespace AppKitPlatform {

// The font CoreText matches to the family name, at the point size; NULL when it matches none. The
// caller releases it.
CTFontRef createFont(const NS::Font& font);

} // namespace AppKitPlatform
