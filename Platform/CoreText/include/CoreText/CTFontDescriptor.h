#pragma once

#include <CoreGraphics/CGBase.h>

typedef const struct __CTFontDescriptor* CTFontDescriptorRef;

// A CFString "family face", e.g. "Helvetica Neue Bold".
CF_EXPORT const CFStringRef kCTFontDisplayNameAttribute;
// A CFNumber of kCFNumberCGFloatType.
CF_EXPORT const CFStringRef kCTFontSizeAttribute;

// A descriptor that keeps the display name and size of `attributes`; other keys are ignored.
CF_EXPORT CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attributes);
