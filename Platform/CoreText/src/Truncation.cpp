/*
 * Shortens a line by whole grapheme clusters so that it fits a width. Candidates keep fewer and
 * fewer clusters, which are split before and after the token according to the truncation type.
 * Each candidate is set as a new Line until one fits.
 */
#include "Truncation.h"

#include "TextBoundaries.h"

namespace CTPlatform {

namespace {

// The clusters kept before and after the token.
struct Kept
{
    size_t before;
    size_t after;
};

// Divides `kept` clusters between the text before and after the token. Start truncation keeps only
// the end, and end truncation (or any other type) keeps only the start. Middle truncation puts the
// odd cluster before the token: with 5 kept, 3 go before and 2 after.
Kept split(CTLineTruncationType type, size_t kept)
{
    switch (type) {
    case kCTLineTruncationStart:
        return {0, kept};
    case kCTLineTruncationMiddle:
        return {kept - kept / 2, kept / 2};
    default:
        return {kept, 0};
    }
}

} // namespace

Line* createTruncatedLine(const Line& line, CGFloat width, CTLineTruncationType type,
                          const std::u16string& token)
{
    const std::u16string& text = line.text();
    // starts[i] is where cluster i begins and starts[clusters] is the text's end, so cluster
    // counts index offsets directly.
    std::vector<size_t> starts{0};
    const std::vector<size_t> ends = graphemeClusterEnds(text);
    starts.insert(starts.end(), ends.begin(), ends.end());
    const size_t clusters = starts.size() - 1;

    // From the most clusters kept to none: the first candidate that fits.
    for (size_t kept = clusters; kept-- > 0;) {
        const Kept parts = split(type, kept);
        std::u16string candidate =
            text.substr(0, starts[parts.before]) + token + text.substr(starts[clusters - parts.after]);
        auto* truncated = new Line(std::move(candidate), line.style());
        if (truncated->width() <= width) {
            return truncated;
        }
        // A candidate that is too wide is released before the next try; a returned candidate
        // belongs to the caller.
        truncated->release();
    }
    // Reached only when even the token alone is wider than `width`.
    return nullptr;
}

} // namespace CTPlatform
