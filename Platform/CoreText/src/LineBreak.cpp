/*
 * Suggests line lengths by shaping only the paragraph that starts at the given index. It tries the
 * paragraph's break opportunities first and, when none fit, its grapheme clusters.
 */
#include "LineBreak.h"

#include "ShapedRun.h"
#include "TextBoundaries.h"

namespace CTPlatform {

namespace {

bool isHardBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// The paragraph that starts the text, with the hard break that ends it.
std::u16string_view firstParagraph(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHardBreak(text[i])) {
            // CR LF counts as one break, so both units stay on the line: "a\r\nb" gives "a\r\n".
            const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
            return text.substr(0, i + (crlf ? 2 : 1));
        }
    }
    return text;
}

} // namespace

size_t suggestLineBreak(const Font& font, std::u16string_view text, size_t start, CGFloat width)
{
    if (start >= text.size()) {
        return 0;
    }
    const std::u16string_view paragraph = firstParagraph(text.substr(start));
    const ShapedRun run(font, paragraph);

    size_t fitting = 0;
    for (size_t opportunity : lineBreakOpportunities(paragraph)) {
        // Trailing white space is left out of the measure, so "ab " fits wherever "ab" does.
        if (run.widthBefore(withoutTrailingWhitespace(paragraph, opportunity)) > width) {
            break;
        }
        fitting = opportunity;
    }
    if (fitting > 0) {
        return fitting;
    }
    // When no opportunity fits, whole clusters are used instead, starting from the first one, so
    // at least one is returned even at width 0.
    const std::vector<size_t> clusters = graphemeClusterEnds(paragraph);
    fitting = clusters.front();
    for (size_t end : clusters) {
        if (run.widthBefore(end) > width) {
            break;
        }
        fitting = end;
    }
    return fitting;
}

} // namespace CTPlatform
