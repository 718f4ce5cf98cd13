#pragma once

// A text shortened to a width by putting an ellipsis in place of its middle, so that its start and
// its end (a file name's date and extension) both stay in view.

#include <UString/UString.h>

#include <functional>

// The text itself when `measure` finds it no wider than `width`; otherwise the longest start and end
// of it, the start taking the odd character, around "…" that fit. A surrogate pair is never split.
// Only "…" is left when not even it fits.
UString elideInTheMiddle(const UString& text, double width,
                         const std::function<double(const UString&)>& measure);
