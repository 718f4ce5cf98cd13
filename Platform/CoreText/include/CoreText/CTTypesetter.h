#pragma once

#include <CoreText/CTLine.h>

typedef const struct __CTTypesetter* CTTypesetterRef;

// Lays out the string in the font and colour of its first character (one style per string).
CF_EXPORT CTTypesetterRef CTTypesetterCreateWithAttributedString(CFAttributedStringRef string);

// How many UTF-16 units from `startIndex` make a line of at most `width`: up to the last line-break
// opportunity that fits, trailing white space not counted; a hard break (LF, CR LF, U+2028, U+2029)
// ends the line after it; else the grapheme clusters that fit. At least one cluster while
// startIndex is inside the string, whatever the width; 0 after it.
CF_EXPORT CFIndex CTTypesetterSuggestLineBreak(CTTypesetterRef typesetter, CFIndex startIndex, double width);

// A line of `range` of the string; a length of 0 runs to the end.
CF_EXPORT CTLineRef CTTypesetterCreateLine(CTTypesetterRef typesetter, CFRange range);
