#pragma once

#include <CoreText/CTFont.h>
#include <CoreText/CTLine.h>

#include <string>
#include <vector>

namespace CoreTextTesting {

// Limits font matching to `files` (font file paths) from now on, so results do not depend on what
// else the machine has installed. Fonts made before keep their files.
void pinFontFiles(const std::vector<std::string>& files);

// The path of the file the font was made from; empty for NULL.
std::string fontFile(CTFontRef font);

// The characters a line sets; empty for NULL.
std::u16string lineText(CTLineRef line);

} // namespace CoreTextTesting
