#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CTFontDescriptor.h>

typedef const struct __CTFont* CTFontRef;

// The font the descriptor's display name matches, at `size` (0: the descriptor's size, else 12).
// `matrix` {h, 0, 0, v, 0, 0} (NULL: identity) scales advances by h and vertical metrics by v.
// Equal names, sizes and matrices give the same object.
CF_EXPORT CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef descriptor, CGFloat size,
                                                   const CGAffineTransform* matrix);

// From the hhea table; 0 for NULL.
CF_EXPORT CGFloat CTFontGetAscent(CTFontRef font);
CF_EXPORT CGFloat CTFontGetDescent(CTFontRef font);
CF_EXPORT CGFloat CTFontGetLeading(CTFontRef font);
// OS/2 sxHeight where the table has one, else the top of the glyph "x"; 0 for NULL.
CF_EXPORT CGFloat CTFontGetXHeight(CTFontRef font);
