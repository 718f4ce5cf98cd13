#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

// A string with a dictionary of attributes for every character. Ranges count UTF-16 units; a range
// outside the string ends the process with a message, as the platform traps it.

typedef const struct __CFAttributedString* CFAttributedStringRef;
typedef struct __CFAttributedString* CFMutableAttributedStringRef;

// The whole string with a copy of `attributes` (NULL: none).
CF_EXPORT CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef alloc, CFStringRef str,
                                                         CFDictionaryRef attributes);
// An empty mutable attributed string; maxLength is a hint.
CF_EXPORT CFMutableAttributedStringRef CFAttributedStringCreateMutable(CFAllocatorRef alloc,
                                                                       CFIndex maxLength);

CF_EXPORT CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr);
// The characters, valid while the attributed string is unchanged.
CF_EXPORT CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr);
// The attributes of the character at `loc`, and in `effectiveRange` (may be NULL) the range around
// it that has the same ones.
CF_EXPORT CFDictionaryRef CFAttributedStringGetAttributes(CFAttributedStringRef aStr, CFIndex loc,
                                                          CFRange* effectiveRange);

// The characters of `range` replaced; the new ones take the attributes of the first replaced
// character, or for an insertion those of the character before (at the start: the one after).
CF_EXPORT void CFAttributedStringReplaceString(CFMutableAttributedStringRef aStr, CFRange range,
                                               CFStringRef replacement);
// With clearOtherAttributes the attributes of `range` become a copy of `replacement`; without, the
// replacement's keys are set over the attributes there.
CF_EXPORT void CFAttributedStringSetAttributes(CFMutableAttributedStringRef aStr, CFRange range,
                                               CFDictionaryRef replacement, Boolean clearOtherAttributes);
