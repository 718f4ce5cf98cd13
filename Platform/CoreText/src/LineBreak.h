#pragma once

#include "Font.h"

#include <string_view>

namespace CTPlatform {

// The length of the line that starts at `start` and fits in `width` when set in `font`: see
// CTTypesetterSuggestLineBreak.
size_t suggestLineBreak(const Font& font, std::u16string_view text, size_t start, CGFloat width);

} // namespace CTPlatform
