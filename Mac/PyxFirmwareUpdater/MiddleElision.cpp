#include "MiddleElision.h"

namespace {

constexpr UString::value_type kEllipsis = 0x2026;

bool isLowSurrogate(UString::value_type unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `kept` characters of the text: its start and its end around the ellipsis, both boundaries moved
// off the middle of a surrogate pair.
UString keepStartAndEnd(const UString& text, UString::size_type kept)
{
    UString::size_type head = kept - kept / 2;
    UString::size_type tail = text.length() - kept / 2;
    if (head > 0 && isLowSurrogate(text[head])) {
        --head;
    }
    if (tail < text.length() && isLowSurrogate(text[tail])) {
        ++tail;
    }
    UString elided = text.substr(0, head);
    elided.append(UString(kEllipsis));
    elided.append(text.substr(tail));
    return elided;
}

} // namespace

UString elideInTheMiddle(const UString& text, double width,
                         const std::function<double(const UString&)>& measure)
{
    if (measure(text) <= width) {
        return text;
    }
    // The most characters kept that fit, by bisection: fewer kept is never wider.
    UString::size_type fits = 0;
    UString::size_type tooMany = text.length();
    while (tooMany - fits > 1) {
        const UString::size_type middle = fits + (tooMany - fits) / 2;
        if (measure(keepStartAndEnd(text, middle)) <= width) {
            fits = middle;
        } else {
            tooMany = middle;
        }
    }
    return keepStartAndEnd(text, fits);
}
