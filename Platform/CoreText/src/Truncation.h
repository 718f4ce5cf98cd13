#pragma once

#include "Line.h"

namespace CTPlatform {

// `line` shortened by whole grapheme clusters to fit in `width` with `token`'s text where they were;
// nullptr when the token alone does not fit. `line` must not fit.
Line* createTruncatedLine(const Line& line, CGFloat width, CTLineTruncationType type,
                          const std::u16string& token);

} // namespace CTPlatform
