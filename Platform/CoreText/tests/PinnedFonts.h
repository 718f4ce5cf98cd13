#pragma once

#include <CoreText/CoreText.h>

#include <string>

namespace CoreTextTests {

// Pins the DejaVu faces the tests expect, so matching does not depend on the machine.
void pinDejaVu();

// A font of the pinned set by display name, at `size`, through `matrix` (NULL: identity).
CTFontRef createFont(const std::string& displayName, CGFloat size, const CGAffineTransform* matrix = nullptr);

// The file name (without folders) the font was made from.
std::string fileNameOf(CTFontRef font);

} // namespace CoreTextTests
