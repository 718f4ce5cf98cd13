#pragma once

#include <string_view>
#include <vector>

namespace CTPlatform {

// ICU's line-break opportunities after the start, in ascending order; the text's end is the last.
std::vector<size_t> lineBreakOpportunities(std::u16string_view text);
// The ends of the grapheme clusters, in ascending order; the text's end is the last.
std::vector<size_t> graphemeClusterEnds(std::u16string_view text);
// Where the white space (hard breaks included) that ends text[0, end) begins.
size_t withoutTrailingWhitespace(std::u16string_view text, size_t end);

} // namespace CTPlatform
