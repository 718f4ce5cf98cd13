/*
 * Finds text boundaries with ICU break iterators. Line-break opportunities and grapheme-cluster
 * ends share one helper that collects every boundary after position 0 and makes sure the text's
 * end closes the list. A separate backward scan moves an end back over trailing white space.
 */
#include "TextBoundaries.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

namespace CTPlatform {

namespace {

std::vector<size_t> boundaries(UBreakIteratorType type, std::u16string_view text)
{
    std::vector<size_t> ends;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* iterator = ubrk_open(type, "", text.data(), static_cast<int32_t>(text.size()), &status);
    // When ICU cannot open the iterator the loop is skipped, so the result falls back to the
    // text's end alone.
    if (U_SUCCESS(status)) {
        for (int32_t end = ubrk_following(iterator, 0); end != UBRK_DONE; end = ubrk_next(iterator)) {
            ends.push_back(static_cast<size_t>(end));
        }
    }
    ubrk_close(iterator);
    // Makes sure the last entry is text.size() even when the iterator failed; empty text gives
    // {0}.
    if (ends.empty() || ends.back() != text.size()) {
        ends.push_back(text.size());
    }
    return ends;
}

} // namespace

std::vector<size_t> lineBreakOpportunities(std::u16string_view text)
{
    return boundaries(UBRK_LINE, text);
}

std::vector<size_t> graphemeClusterEnds(std::u16string_view text)
{
    return boundaries(UBRK_CHARACTER, text);
}

size_t withoutTrailingWhitespace(std::u16string_view text, size_t end)
{
    // u_isWhitespace also counts line feeds and line and paragraph separators, so trailing hard
    // breaks are skipped too; for "ab  " with end 4 the result is 2.
    while (end > 0 && u_isWhitespace(text[end - 1])) {
        --end;
    }
    return end;
}

} // namespace CTPlatform
