#pragma once

#include <CoreGraphics/CoreGraphics.h>

typedef const struct __CTLine* CTLineRef;

typedef uint32_t CTLineTruncationType;
enum
{
    kCTLineTruncationStart = 0,
    kCTLineTruncationEnd = 1,
    kCTLineTruncationMiddle = 2,
};

// One line of the whole string, in the font and colour of its first character.
CF_EXPORT CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string);

// The width, trailing white space included; ascent, descent and leading (each may be NULL) are the
// font's. 0 for NULL.
CF_EXPORT double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent,
                                            CGFloat* leading);
CF_EXPORT double CTLineGetTrailingWhitespaceWidth(CTLineRef line);

// Where a line starts so that `flushFactor` (clamped to [0, 1]; 0 left, 0.5 centred, 1 right) of
// the room it leaves in `flushWidth` is before it; trailing white space takes no room. Never
// negative.
CF_EXPORT double CTLineGetPenOffsetForFlush(CTLineRef line, CGFloat flushFactor, double flushWidth);

// The line itself (retained) when it fits in `width`; else the line with whole grapheme clusters
// at its start, end or middle replaced by `truncationToken` (NULL: U+2026 in the line's style) so
// that it fits; NULL when not even the token fits.
CF_EXPORT CTLineRef CTLineCreateTruncatedLine(CTLineRef line, double width,
                                              CTLineTruncationType truncationType, CTLineRef truncationToken);

// Draws the line with its baseline origin at the context's text position, through the text matrix
// and the CTM, in the line's colour times the context's alpha. (In a flipped context the text
// matrix {1, 0, 0, -1, x, y} sets glyphs upright.)
CF_EXPORT void CTLineDraw(CTLineRef line, CGContextRef context);
